#!/usr/bin/env bash
# The desktop program under a window manager (openbox on Xvfb): the window
# manager places the window with its title bar on the screen, and the window
# keeps that place across a size change and full screen and back. A maximize
# from the window manager resizes the window, the Size items bring the preset
# back, and Esc still ends the program with the battery save written. Then at
# QT_SCALE_FACTOR=1.5 and 1.25, every console pixel on the screen is a whole
# block of device pixels of the preset's factor, in the window and in full screen.
#
#   tests/desktop/wm.sh BUILD_DIR
#
# Logs stay in BUILD_DIR/wm. Exit 77 (skipped) when the tools are missing.
set -euo pipefail
source "$(dirname "$0")/x_session.sh"

if [ "${1:-}" = "--inside" ]; then
    :
else
    BUILD=$(cd "${1:?usage: wm.sh BUILD_DIR}" && pwd)
    require_tools xvfb-run xauth xdotool openbox xprop xwininfo wmctrl import convert compare
    [ -f "$BUILD/cartridges/demo.nes" ] || { echo "FAIL: no demo cartridge in $BUILD/cartridges"; exit 1; }
    OUT=$BUILD/wm
    rm -rf "$OUT"
    mkdir -p "$OUT"
    cp "$BUILD/cartridges/demo.nes" "$OUT/cart.nes"
    # The program's settings stay with the run, never the user's own.
    export BUILD OUT XDG_CONFIG_HOME=$OUT/config
    run_inside_xvfb "$0" --inside
fi

# Sets CX CY (the client's absolute top-left), CW CH (its size) and, once the
# window manager has framed it, FL FT (the frame's left and top extents).
place() {
    local info
    info=$(xwininfo -id "$wid") || return 1
    CX=$(sed -n 's/^ *Absolute upper-left X: *//p' <<< "$info")
    CY=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<< "$info")
    CW=$(sed -n 's/^ *Width: *//p' <<< "$info")
    CH=$(sed -n 's/^ *Height: *//p' <<< "$info")
    local extents
    extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
    FL=${extents%%,*}
    FT=$(cut -d, -f3 <<< "$extents")
}
framed() { place && [ -n "$FT" ] && [ "$FT" -gt 0 ]; }
sized() { place && [ "$CW" = "$1" ] && [ "$CH" = "$2" ]; }
larger() { place && [ "$CW" -gt "$1" ] && [ "$CH" -gt "$2" ]; }
wm_state() { xprop -id "$wid" _NET_WM_STATE; }
not_fullscreen() { ! wm_state | grep -q FULLSCREEN; }
# The title bar is on the screen and the client where it was at start.
expect_place() {
    [ $((CX - FL)) -ge 0 ] && [ $((CY - FT)) -ge 0 ] ||
        fail "$1: frame at $((CX - FL)),$((CY - FT)), title bar off the screen"
    [ "$CX,$CY" = "$X0,$Y0" ] || fail "$1: client at $CX,$CY, was at $X0,$Y0"
    echo "$1: client ${CW}x${CH} at $CX,$CY, frame at $((CX - FL)),$((CY - FT))"
}

# The server may take a moment to accept clients on a loaded machine, and
# openbox gives up at once when it cannot connect: start it once the server
# answers, and again if it gave up all the same.
wait_for 10 xprop -root > /dev/null 2>&1 || fail "the X server $DISPLAY does not answer"
wm=
start_wm() {
    if [ -z "$wm" ] || ! kill -0 "$wm" 2> /dev/null; then
        openbox >> "$OUT/openbox.log" 2>&1 &
        wm=$!
    fi
    wmctrl -m > /dev/null 2>&1
}
trap '[ -n "$wm" ] && kill $wm 2> /dev/null || true' EXIT
wait_for 10 start_wm || fail "openbox did not start"

"$BUILD/varnok" "$OUT/cart.nes" > "$OUT/varnok.log" 2>&1 &
pid=$!
wait_for 10 window_shown || fail "no window titled RAZIZEDERE"
wait_for 5 framed || fail "the window manager did not frame the window"
# The window shows once before it gets its client area under the menu.
startup_sized() { place && [ "$CW" = 512 ] && [ "$CH" -gt 448 ]; }
wait_for 5 startup_sized || true
menu=$((CH - 448))
[ "$CW" = 512 ] && [ "$menu" -gt 0 ] || fail "start-up client ${CW}x${CH}, expected 512 wide over a 448 client area"
X0=$CX Y0=$CY
expect_place "start"
xdotool windowfocus --sync "$wid"

menu_pick s 1
wait_for 5 sized 256 $((224 + menu)) || fail "1:1 gave a ${CW}x${CH} client"
expect_place "1:1"

xdotool key f
wait_for 5 sized 1280 1024 || fail "full screen gave a ${CW}x${CH} client"
[ "$CX,$CY" = "0,0" ] || fail "full screen at $CX,$CY"
xdotool key f
wait_for 5 not_fullscreen || fail "still full screen after F"
wait_for 5 sized 256 $((224 + menu)) || fail "back from full screen: ${CW}x${CH} client"
# The window manager may place the frame a moment after the size.
at_start_place() { place && [ "$CX,$CY" = "$X0,$Y0" ]; }
wait_for 2 at_start_place || true
expect_place "back from full screen"

