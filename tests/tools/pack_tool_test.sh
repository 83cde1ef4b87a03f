#!/bin/sh
# korvas-pack end to end: an archive made from a folder verifies and extracts
# to the same bytes; links, exclusions and what is left out by default; a
# picture converted to .qcg and back converts to the same .qcg again.
# usage: pack_tool_test.sh KORVAS_PACK
set -eu
pack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small picture with alpha (odd size, some fully transparent pixels).
picture="$work/picture.png"
python3 - "$picture" <<'PY'
import struct, sys, zlib
w, h = 37, 23
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 7 % 256, y * 11 % 256, (x ^ y) * 5 % 256, 0 if (x + y) % 5 == 0 else 128 + x))
                for y in range(h))
def chunk(k, d):
    return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

mkdir -p "$work/src/bg" "$work/src/se"
printf 'plain text\n' > "$work/src/readme.txt"
head -c 70000 /dev/urandom > "$work/src/bg/noise.bmp"
yes 'compressible line' | head -n 5000 > "$work/src/se/loop.wav"
cp "$picture" "$work/src/bg/title.png"

"$pack" create "$work/a.qpf" "$work/src" --repair > /dev/null
"$pack" verify "$work/a.qpf" > /dev/null
"$pack" list "$work/a.qpf" | grep -q 'bg\\noise.bmp'
"$pack" extract "$work/a.qpf" "$work/out" > /dev/null
diff -r "$work/src" "$work/out"

# A development folder packed into itself. Entries are named by their path
# in the folder: a link inside it holds its target's bytes under its own
# name, links out of it and links to nothing are skipped with a warning
# (unless --follow-outside-links), and what the engine never reads from an
# archive is left out, as is the archive being written.
title="$work/title"
mkdir -p "$title/system/ZQCom" "$title/save" "$title/bg/old" "$title/zqbin" "$title/pac" "$work/outside"
cp "$picture" "$title/bg/title.png"
printf 'o\n' > "$work/outside/o.txt"
for f in main.kvs title.cfg errors.txt save/s001.dat zqbin/zqc.qbn zqbin/korvasc.manifest bg/old/x.png pac/extra.qpf; do
  printf '%s\n' "$f" > "$title/$f"
done
ln -s "$(realpath "$pack")" "$title/system/ZQCom/ZQCom"
ln -s "$(realpath "$pack")" "$title/tool"
ln -s title.png "$title/bg/alias.png"
ln -s ../outside "$title/shared"
ln -s missing "$title/gone"
names() { "$pack" list "$1" | sed '1d;$d' | awk '{print $NF}' | tr '\n' ' '; }
for round in 1 2; do
  "$pack" create "$title/data.qpf" "$title" --exclude 'bg/old/' > "$work/said" 2> "$work/warned"
  [ "$(names "$title/data.qpf")" = 'bg\alias.png bg\title.png zqbin\zqc.qbn ' ]
  grep -q 'data.qpf: 3 entries, ' "$work/said"
  grep -q '^korvas-pack: warning: tool: a link out of the folder' "$work/warned"
  grep -q '^korvas-pack: warning: shared/: a link out of the folder' "$work/warned"
  grep -q '^korvas-pack: warning: gone: a link to nothing' "$work/warned"
  [ "$(wc -l < "$work/warned")" -eq 3 ]
done
"$pack" extract "$title/data.qpf" "$work/title-out" > /dev/null
cmp "$title/bg/title.png" "$work/title-out/bg/alias.png"
"$pack" create "$title/data.qpf" "$title" -v > "$work/said" 2> /dev/null
grep -q '^packed bg\\alias.png (' "$work/said"
grep -q '^left out save/ (matches /save/)$' "$work/said"
grep -q '^left out main.kvs (matches \*.kvs)$' "$work/said"
"$pack" create "$title/data.qpf" "$title" --no-default-excludes --follow-outside-links --exclude='**/x.png' \
  > /dev/null 2> "$work/warned"
[ "$(names "$title/data.qpf")" = 'bg\alias.png bg\title.png errors.txt main.kvs pac\extra.qpf save\s001.dat shared\o.txt system\zqcom\zqcom title.cfg tool zqbin\korvasc.manifest zqbin\zqc.qbn ' ]
[ "$(wc -l < "$work/warned")" -eq 1 ]
for bad in '--exclude' '--exclude=/' '--frobnicate'; do
  if "$pack" create "$work/bad.qpf" "$title" $bad 2> /dev/null; then exit 1; fi
  [ ! -e "$work/bad.qpf" ]
done

"$pack" qcg "$picture" "$work/p.qcg"
"$pack" png "$work/p.qcg" "$work/p.png"
"$pack" qcg "$work/p.png" "$work/p2.qcg"
cmp "$work/p.qcg" "$work/p2.qcg"
"$pack" qcg "$picture" "$work/raw.qcg" --raw
[ "$(wc -c < "$work/raw.qcg")" -gt "$(wc -c < "$work/p.qcg")" ]

# A failed conversion leaves nothing behind.
if "$pack" qcg "$work/missing.png" "$work/none.qcg" 2> /dev/null; then exit 1; fi
[ ! -e "$work/none.qcg" ]
[ -z "$(ls "$work" | grep korvas-pack || true)" ]
echo "pack tool: ok"
