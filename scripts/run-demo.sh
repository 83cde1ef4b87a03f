#!/bin/sh
# Runs the demo title from its run folder in the build tree (made by the
# CMake target `demo`): in a window when a display exists, else headless
# with the finished scene (background, character, message window) written
# to demo.png and what it played (the music's fade-in) to demo.wav.
set -eu
build=${1:-build}
game=$build/demo
if [ ! -e "$game/system/ZQCom/ZQCom" ] || [ ! -e "$game/cg/rule.png" ] || [ ! -e "$game/sound/bgm.ogg" ]; then
  cmake --build "$build" --target demo
fi
# The scene is complete after about 150 frames (a step every second frame)
# and holds until about frame 240, when the dusk transition begins.
frames=200
headless() {
  echo "no display: running headless, frame $frames goes to demo.png, the sound to demo.wav"
  exec "$build/korvas" --headless --game "$game" --frames "$frames" --screenshot "$(pwd)/demo.png" \
    --audio-out "$(pwd)/demo.wav"
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$build/korvas" --game "$game" || status=$?
  # Status 1: start-up failed (no usable display); the title still runs headless.
  [ "$status" -eq 1 ] || exit "$status"
fi
headless