# The window manager's maximize: the window takes it, the program goes on.
wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz
wait_for 5 larger 1000 800 || fail "maximize left a ${CW}x${CH} client"
kill -0 "$pid" 2> /dev/null || fail "the program ended on maximize"
echo "maximized: client ${CW}x${CH}"
xdotool windowfocus --sync "$wid"
menu_pick s 2
wait_for 5 sized 512 $((448 + menu)) || fail "2:2 after maximize gave a ${CW}x${CH} client"
wm_state | grep -q MAXIMIZED && fail "2:2 left the window maximized"
echo "2:2: client ${CW}x${CH}, not maximized"

xdotool key Escape
gone() { ! kill -0 "$pid" 2> /dev/null; }
wait_for 5 gone || fail "Esc did not end the program"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program ended with status $status"
[ -s "$OUT/cart.sav" ] || fail "no battery save written"

# blocks SHOT GEOMETRY K: along every row of the region WxH+X+Y, each run of
# one colour between two changes is a whole number of K-pixel blocks, and
# their common divisor is K itself (alternating 4- and 5-pixel columns fail).
blocks() {
    convert "$OUT/$1.png" -crop "$2" +repage txt:- | awk -v k="$3" -v what="$1 $2" '
        function gcd(a, b) { while (b) { t = b; b = a % b; a = t } return a }
        BEGIN { row = -1 }
        NR > 1 {
            split($1, p, "[,:]"); x = p[1] + 0; y = p[2] + 0; c = $3
            if (y != row) { row = y; last = -1; prev = c; next }
            if (c != prev) {
                if (last >= 0) { n = x - last; runs++; if (n % k) bad++; g = gcd(g, n) }
                last = x; prev = c
            }
        }
        END {
            printf "%s: %d runs, %d not whole %d-pixel blocks, common divisor %d\n", what, runs, bad, k, g
            exit !(runs > 20 && bad == 0 && g == k)
        }'
}
shot() { import -window root "$OUT/$1.png"; }
still() { # SHOT: takes it again until two in a row agree
    shot "$1"
    for _ in $(seq 20); do
        sleep 0.2
        mv "$OUT/$1.png" "$OUT/$1-before.png"
        shot "$1"
        [ "$(compare -metric AE "$OUT/$1.png" "$OUT/$1-before.png" null: 2>&1 || true)" = 0 ] && return 0
    done
    return 1
}
# Both directions: the rows of a horizontal band, the rows of a vertical band turned.
blocks_both() { # SHOT ROWS-GEOMETRY COLUMNS-GEOMETRY K
    blocks "$1" "$2" "$4" || fail "$1: console pixels are not whole blocks across"
    convert "$OUT/$1.png" -crop "$3" +repage -rotate 90 "$OUT/$1-turned.png"
    blocks "$1-turned" "$(convert "$OUT/$1-turned.png" -format '%wx%h+0+0' info:)" "$4" ||
        fail "$1: console pixels are not whole blocks down"
}

# At 1.5 the 2:2 window takes the picture at 3 (768 device pixels wide), at
# 1.25 at 2 (512), whatever the menu bar's height in the installed fonts; Qt's
# whole logical pixels may add a device pixel. Full screen: the 320x240
# canvas at 4 on the 1280x1024 screen either way.
for case in "1.5 3" "1.25 2"; do
    read -r scale k <<< "$case"
    cp "$BUILD/cartridges/demo.nes" "$OUT/scaled.nes"
    QT_SCALE_FACTOR=$scale "$BUILD/varnok" "$OUT/scaled.nes" > "$OUT/varnok.log" 2>&1 &
    pid=$!
    wid=
    wait_for 10 window_shown || fail "no window at scale $scale"
    wait_for 5 framed || fail "the window manager did not frame the window at scale $scale"
    xdotool windowfocus --sync "$wid"
    width=$((256 * k)) height=$((224 * k))
    scaled_sized() { place && [ "$CW" -ge "$width" ] && [ "$CW" -le $((width + 2)) ] && [ "$CH" -gt "$height" ]; }
    wait_for 5 scaled_sized || fail "at scale $scale the start-up client is ${CW}x${CH}, not ${width} wide"
    xdotool key F3
    still "window-$scale" || fail "the paused picture does not stand still"
    blocks_both "window-$scale" "${CW}x60+${CX}+$((CY + CH / 2))" "60x300+$((CX + CW / 2))+$((CY + CH / 2 - 100))" "$k"
    xdotool key f
    wait_for 5 sized 1280 1024 || fail "full screen at scale $scale gave a ${CW}x${CH} client"
    still "full-$scale" || fail "the full-screen picture does not stand still"
    blocks_both "full-$scale" "1280x60+0+480" "60x880+600+72" 4
    xdotool key Escape
    wait_for 5 gone || fail "Esc did not end the program at scale $scale"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" = 0 ] || fail "the program ended with status $status at scale $scale"
done
echo "PASS"
