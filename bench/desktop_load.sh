#!/usr/bin/env bash
# What the desktop program costs while a game runs: CPU time of the program
# (the X server not counted) and frames per second, over SECONDS seconds of
# the demo cartridge in a 1:1 window, under Xvfb.
#
#   bench/desktop_load.sh BUILD_DIR [SECONDS] [FRAME-SKIP-ITEM-KEY]
#
# PAUSED=1 measures the program paused (F3) instead; its frames are then those
# before the pause.
#
# Frames come from the input recorder's "# frames N" line; frames per second
# are the frames of the whole session over its time from the window's
# appearance to Esc, so start-up makes the figure slightly low.
set -euo pipefail
source "$(dirname "$0")/../tests/desktop/x_session.sh"
if [ "${1:-}" = "--inside" ]; then
    shift
else
    BUILD=$(cd "${1:?usage: desktop_load.sh BUILD_DIR [SECONDS] [KEY]}" && pwd)
    export BUILD SECS=${2:-10} SKIPKEY=${3:-} PAUSED=${PAUSED:-} SHOWLOG=${SHOWLOG:-}
    run_inside_xvfb "$0" --inside
fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
cp "$BUILD/cartridges/demo.nes" "$OUT/cart.nes"
export XDG_CONFIG_HOME=$OUT/config
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
VARNOK_RECORD_INPUT=$OUT/input.txt "$BUILD/varnok" "$OUT/cart.nes" > "$OUT/log" 2>&1 &
pid=$!
wait_for 10 window_shown || { echo "no window"; cat "$OUT/log"; exit 1; }
start=$(date +%s.%N)
xdotool windowfocus --sync "$wid"
menu_pick s 1
[ -n "$SKIPKEY" ] && menu_pick r "$SKIPKEY"
[ "${PAUSED:-}" = 1 ] && xdotool key F3
sleep 1
hz=$(getconf CLK_TCK)
t0=$(ticks $pid); w0=$(date +%s.%N)
sleep "$SECS"
t1=$(ticks $pid); w1=$(date +%s.%N)
xdotool key Escape
wait $pid || true
[ -n "${SHOWLOG:-}" ] && cat "$OUT/log" "$XDG_CONFIG_HOME/varnok/varnok.conf" | grep -v "^[A-Z][a-zA-Z0-9]*=[^0-9]*$" || true
end=$(date +%s.%N)
frames=$(sed -n 's/^# frames //p' "$OUT/input.txt")
awk -v t0="$t0" -v t1="$t1" -v w0="$w0" -v w1="$w1" -v hz="$hz" -v f="$frames" -v s="$start" -v e="$end" \
    'BEGIN { printf "cpu %.1f %% of a core over %.1f s; %d frames in %.1f s = %.1f fps\n", 100*(t1-t0)/hz/(w1-w0), w1-w0, f, e-s, f/(e-s) }'
