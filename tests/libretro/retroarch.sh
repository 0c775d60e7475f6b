#!/usr/bin/env bash
# The libretro core in Debian's RetroArch with null video, sound and input
# drivers, against the headless runner:
#   1. RetroArch's screenshot at frame 300 is the runner's picture of frame 300;
#   2. a BSV movie recorded with -R and replayed with -P --eof-exit ends on the
#      same picture, and its start state carries the battery RAM;
#   3. with run-ahead (2 frames, one instance) and input from a movie,
#      RetroArch keeps run-ahead on and shows the picture 2 frames ahead:
#      exactly the runner's picture of that frame with the same input.
# Pictures are compared pixel by pixel (ImageMagick's compare -metric AE).
# usage: retroarch.sh BUILD_DIR. Exit 77 (skipped) only when RetroArch is absent.
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in retroarch dbus-run-session compare; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (bash scripts/setup installs it)"
    exit 77
  fi
done

out=$build/libretro_retroarch  # kept for a look afterwards
rm -rf "$out"
mkdir -p "$out"/{cores,home,saves,saves-empty,states,shots,content,runner}
cp "$build/varnok_libretro.so" "$build/varnok_libretro.info" "$out/cores/"
cp "$build/cartridges/demo.nes" "$out/content/"
cp "$build/cartridges/demo.nes" "$out/runner/"

fail() { echo "FAIL: $*"; exit 1; }

# The core info (deterministic states) is read from the cores folder.
config() {  # config FILE SAVES [extra lines...]
  local file=$1 saves=$2
  shift 2
  {
    echo 'video_driver = "null"'
    echo 'audio_driver = "null"'
    echo 'input_driver = "null"'
    echo 'menu_driver = "null"'
    echo 'video_gpu_screenshot = "false"'
    echo 'config_save_on_exit = "false"'
    echo 'gamemode_enable = "false"'
    echo "libretro_directory = \"$out/cores\""
    echo "libretro_info_path = \"$out/cores\""
    echo "savefile_directory = \"$saves\""
    echo "savestate_directory = \"$out/states\""
    echo "screenshot_directory = \"$out/shots\""
    echo "content_history_path = \"$out/home/history.lpl\""
    for line in "$@"; do echo "$line"; done
  } >"$file"
}
config "$out/plain.cfg" "$out/saves"
config "$out/empty-saves.cfg" "$out/saves-empty"
config "$out/run-ahead.cfg" "$out/saves-empty" 'run_ahead_enabled = "true"' 'run_ahead_frames = "2"' \
  'run_ahead_secondary_instance = "false"'

