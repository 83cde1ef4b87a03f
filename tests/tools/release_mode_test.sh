#!/bin/sh
# A title run two ways gives the same variables: in development mode (the
# engine starts the compiler through the link) and in release mode (compiled
# with korvasc, packed with korvas-pack, the folder holding only the pack;
# once from a staging folder, once from the development folder itself).
# usage: release_mode_test.sh KORVAS KORVASC KORVAS_PACK TITLE_SOURCES
set -eu
korvas=$1
korvasc=$2
pack=$3
sources=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/dev/system/ZQCom"
cp -R "$sources/." "$work/dev/"
ln -s "$(realpath "$korvasc")" "$work/dev/system/ZQCom/ZQCom"
"$korvas" --game "$work/dev" --headless --frames 30 --dump-vars "$work/dev.json"

mkdir -p "$work/stage" "$work/release"
"$korvasc" build "$sources" "$work/stage/zqbin" > /dev/null
"$pack" create "$work/release/data.qpf" "$work/stage" > /dev/null
"$korvas" --game "$work/release" --headless --frames 30 --dump-vars "$work/release.json"

cmp "$work/dev.json" "$work/release.json"

# The development folder itself, compiled into its zqbin and packed twice
# into itself: the compiler link, the sources, the compiler's record and the
# earlier archive stay out, and the archive alone runs the title the same.
"$korvasc" build "$work/dev" "$work/dev/zqbin" > /dev/null
"$pack" create "$work/dev/data.qpf" "$work/dev" > /dev/null
"$pack" create "$work/dev/data.qpf" "$work/dev" > /dev/null 2> "$work/warned"
[ ! -s "$work/warned" ]
! "$pack" list "$work/dev/data.qpf" | grep -q 'kvs\|title.cfg\|system\|manifest\|qpf\|\.\.'
mkdir -p "$work/packed"
cp "$work/dev/data.qpf" "$work/packed/"
"$korvas" --game "$work/packed" --headless --frames 30 --dump-vars "$work/packed.json"
cmp "$work/dev.json" "$work/packed.json"
grep -q '"name"' "$work/release.json"
grep -q '"values": \[[^]]' "$work/release.json"
echo "release mode: same variables as development mode"
