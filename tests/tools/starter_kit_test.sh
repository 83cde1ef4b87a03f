#!/bin/sh
# korvasc new makes a title that compiles and plays headless: the title
# screen, lines with a name plate, a choice that changes the ending, a
# quick save and its load, the save screen, the backlog, and skip that
# passes read text and stops at unread text.
# usage: starter_kit_test.sh KORVASC KORVAS
set -eu
export LC_ALL=C
korvasc=$(readlink -f "$1")
korvas=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game="$work/title"

# A value of the run's variable dump: var DUMP NAME [INDEX]
var() {
  python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
v=[x for x in d.values() if x["name"]==sys.argv[2]][0]["values"]
print(v[int(sys.argv[3]) if len(sys.argv)>3 else 0])' "$@"
}
expect() {
  got=$(var "$1" "$2" ${4:+"$4"})
  if [ "$got" != "$3" ]; then
    echo "FAIL: $2${4:+[$4]} is '$got', expected '$3' ($1)" >&2
    exit 1
  fi
}
play() {  # play NAME FRAMES [OPTION...]: runs the title with $work/NAME.txt as input
  name=$1 frames=$2
  shift 2
  "$korvas" --headless --game "$game" --input "$work/$name.txt" --frames "$frames" --dump-vars "$work/$name.json" \
    --screenshot "$work/$name.png" "$@" > "$work/$name.out" 2>&1 || { cat "$work/$name.out" >&2; exit 1; }
}
# What a screenshot must show: text (near-white pixels) drawn in a
# rectangle of the 1280 x 720 screen, or none there.
# shows PICTURE WHAT X0 Y0 X1 Y1 [most]
shows() {
  n=$(python3 "$here/png_white.py" "$work/$1" "$3" "$4" "$5" "$6")
  if [ "${7:-}" = most ]; then
    [ "$n" -le 20 ] || { echo "FAIL: $2: $n text pixels where none belong ($1)" >&2; exit 1; }
  else
    [ "$n" -ge 200 ] || { echo "FAIL: $2: no text drawn ($n pixels, $1)" >&2; exit 1; }
  fi
}

# The folder must be new or empty.
mkdir -p "$work/full" && touch "$work/full/keep"
if "$korvasc" new "$work/full" 2> "$work/said"; then exit 1; else [ $? -eq 2 ]; fi
grep -q 'not empty' "$work/said"
if "$korvasc" new "$work/odd" --size 12 2> /dev/null; then exit 1; fi

"$korvasc" new "$game" > /dev/null
for f in title.cfg main.kvs README.md kit/message.kvs cg/bg_room.png cg/window.png sound/bgm.wav; do
  [ -s "$game/$f" ]
done
"$korvasc" check "$game"
# The title runs as made: the engine compiles it through the link to the
# compiler that made it.
[ "$(readlink "$game/system/ZQCom/ZQCom")" = "$korvasc" ]

# The title screen offers its four options; Start shows the first line.
cat > "$work/start.txt" <<'IN'
0 mouse-move 5 5
500 key-down 13
520 key-up 13
IN
play start 200 --screenshot-at "25:$work/title.png"
shows title.png "the title screen's options" 320 210 960 495
shows title.png "the title screen below its options" 0 560 1280 720 most
shows start.png "the first line in the message window" 60 510 1220 690
shows start.png "the scene above the window" 0 0 1280 480 most
expect "$work/start.json" kit_opt "Start" 1
expect "$work/start.json" kit_scene story_start
expect "$work/start.json" kit_count 1

# Three lines, a quick save (F5) at the third, the second option: home.
cat > "$work/home.txt" <<'IN'
0 mouse-move 5 5
500 key-down 13
520 key-up 13
2500 key-down 13
2520 key-up 13
5000 key-down 13
5020 key-up 13
6500 key-down 116
6520 key-up 116
7000 key-down 13
7020 key-up 13
8000 key-down 40
8020 key-up 40
8200 key-down 13
8220 key-up 13
IN
play home 700 --screenshot-at "470:$work/choice.png"
shows choice.png "the choice menu's options" 320 285 960 420
expect "$work/home.json" kit_scene home
expect "$work/home.json" kit_line "Then I will make tea. Which book is it today?"
expect "$work/home.json" flags 1 1
[ -f "$game/save/kit_save0.sd" ]

# A new start, a quick load (F9) at the first line: the third line is back
# with Aoi on the screen; the first option now leads out. The right-click
# menu's Save opens the save screen; slot 1 is written. Then the wheel shows
# the backlog with the lines before.
cat > "$work/load.txt" <<'IN'
0 mouse-move 5 5
500 key-down 13
520 key-up 13
3000 key-down 120
3020 key-up 120
4000 mouse-down 1
4020 mouse-up 1
4500 key-down 13
4520 key-up 13
5000 key-down 13
5020 key-up 13
6000 wheel 1
IN
play load 450 --screenshot-at "290:$work/save.png"
shows save.png "the save screen's first slot" 320 27 960 107
expect "$work/load.json" kit_scene story_start
expect "$work/load.json" kit_count 3
expect "$work/load.json" kit_chName aoi 0
expect "$work/load.json" kit_opt "1   (empty)" 1
expect "$work/load.json" kit_slotUsed 0 1
[ -f "$game/save/kit_save1.sd" ]
expect "$work/load.json" kit_logRows "A quiet morning. The sun is already high over the roofs." 0
expect "$work/load.json" kit_logRows "Aoi: Shall we go out, or stay in today?" 1
cat > "$work/out.txt" <<'IN'
0 mouse-move 5 5
500 key-down 13
520 key-up 13
3000 key-down 120
3020 key-up 120
4000 key-down 13
4020 key-up 13
5000 key-down 13
5020 key-up 13
IN
play out 500
expect "$work/out.json" kit_scene street
expect "$work/out.json" kit_count 1

# Ctrl held: the read lines pass at once, the choice waits, and in the
# street scene the first line (read above) passes and the second, never
# shown, stops the skip.
cat > "$work/skip.txt" <<'IN'
0 mouse-move 5 5
500 key-down 13
520 key-up 13
1000 key-down 17
5000 key-down 13
5020 key-up 13
IN
play skip 260
expect "$work/skip.json" kit_scene story_start
expect "$work/skip.json" kit_count 3
expect "$work/skip.json" kit_optCount 2
play skip 600
expect "$work/skip.json" kit_scene street
expect "$work/skip.json" kit_count 2
expect "$work/skip.json" kit_line "We walk until the street lights come on. (The end: out together.)"
echo "starter kit: all passed"
