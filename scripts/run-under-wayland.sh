#!/bin/sh
# Runs a command under a Wayland compositor of its own: weston in a window
# of the X server in DISPLAY (run this under scripts/run-under-x.sh), with
# software rendering and screenshots allowed, on a socket in a private
# runtime folder; the compositor is stopped when the command ends, however
# it ends. Exit status 77 (a skip for ctest) when no compositor can start,
# with the reason on stdout.
#
# Not weston's headless backend: it offers no seat, and SDL 2.26 crashes in
# its start-up on a compositor without one.
set -u
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIPPED: no X server for the compositor's window (run under scripts/run-under-x.sh)"
  exit 77
fi
if ! command -v weston >/dev/null 2>&1; then
  echo "SKIPPED: weston is not installed (make deps installs it)"
  exit 77
fi
. "$(dirname "$0")/server-lifetime.sh"
server_folder wayland
XDG_RUNTIME_DIR="$work"
export XDG_RUNTIME_DIR
socket="korvas-$$"
weston --backend=x11-backend.so --use-pixman --socket="$socket" --width=640 --height=480 --idle-time=0 \
  --debug --shell=desktop-shell.so >"$work/log" 2>&1 &
server_started $!
server_wait -S "$work/$socket" "the Wayland compositor"
WAYLAND_DISPLAY="$socket"
export WAYLAND_DISPLAY
unset DISPLAY
SDL_VIDEODRIVER=wayland
export SDL_VIDEODRIVER
# The tests fail, rather than skip, when this compositor does not work for them.
KORVAS_WAYLAND_REQUIRED=1
export KORVAS_WAYLAND_REQUIRED
"$@"
status=$?
exit "$status"
