#!/bin/sh
# A title run two ways gives the same variables: in development mode (the
# engine starts the compiler through the link) and in release mode (compiled
# with korvasc, packed with korvas-pack, the folder holding only the pack).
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
grep -q '"name"' "$work/release.json"
grep -q '"values": \[[^]]' "$work/release.json"
echo "release mode: same variables as development mode"
