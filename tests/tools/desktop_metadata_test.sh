#!/bin/sh
# The files a desktop reads about the program pass the freedesktop.org
# validators (desktop-file-utils, appstream), the icon is there at every size
# the hicolor theme asks for at its own size, and the manual pages format
# without a warning.
# usage: desktop_metadata_test.sh DESKTOP_ENTRY METAINFO ICON_DIR MAN_DIR...
set -eu
desktop=$1
metainfo=$2
icons=$3
shift 3
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" > /dev/null || {
    echo "SKIPPED: no $tool (make deps installs desktop-file-utils and appstream)"
    exit 77
  }
done
desktop-file-validate "$desktop"
appstreamcli validate --no-net --explain "$metainfo"
id=$(basename "$desktop" .desktop)
grep -q "<id>$id</id>" "$metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
grep -qx "Icon=$id" "$desktop"
for size in 16 24 32 48 64 128 256; do
  png=$icons/${size}x$size/apps/$id.png
  # The PNG signature, then IHDR's width and height as big-endian words.
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  hex=$(printf '%08x' "$size")
  [ "$header" = "89504e470d0a1a0a0000000d49484452$hex$hex" ] || {
    echo "$png is not a ${size}x$size PNG"
    exit 1
  }
done
if command -v man > /dev/null; then
  for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
    [ -z "$warnings" ] || {
      echo "$page: $warnings"
      exit 1
    }
  done
fi
echo "desktop entry, metadata, icons and manual pages are valid"