# A core built with AddressSanitizer needs its runtime loaded first into
# RetroArch; RetroArch's own leaks are not the core's.
prefix=(env)
asan_runtime=$(ldd "$out/cores/varnok_libretro.so" | awk '/libasan/ {print $3}')
if [ -n "$asan_runtime" ]; then
  prefix=(env "LD_PRELOAD=$asan_runtime" "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
fi

retroarch_run() {  # retroarch_run LOG CONFIG ARGS...
  local log=$1 cfg=$2
  shift 2
  (cd "$out/home" && HOME=$out/home XDG_CONFIG_HOME=$out/home timeout 120 \
    dbus-run-session -- "${prefix[@]}" retroarch -c "$cfg" --verbose -L "$out/cores/varnok_libretro.so" "$@") \
    >"$log" 2>&1 ||
    fail "retroarch $* exited with $? (see $log)"
  # Information (the picture conversion in use) is no complaint; warnings and errors are.
  local complaints
  complaints=$(grep '\[VARNOK\]' "$log" | grep -v '^\[libretro INFO\]' || true)
  if [ -n "$complaints" ]; then fail "the core complained: $complaints"; fi
}

# runner_png FRAMES OUT [INPUT]: the headless runner's picture after FRAMES
# frames; with battery RAM of an earlier run when RUNNER_KEEP_SAVE=1.
runner_png() {
  [ "${RUNNER_KEEP_SAVE:-0}" = 1 ] || rm -f "$out/runner/demo.sav"
  local args=(run "$out/runner/demo.nes" --frames "$1" --png "$2")
  [ $# -ge 3 ] && args+=(--input "$3")
  "$build/varnok-headless" "${args[@]}" >/dev/null || fail "varnok-headless ${args[*]}"
}

differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
expect_same() {
  local n
  n=$(differing "$1" "$2")
  [ "$n" = 0 ] || fail "$3: $1 and $2 differ in $n pixels"
  echo "ok: $3"
}
expect_different() {
  local n
  n=$(differing "$1" "$2")
  [ "$n" != 0 ] || fail "$3: $1 and $2 are the same picture"
}

demo=$out/content/demo.nes

# 1. The screenshot at frame 300.
retroarch_run "$out/shot.log" "$out/plain.cfg" "$demo" --max-frames 300 --max-frames-ss \
  --max-frames-ss-path "$out/retroarch-300.png"
runner_png 300 "$out/runner-300.png"
runner_png 299 "$out/runner-299.png"
expect_different "$out/runner-299.png" "$out/runner-300.png" "frames 299 and 300"
expect_same "$out/retroarch-300.png" "$out/runner-300.png" "RetroArch's screenshot at frame 300 is the runner's frame 300"

# 2. A movie. The run above left a battery save (the demo counts power-ons), so
# the recording starts with it; the replay has none but the movie's start state.
[ -s "$out/saves/demo.srm" ] || fail "RetroArch wrote no battery save"
retroarch_run "$out/record.log" "$out/plain.cfg" "$demo" -R "$out/movie.bsv" --max-frames 240 --max-frames-ss \
  --max-frames-ss-path "$out/recorded-240.png"
retroarch_run "$out/replay.log" "$out/empty-saves.cfg" "$demo" -P "$out/movie.bsv" --eof-exit --max-frames 240 \
  --max-frames-ss --max-frames-ss-path "$out/replayed-240.png"
grep -q 'Starting movie playback' "$out/replay.log" || fail "RetroArch did not play the movie (see $out/replay.log)"
expect_same "$out/recorded-240.png" "$out/replayed-240.png" "the movie replays to the recorded picture"
runner_png 240 "$out/runner-240-fresh.png"
expect_different "$out/runner-240-fresh.png" "$out/recorded-240.png" "a fresh start and the movie's start"

# 3. Run-ahead with input. A movie gives the input: RetroArch 1.14 reads one
# 16-bit value per input query, and the core asks port 0 then port 1 for
# A B Select Start Up Down Left Right each frame. Its start state comes from
# a one-frame recording without a battery save.
rm -f "$out/saves-empty/demo.srm"  # the replay above wrote one
retroarch_run "$out/start.log" "$out/empty-saves.cfg" "$demo" -R "$out/start.bsv" --max-frames 1
state_size=$(od -An -tu4 -j12 -N4 "$out/start.bsv" | tr -d ' ')
head -c $((16 + state_size)) "$out/start.bsv" >"$out/input.bsv"
cat >"$out/input.txt" <<'EOF'
0 -
20 Right
60 B+Right
66 Right
121 -
130 Down+Left
181 -
200 A
203 -
250 Up
290 -
EOF
pressed() {  # pressed FRAME: the port-0 button mask the script holds then
  local f=$1
  local m=0
  if [ "$f" -ge 20 ] && [ "$f" -lt 121 ]; then m=$((m | 128)); fi
  if [ "$f" -ge 60 ] && [ "$f" -lt 66 ]; then m=$((m | 2)); fi
  if [ "$f" -ge 130 ] && [ "$f" -lt 181 ]; then m=$((m | 32 | 64)); fi
  if [ "$f" -ge 200 ] && [ "$f" -lt 203 ]; then m=$((m | 1)); fi
  if [ "$f" -ge 250 ] && [ "$f" -lt 290 ]; then m=$((m | 16)); fi
  echo $m
}
{
  for ((f = 0; f < 400; ++f)); do
    m=$(pressed $f)
    for ((b = 0; b < 8; ++b)); do
      if (((m >> b) & 1)); then printf '\001\000'; else printf '\000\000'; fi
    done
    printf '\000\000%.0s' 1 2 3 4 5 6 7 8
  done
} >>"$out/input.bsv"
retroarch_run "$out/input.log" "$out/empty-saves.cfg" "$demo" -P "$out/input.bsv" --max-frames 300 --max-frames-ss \
  --max-frames-ss-path "$out/input-300.png"
retroarch_run "$out/run-ahead.log" "$out/run-ahead.cfg" "$demo" -P "$out/input.bsv" --max-frames 300 \
  --max-frames-ss --max-frames-ss-path "$out/run-ahead-300.png"
if grep -i 'run-ahead' "$out/run-ahead.log" | grep -iE 'unavailable|disabl|fail|not deterministic'; then
  fail "RetroArch turned run-ahead off (see $out/run-ahead.log)"
fi
runner_png 300 "$out/runner-input-300.png" "$out/input.txt"
runner_png 302 "$out/runner-input-302.png" "$out/input.txt"
runner_png 302 "$out/runner-302.png"
expect_different "$out/runner-302.png" "$out/runner-input-302.png" "frame 302 with and without input"
expect_same "$out/input-300.png" "$out/runner-input-300.png" "the movie's input reaches the core"
expect_same "$out/run-ahead-300.png" "$out/runner-input-302.png" \
  "with run-ahead the screenshot at frame 300 shows frame 302"
echo "all RetroArch checks passed; pictures and logs in $out"
