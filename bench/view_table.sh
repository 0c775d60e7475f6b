#!/usr/bin/env bash
# The view each Size preset and full screen give at several scale factors,
# under a window manager (openbox on Xvfb, 1280x1024): the view's device size
# and the picture's factor as the program reports them (VARNOK_SHOW_VIEW), and
# the client area's device size as the X server has it.
#
#   bench/view_table.sh BUILD_DIR [SCALE...]   (default scales: 1 1.25 1.5 1.75 2 3)
set -euo pipefail
source "$(dirname "$0")/../tests/desktop/x_session.sh"
if [ "${1:-}" = "--inside" ]; then
    shift
else
    BUILD=$(cd "${1:?usage: view_table.sh BUILD_DIR [SCALE...]}" && pwd)
    shift
    export BUILD SCALES="${*:-1 1.25 1.5 1.75 2 3}"
    run_inside_xvfb "$0" --inside
fi
OUT=$(mktemp -d)
trap 'kill $wm 2> /dev/null || true; rm -rf "$OUT"' EXIT
export XDG_CONFIG_HOME=$OUT/config
wait_for 10 xprop -root > /dev/null 2>&1 || fail "the X server does not answer"
openbox > /dev/null 2>&1 &
wm=$!
wait_for 10 wmctrl -m > /dev/null 2>&1 || fail "openbox did not start"
cp "$BUILD/cartridges/demo.nes" "$OUT/cart.nes"
client() { xwininfo -id "$wid" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}'; }
# The program's last word on the view: the demo runs, so every frame paints.
settled() {
    sleep 1.5
    grep '^varnok: view ' "$OUT/varnok.log" | tail -1 | sed 's/^varnok: view //; s/ device pixels,//'
}
echo "fonts: $(fc-match sans)"
printf '%-6s %-36s %-36s %-36s %s\n' scale 1:1 2:2 3:3 "full screen"
for scale in $SCALES; do
    VARNOK_SHOW_VIEW=1 QT_SCALE_FACTOR=$scale "$BUILD/varnok" "$OUT/cart.nes" > "$OUT/varnok.log" 2>&1 &
    pid=$!
    wid=
    wait_for 10 window_shown || fail "no window at scale $scale"
    xdotool windowfocus --sync "$wid"
    row=()
    for n in 1 2 3; do
        menu_pick s "$n"
        row+=("$(settled) (client $(client))")
    done
    xdotool key f
    row+=("$(settled) (client $(client))")
    printf '%-6s %-36s %-36s %-36s %s\n' "$scale" "${row[@]}"
    xdotool key Escape
    wait "$pid" || true
done
