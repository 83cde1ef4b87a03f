#!/bin/sh
# The Debian package as a player meets it: made by CPack from this build,
# installed with apt-get, its programs run from /usr (the demo headless by an
# ordinary user, so that the installed folder is read-only to it, with a
# picture of the same frame as the build's own packed demo gives), then
# removed and purged, leaving none of its files behind.
#
# Installing a package needs root and a machine given over to tests; this
# test reports itself skipped elsewhere. Test runs of other build folders on
# the same machine wait their turn (one lock for all of them).
# usage: package_test.sh CPACK CPACK_CONFIG KORVAS DEMO_RELEASE_DIR DEMO_INPUT EXAMPLE_SOURCES
set -eu
cpack=$1
config=$2
built_korvas=$3
demo_release=$4
demo_input=$5
example=$6
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (the test machine runs the tests as root)"
for tool in dpkg dpkg-deb apt-get flock setpriv; do
  command -v "$tool" > /dev/null || skip "no $tool on this machine"
done

lock_folder=/run/lock
[ -d "$lock_folder" ] || lock_folder=/tmp
exec 9> "$lock_folder/korvas-package-test.lock"
flock -w 900 9 || skip "another build's package test held the lock for 15 minutes"
package_state() {
  dpkg-query -W -f='${Status}' korvas 2> /dev/null || true
}
if package_state | grep -q 'ok installed\|config-files'; then
  skip "a korvas package is installed on this machine already; the test does not replace it"
fi

work=$(mktemp -d)
installed=no
cleanup() {
  [ "$installed" = no ] || dpkg --purge korvas > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"

"$cpack" --config "$config" -B "$work/package" > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/package/korvas_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libsdl2' || {
  echo "the package's dependencies were not computed from its programs:"
  dpkg-deb -f "$deb" Depends
  exit 1
}
# A file the package would put in place of one already there (not from a
# package) would be lost when the package goes; such a machine is not ours.
for path in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}'); do
  [ ! -e "$path" ] || skip "$path exists already"
done

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "$deb" > "$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  exit 1
}
dpkg -L korvas > "$work/files"
while read -r path; do
  [ -e "$path" ] || { echo "dpkg lists $path, which is not there"; exit 1; }
done < "$work/files"
for name in bin/korvas bin/korvasc bin/korvas-pack share/korvas/demo/data.qpf share/korvas/demo/zqsfs.dat share/applications/io.korvas.Korvas.desktop \
  share/metainfo/io.korvas.Korvas.metainfo.xml share/icons/hicolor/256x256/apps/io.korvas.Korvas.png \
  share/icons/hicolor/16x16/apps/io.korvas.Korvas.png share/man/man6/korvas.6 share/man/man1/korvasc.1 \
  share/man/man1/korvas-pack.1 share/doc/korvas/copyright; do
  grep -qx "/usr/$name" "$work/files" || { echo "the package holds no /usr/$name"; exit 1; }
done

# The installed programs, run as an ordinary user with a home and a runtime
# folder of its own, as a desktop session gives them.
mkdir -p "$work/home" "$work/out" "$work/runtime"
cp "$demo_input" "$work/input.txt"
cp -R "$example" "$work/example"
chown 65534:65534 "$work/home" "$work/out" "$work/runtime"
chmod 700 "$work/runtime"
as_player() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
as_player korvas --help > "$work/help"
grep -q -- '--demo' "$work/help"
[ "$(as_player korvas --version)" = "$("$built_korvas" --version)" ]
as_player korvasc --version | grep -q '^korvasc [0-9]'
as_player korvas-pack --version | grep -q '^korvas-pack [0-9]'

# The demo headless from the installed folder: the dusk scene of frame 730
# (scripts/run-demo.sh tells its clicks), the same picture as the build's
# packed demo gives, and the demo's save kept in the player's folders.
(cd "$work/out" && as_player korvas --demo --headless --frames 730 --input "$work/input.txt" \
  --screenshot "$work/out/installed.png")
cp -R "$demo_release" "$work/built-demo"
(cd "$work" && sh -c 'HOME=$1/home-built "$2" --game "$1/built-demo" --headless --frames 730 --input "$1/input.txt" \
  --screenshot "$1/built.png"' sh "$work" "$built_korvas")
cmp "$work/out/installed.png" "$work/built.png"
[ -n "$(find "$work/home/.local/share" -name 'demo.sd' 2> /dev/null)" ] || {
  echo "the installed demo kept no save in the player's data folder"
  exit 1
}

# A title built with the installed compiler and pack tool, run by the
# installed engine.
as_player mkdir -p "$work/out/stage" "$work/out/title"
as_player korvasc build "$work/example" "$work/out/stage/zqbin" > /dev/null
as_player korvas-pack create "$work/out/title/data.qpf" "$work/out/stage" > /dev/null
as_player korvas --game "$work/out/title" --headless --frames 30 --dump-vars "$work/out/vars.json"
grep -q '"values"' "$work/out/vars.json"

# Removed, then purged: every file it installed is gone, and its folders.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 korvas > "$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  exit 1
}
dpkg --purge korvas > /dev/null
installed=no
if package_state | grep -q 'ok installed\|config-files'; then
  echo "dpkg still knows korvas after the purge: $(package_state)"
  exit 1
fi
left=0
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    echo "left behind: $path"
    left=1
  fi
done < "$work/files"
for folder in /usr/share/korvas /usr/share/doc/korvas; do
  [ ! -e "$folder" ] || { echo "left behind: $folder"; left=1; }
done
[ "$left" -eq 0 ]
echo "package: installed, ran, removed and purged cleanly ($(basename "$deb"))"
