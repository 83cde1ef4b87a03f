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
work=$(mktemp -d "${TMPDIR:-/tmp}/korvas-x-XXXXXX") || exit 1
server=""
watchdog=""
stop() {
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP
# -terminate: the server also ends when its last client goes.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -terminate 3>"$work/display" 2>"$work/log" &
server=$!
# Should this script be killed before its trap runs, the server follows it.
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$server" 2>/dev/null) >/dev/null 2>&1 &
watchdog=$!
tries=0
while [ ! -s "$work/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "SKIPPED: the X server did not start:"
    cat "$work/log"
    exit 77
  fi
  tries=$((tries + 1))
  sleep 0.1
done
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
