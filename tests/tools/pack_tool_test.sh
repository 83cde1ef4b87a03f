#!/bin/sh
# korvas-pack end to end: an archive made from a folder verifies and extracts
# to the same bytes; a picture converted to .qcg and back converts to the
# same .qcg again.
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
