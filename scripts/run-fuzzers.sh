#!/bin/sh
# Runs every libFuzzer target of a fuzz build folder for the given number of
# seconds each (default 60). Crashes are kept in <build>/fuzz-artifacts.
set -eu
build=${1:-build-fuzz}
seconds=${2:-60}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
found=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  case "$target" in *.log) continue ;; esac
  found=$((found + 1))
  name=$(basename "$target")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/$name-" \
    -rss_limit_mb=2048 "$corpus" >"$build/$name.log" 2>&1 || {
    tail -40 "$build/$name.log"
    echo "fuzz target $name failed"
    exit 1
  }
  tail -1 "$build/$name.log"
done
[ "$found" -gt 0 ] || { echo "no fuzz targets built in $build"; exit 1; }
echo "fuzz: $found passed, 0 failed"
