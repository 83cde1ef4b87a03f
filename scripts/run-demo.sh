#!/bin/sh
# Runs the demo title from its run folder in the build tree (made by the
# CMake target `demo`): in a window when a display exists (click or press
# Enter to go on), else headless with a click from headless-input.txt, the
# dusk scene with its typed message written to demo.png and what it played
# (the music's fade-in, the whoosh of the transition) to demo.wav.
set -eu
build=${1:-build}
game=$build/demo
if [ ! -e "$game/system/ZQCom/ZQCom" ] || [ ! -e "$game/cg/rule.png" ] || [ ! -e "$game/sound/bgm.ogg" ]; then
  cmake --build "$build" --target demo
fi
# The headless run's input file skips the opening movie with a click at
# 1.5 s (frame 90); the first message is then typed out by about frame 420
# and waits for a click; the input clicks at 7.5 s (frame 450), the dusk
# transition takes 64 frames, the second message is typed by about frame
# 690, and frame 730, the dusk scene waiting for the next click, goes to
# demo.png.
frames=730
# The headless run keeps nothing in the user's home: it runs with a
# temporary one (a run in a window keeps the real home).
headless() {
  echo "no display: running headless, frame $frames goes to demo.png, the sound to demo.wav"
  exec sh "$(dirname "$0")/with-temp-home.sh" "$build/korvas" --headless --game "$game" --frames "$frames" \
    --input "$game/headless-input.txt" --screenshot "$(pwd)/demo.png" --audio-out "$(pwd)/demo.wav"
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$build/korvas" --game "$game" || status=$?
  # Status 1: start-up failed (no usable display); the title still runs headless.
  [ "$status" -eq 1 ] || exit "$status"
fi
headless
