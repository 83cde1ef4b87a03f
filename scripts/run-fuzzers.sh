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
  # "Done N runs in S second(s)": the inputs each target got through.
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 \2/p' "$build/$name.log" | tail -1)
  set -- $runs
  if [ $# -eq 2 ] && [ "$2" -gt 0 ]; then
    echo "   $1 inputs in $2 s: $(($1 / $2)) inputs/s"
  else
    tail -1 "$build/$name.log"
  fi
done
[ "$found" -gt 0 ] || { echo "no fuzz targets built in $build"; exit 1; }
echo "fuzz: $found passed, 0 failed"
