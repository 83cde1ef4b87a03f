#!/bin/sh
# korvasc build removes the compiled files of scripts that are gone: exactly
# the files an earlier build recorded writing and this one does not write.
# Files it never wrote stay, compiled-looking names included, and so does a
# recorded name that is not a compiled file.
# usage: compiler_build_test.sh KORVASC
set -eu
export LC_ALL=C
korvasc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src="$work/src"
out="$work/zqbin"
mkdir -p "$src" "$out"
printf 'title = Stale\nsize = 320x240\n' > "$src/title.cfg"
printf '*SYSTEM_START\nGOSUB *extra\nEND\n' > "$src/a.kvs"
printf '*extra\nRETURN\n' > "$src/b.kvs"
printf 'mine\n' > "$out/notes.txt"
printf 'mine\n' > "$out/zqt00007.qbn"

"$korvasc" build "$src" "$out" > /dev/null
[ -f "$out/zqt00000.qbn" ] && [ -f "$out/zqt00001.qbn" ] && [ -f "$out/korvasc.manifest" ]
! grep -q 'notes.txt\|zqt00007' "$out/korvasc.manifest"

# A hand-added line naming a file the compiler does not write is not obeyed.
printf 'notes.txt\n../src/title.cfg\n' >> "$out/korvasc.manifest"
printf '*SYSTEM_START\nEND\n' > "$src/a.kvs"
rm "$src/b.kvs"
"$korvasc" build "$src" "$out" > "$work/said"
[ -f "$out/zqt00000.qbn" ] && [ ! -e "$out/zqt00001.qbn" ]
grep -q 'removed .*zqt00001.qbn' "$work/said"
[ "$(cat "$out/notes.txt")" = mine ] && [ "$(cat "$out/zqt00007.qbn")" = mine ] && [ -f "$src/title.cfg" ]
[ "$(ls "$out" | tr '\n' ' ')" = 'korvasc.manifest notes.txt zqc.qbn zqcfg.qbn zqe.qbn zql.qbn zqsym.json zqt.qbn zqt00000.qbn zqt00007.qbn zqt_list.qbn zqv.qbn ' ]

# A build that fails to compile writes and removes nothing.
printf 'NOT_A_COMMAND\n' > "$src/a.kvs"
before=$(ls -l "$out")
if "$korvasc" build "$src" "$out" 2> /dev/null; then exit 1; fi
[ "$(ls -l "$out")" = "$before" ]
echo "compiler build: ok"
