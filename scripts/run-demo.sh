#!/bin/sh
# Runs the demo title from its run folder in the build tree (made by the
# CMake target `demo`): in a window when a display exists (click or press
# Enter to go on), else headless with a click from headless-input.txt and
# the finished scene (background at dusk, character, message window)
# written to demo.png.
set -eu
build=${1:-build}
game=$build/demo
if [ ! -e "$game/system/ZQCom/ZQCom" ] || [ ! -e "$game/cg/rule.png" ]; then
  cmake --build "$build" --target demo
fi
# The scene is complete after about 150 frames (a step every second frame)
# and waits for a click; the headless run's input file clicks at 3 s
# (frame 180), the dusk transition takes 128 frames, and frame 330, the
# dusk scene waiting for the next click, goes to demo.png.
frames=330
headless() {
  echo "no display: running headless, frame $frames goes to demo.png"
  exec "$build/korvas" --headless --game "$game" --frames "$frames" --input "$game/headless-input.txt" \
    --screenshot "$(pwd)/demo.png"
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$build/korvas" --game "$game" || status=$?
  # Status 1: start-up failed (no usable display); the title still runs headless.
  [ "$status" -eq 1 ] || exit "$status"
fi
headless
