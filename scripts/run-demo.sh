#!/bin/sh
# Runs the demo title from its run folder in the build tree (made by the
# CMake target `demo`): in a window when a display exists, else headless
# with the finished scene (background, character, message window and its
# typed text) written to demo.png.
set -eu
build=${1:-build}
game=$build/demo
if [ ! -e "$game/system/ZQCom/ZQCom" ] || [ ! -e "$game/cg/rule.png" ]; then
  cmake --build "$build" --target demo
fi
# The window is in place after about 120 frames; the message is typed out
# by about frame 330 and then waits for a click, which a headless run
# without an input file never gives.
frames=400
headless() {
  echo "no display: running headless, frame $frames goes to demo.png"
  exec "$build/korvas" --headless --game "$game" --frames "$frames" --screenshot "$(pwd)/demo.png"
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$build/korvas" --game "$game" || status=$?
  # Status 1: start-up failed (no usable display); the title still runs headless.
  [ "$status" -eq 1 ] || exit "$status"
fi
headless
