#!/usr/bin/env bash
# The desktop program end to end under a real X server (Xvfb), driven by real
# key presses (xdotool): start on a cartridge, move its sprite with the arrow
# keys, 3:3, full screen and back, pause, and check that the picture in the
# window is the headless runner's picture of the same frame, replayed from the
# input the program recorded. Esc must end the program.
#
#   tests/desktop/e2e.sh BUILD_DIR [IMAGE]     (IMAGE: BUILD_DIR/cartridges/demo.nes)
#
# Screenshots and logs stay in BUILD_DIR/e2e. Exit 77 (skipped) when the X
# tools are missing.
set -euo pipefail
source "$(dirname "$0")/x_session.sh"

if [ "${1:-}" = "--inside" ]; then
    inside=1
else
    inside=0
    BUILD=$(cd "${1:?usage: e2e.sh BUILD_DIR [IMAGE]}" && pwd)
    IMAGE=${2:-$BUILD/cartridges/demo.nes}
    require_tools xvfb-run xauth xdotool import convert compare
    [ -f "$IMAGE" ] || { echo "FAIL: no cartridge image at $IMAGE"; exit 1; }
    OUT=$BUILD/e2e
    rm -rf "$OUT"
    mkdir -p "$OUT/desktop" "$OUT/headless"
    # Two copies, so that the battery save of one run cannot reach the other.
    cp "$IMAGE" "$OUT/desktop/cart.nes"
    cp "$IMAGE" "$OUT/headless/cart.nes"
    # The program's settings stay with the run, never the user's own.
    export BUILD OUT XDG_CONFIG_HOME=$OUT/config
    run_inside_xvfb "$0" --inside
fi

shot() { import -window root "$OUT/$1.png"; }
geometry() { # sets X Y WIDTH HEIGHT of the main window
    eval "$(xdotool getwindowgeometry --shell "$wid")"
}
# Counts pixels of a region (WxH+X+Y) that are not black.
lit() { convert "$OUT/$1.png" -crop "$2" +repage -fill white +opaque black -format '%[fx:round(mean*w*h)]' info:; }
wait_geometry() { # WIDTH HEIGHT: waits until the window has that size
    for _ in $(seq 50); do
        geometry
        [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && return 0
        sleep 0.1
    done
    fail "window is ${WIDTH}x${HEIGHT}, expected $1x$2"
}

VARNOK_RECORD_INPUT=$OUT/input.txt "$BUILD/varnok" "$OUT/desktop/cart.nes" > "$OUT/varnok.log" 2>&1 &
pid=$!
shown_or_ended() { window_shown || ! kill -0 "$pid" 2> /dev/null; }
wait_for 10 shown_or_ended || true
[ -n "$wid" ] || fail "no window titled RAZIZEDERE (the program $(kill -0 "$pid" 2> /dev/null && echo runs || echo ended))"
xdotool windowfocus --sync "$wid"
geometry
menu=$((HEIGHT - 448))
[ "$WIDTH" = 512 ] && [ "$menu" -gt 0 ] || fail "start-up window ${WIDTH}x${HEIGHT}, expected 512 wide over a 448 client area"
echo "window $wid: 512x448 client area under a ${menu}-pixel menu bar"

shot start

# The sprite, by real key presses held long enough to auto-repeat.
xdotool keydown Right
sleep 0.6
xdotool keyup Right
# A tap of Alt first: it must not arm the menu bar, or Down would open a menu.
xdotool key alt
sleep 0.1
xdotool keydown Down
sleep 0.4
xdotool keyup Down
sleep 0.2
shot moved

# Size 3:3.
menu_pick s 3
wait_geometry 768 $((672 + menu))
shot size3

# Full screen: the 320x240 canvas at 4x is 1280x960, 32 rows down; the picture
# inside it starts at canvas column 32, row 8.
xdotool key f
wait_geometry 1280 1024
sleep 0.5
shot full
[ "$X" = 0 ] && [ "$Y" = 0 ] || fail "full screen at $X,$Y"
for region in 1280x64+0+0 128x896+0+64 128x896+1152+64 1280x64+0+960; do
    n=$(lit full "$region")
    [ "$n" = 0 ] || fail "full screen: $n pixels lit in the border $region"
done
n=$(lit full 1024x896+128+64)
[ "$n" -gt 0 ] || fail "full screen: the picture is black"
echo "full screen: picture at 128,64 (1024x896), borders black"

# And back to the window at its last size.
xdotool key f
wait_geometry 768 $((672 + menu))

# Frame Skip "&0": every frame drawn from now on (and no pacing), so the
# paused window shows the very frame the machine stopped on.
menu_pick r 0
sleep 0.2
# Pause, and take the picture the machine stands on.
xdotool key F3
# Paused once two screenshots in a row agree (the demo scrolls while it runs).
shot paused
for _ in $(seq 20); do
    sleep 0.2
    mv "$OUT/paused.png" "$OUT/paused-before.png"
    shot paused
    [ "$(compare -metric AE "$OUT/paused.png" "$OUT/paused-before.png" null: 2>&1 || true)" = 0 ] && break
done
rm -f "$OUT/paused-before.png"
geometry
convert "$OUT/paused.png" -crop "768x672+$X+$((Y + menu))" +repage -sample 256x224 "$OUT/window.png"

xdotool key Escape
for _ in $(seq 50); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2> /dev/null && fail "Esc did not end the program"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program ended with status $status"

frames=$(sed -n 's/^# frames \([0-9]*\)$/\1/p' "$OUT/input.txt")
[ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "no frame count in the input record"
grep -q Right "$OUT/input.txt" && grep -q Down "$OUT/input.txt" || fail "the arrow keys were not recorded"
echo "recorded $frames frames:"
sed 's/^/  /' "$OUT/input.txt"

"$BUILD/varnok-headless" run "$OUT/headless/cart.nes" --frames "$frames" --input "$OUT/input.txt" \
    --png "$OUT/headless.png" > /dev/null || fail "the headless replay failed"
rm -f "$OUT/headless/cart.sav"
"$BUILD/varnok-headless" run "$OUT/headless/cart.nes" --frames "$frames" --png "$OUT/still.png" > /dev/null ||
    fail "the headless run without input failed"
diff=$(compare -metric AE "$OUT/window.png" "$OUT/headless.png" null: 2>&1 || true)
[ "$diff" = 0 ] || fail "the window's picture differs from the headless replay in $diff pixels"
moved=$(compare -metric AE "$OUT/headless.png" "$OUT/still.png" null: 2>&1 || true)
[ "$moved" != 0 ] || fail "the arrow keys changed nothing in the picture"
echo "window picture = headless replay of frame $frames; $moved pixels differ from the run without keys"
echo "PASS"
