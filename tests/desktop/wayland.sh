#!/usr/bin/env bash
# The desktop program on Wayland (weston's headless backend, Qt's Wayland
# plugin): maximize requests on the main window and the About box, the picture
# in the maximized window, a whole run that ends with the battery save written,
# and the one-line answer when no platform plugin can reach a display.
#
#   tests/desktop/wayland.sh BUILD_DIR
#
# Exit 77 (skipped) when weston or Qt's Wayland plugin is missing.
set -euo pipefail

BUILD=$(cd "${1:?usage: wayland.sh BUILD_DIR}" && pwd)
command -v weston > /dev/null || { echo "skipped: weston is not installed (bash scripts/setup installs it)"; exit 77; }
plugins=$(find /usr/lib /usr/local/lib -path '*plugins/platforms/libqwayland-generic.so' 2> /dev/null | head -1)
[ -n "$plugins" ] || { echo "skipped: Qt's Wayland plugin is not installed (qt6-wayland; bash scripts/setup installs it)"; exit 77; }

fail() {
    echo "FAIL: $*"
    exit 1
}

# Without a display Qt could use, one clear line and exit status 1, not
# Qt's abort.
out=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill $weston 2> /dev/null || true; rm -rf "$out" "$runtime"' EXIT
weston=
status=0
env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=no-such-display \
    "$BUILD/varnok" "$BUILD/cartridges/demo.nes" > "$out/stdout" 2> "$out/stderr" || status=$?
[ "$status" = 1 ] || fail "without a usable display the program ended with status $status"
[ "$(wc -l < "$out/stderr")" = 1 ] || fail "without a usable display: $(cat "$out/stderr")"
grep -q 'WAYLAND_DISPLAY=no-such-display' "$out/stderr" || fail "the message does not name the display: $(cat "$out/stderr")"
grep -q 'qt6-wayland' "$out/stderr" || fail "the message does not name the plugin: $(cat "$out/stderr")"
echo "no usable display: $(cat "$out/stderr")"

export XDG_RUNTIME_DIR=$runtime
# The program's settings stay with the run, never the user's own.
export XDG_CONFIG_HOME=$out/config
weston --backend=headless-backend.so --width=1280 --height=1024 --socket=wl-varnok --idle-time=0 > "$out/weston.log" 2>&1 &
weston=$!
for _ in $(seq 100); do
    [ -S "$runtime/wl-varnok" ] && break
    kill -0 "$weston" 2> /dev/null || { cat "$out/weston.log"; fail "weston ended at start-up"; }
    sleep 0.1
done
[ -S "$runtime/wl-varnok" ] || fail "weston made no socket"

# The program's own windows and its whole run, on the compositor. A window
# that refused the size the compositor configures would end the test binary
# with a protocol error.
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wl-varnok \
    "$BUILD/varnok_desktop_tests" --gtest_filter='WindowManager*:VideoTest.*' --gtest_brief=1 ||
    fail "the desktop tests failed on Wayland"
echo "PASS"
