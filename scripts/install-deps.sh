#!/bin/sh
# Installs the Debian packages of a list (debian-packages.txt unless another
# is named) that are not installed yet. A list with arm64 names adds the
# arm64 architecture first. Uses sudo when not run as root.
set -eu
here=$(dirname "$0")
list=${1:-$here/debian-packages.txt}
missing=""
for pkg in $(grep -v '^#' "$list" | tr -s ' \n' ' '); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
case "$missing" in
  *:arm64*)
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64 ;;
esac
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq $missing
