#!/bin/sh
# Runs the demo title: in a window when a display exists, else headless with
# a screenshot written to demo.png.
set -eu
build=${1:-build}
game=examples/demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/korvas" --game "$game"
fi
echo "no display: running headless, the last frame goes to demo.png"
exec "$build/korvas" --headless --game "$game" --frames 600 --screenshot demo.png
