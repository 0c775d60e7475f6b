#!/usr/bin/env bash
# The desktop program's sound as played, through SDL's disk audio driver
# (slowed below real time so the stream is never late), across a pause, a
# continue, a menu opened and closed, and the quit: no step between
# consecutive samples may be larger than the largest step of the music itself
# (the headless runner's sound of the same cartridge).
#
#   tests/desktop/sound_e2e.sh BUILD_DIR [PROGRAM]   (PROGRAM: BUILD_DIR/varnok)
#
# Exit 77 (skipped) when the X tools are missing.
set -euo pipefail
source "$(dirname "$0")/x_session.sh"

if [ "${1:-}" = "--inside" ]; then
    :
else
    BUILD=$(cd "${1:?usage: sound_e2e.sh BUILD_DIR [PROGRAM]}" && pwd)
    PROGRAM=${2:-$BUILD/varnok}
    require_tools xvfb-run xauth xdotool od awk
    OUT=$BUILD/sound-e2e
    rm -rf "$OUT"
    mkdir -p "$OUT"
    cp "$BUILD/cartridges/demo.nes" "$OUT/cart.nes"
    export BUILD OUT PROGRAM XDG_CONFIG_HOME=$OUT/config
    run_inside_xvfb "$0" --inside
fi

# The largest step between consecutive samples of one channel (every other byte).
largest_step() { od -An -v -tu1 -w2 "$1" | awk 'NR > 1 { d = $1 - p; if (d < 0) d = -d; if (d > m) m = d } { p = $1 } END { print m + 0 }'; }

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$OUT/played.raw SDL_DISKAUDIODELAY=8 \
    "$PROGRAM" "$OUT/cart.nes" > "$OUT/varnok.log" 2>&1 &
pid=$!
wait_for 10 window_shown || fail "no window"
xdotool windowfocus --sync "$wid"
sleep 1.5
xdotool key F3                  # pause
sleep 0.5
xdotool key F4                  # continue
sleep 1
xdotool key alt+f               # a menu opens...
wait_for 5 menu_open || fail "Alt+F opened no menu"
sleep 0.5
xdotool key Escape Escape       # ...and closes, its title let go
sleep 1
xdotool key Escape              # quit
for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
kill -0 "$pid" 2> /dev/null && fail "Esc did not end the program"
wait "$pid" || fail "the program ended with status $?"

"$BUILD/varnok-headless" run "$OUT/cart.nes" --frames 3600 --wav "$OUT/music.wav" > /dev/null
tail -c +45 "$OUT/music.wav" > "$OUT/music.raw"
music=$(largest_step "$OUT/music.raw")
played=$(largest_step "$OUT/played.raw")
size=$(stat -c %s "$OUT/played.raw")
[ "$music" -gt 0 ] || fail "the demo made no sound headless"
[ "$size" -gt 88200 ] || fail "only $size bytes were played"
first=$(od -An -tu1 -N1 "$OUT/played.raw" | tr -d ' ')
last=$(tail -c 1 "$OUT/played.raw" | od -An -tu1 | tr -d ' ')
[ "$played" -le "$music" ] || fail "a step of $played in what was played; the music's largest is $music"
[ "$first" = 128 ] && [ "$last" = 128 ] || fail "playback starts at $first and ends at $last, not the device's silence (128)"
echo "ok: $size bytes played; largest step $played, the music's $music"
