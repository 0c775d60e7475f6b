# What the runs of the desktop program under Xvfb share; sourced, not run.
# The caller sets OUT (where varnok.log lands) and pid (the program) as it goes.

# require_tools TOOL...: exit 77 (skipped) when one is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" > /dev/null; then
            echo "skipped: $tool is not installed (bash scripts/setup installs it)"
            exit 77
        fi
    done
}

# run_inside_xvfb SCRIPT ARGS...: runs the script again on a fresh X server.
# -a alone starts every run at :99, and runs started together (parallel test
# jobs) can race for it: start the search somewhere random.
run_inside_xvfb() {
    exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" bash "$@"
}

fail() {
    echo "FAIL: $*"
    [ -f "$OUT/varnok.log" ] && sed 's/^/  varnok: /' "$OUT/varnok.log"
    [ -s "$OUT/openbox.log" ] && sed 's/^/  openbox: /' "$OUT/openbox.log"
    [ -n "${pid:-}" ] && kill "$pid" 2> /dev/null
    exit 1
}

# The program's windows on screen: the main window, plus one per open menu or box.
popups() { xdotool search --onlyvisible --class '^RAZIZEDERE$' 2> /dev/null | wc -l; }
menu_open() { [ "$(popups)" -ge 2 ]; }
menu_closed() { [ "$(popups)" -lt 2 ]; }

# wait_for SECONDS CONDITION...: polls the condition every tenth of a second.
wait_for() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Sets wid to the main window; true once it shows.
window_shown() {
    wid=$(xdotool search --onlyvisible --name '^RAZIZEDERE$' 2> /dev/null | head -1 || true)
    [ -n "$wid" ]
}

# menu_pick MENU-KEY ITEM-KEY: opens a menu by its Alt mnemonic and picks an item.
menu_pick() {
    xdotool key "alt+$1"
    wait_for 5 menu_open || fail "Alt+$1 opened no menu"
    xdotool key "$2"
    wait_for 5 menu_closed || fail "the menu opened by Alt+$1 did not close on $2"
}
