#!/bin/sh
# Lets this x86-64 machine run arm64 programs as it runs its own: registers
# qemu's user-mode emulator with the kernel's binfmt handler for aarch64 ELF
# files (mounting the handler's file system where a container has not), so
# a test that starts the engine or a tool starts the arm64 one under the
# emulator; installs the emulator where it is missing. The arm64 C library of Debian's multiarch gives the programs
# their loader at its usual path. Uses sudo when not run as root.
# Ends with status 77, saying why, where the kernel's handler cannot be had
# (a container without the right to mount it).
set -eu
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
dir=/proc/sys/fs/binfmt_misc
if [ ! -e "$dir/register" ] && ! $sudo mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
  echo "arm64-binfmt: the kernel's binfmt handler cannot be mounted here" >&2
  exit 77
fi
[ -e "$dir/qemu-aarch64" ] && exit 0
if ! command -v qemu-aarch64-static >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq qemu-user-static
fi
qemu=$(command -v qemu-aarch64-static)
# The magic and mask of a little-endian 64-bit ELF executable for machine
# 183 (aarch64); F opens the emulator now, so it works in any mount space.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
if ! printf ':qemu-aarch64:M::%s:%s:%s:F\n' "$magic" "$mask" "$qemu" | $sudo tee "$dir/register" >/dev/null 2>&1; then
  echo "arm64-binfmt: the emulator cannot be registered with the kernel's binfmt handler" >&2
  exit 77
fi
