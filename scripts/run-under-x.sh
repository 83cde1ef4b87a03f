#!/bin/sh
# Runs a command on a virtual X server of its own: Xvfb picks a free display
# number and tells it on a pipe; the server is stopped when the command ends,
# however it ends. Exit status 77 (a skip for ctest) when no X server can
# start, with the reason on stdout.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is not installed (make deps installs xvfb)"
  exit 77
fi
. "$(dirname "$0")/server-lifetime.sh"
server_folder x
# -terminate: the server also ends when its last client goes.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -terminate 3>"$work/display" 2>"$work/log" &
server_started $!
server_wait -s "$work/display" "the X server"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY
SDL_VIDEODRIVER=x11
export SDL_VIDEODRIVER
# The tests fail, rather than skip, when this server does not work for them.
KORVAS_X_REQUIRED=1
export KORVAS_X_REQUIRED
"$@"
status=$?
exit "$status"
