#!/usr/bin/env bash
# X11 smoke test of vx-host: on a private Xvfb server, the desktop shown in
# the X window equals the headless capture of the same page, before and
# after the same drag and key press, and resizing the X window resizes the
# page; with VX_SMOKE_MENU=X,Y, a right click there then opens the same
# popup menu as in the headless capture, and Escape closes it again.
# VX_SMOKE_SIZE (WxH, default 320x200) sizes the screen and the page.
# Fails (never skips) when Xvfb or the X tools are missing.
set -u
vxhost=$1
module=$2
for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "x11 smoke: $tool is missing (scripts/setup installs it)"; exit 1; }
done
work=$(mktemp -d)
xvfb_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "x11 smoke: $*"; exit 1; }

# Xvfb picks a free display and writes its number to the descriptor we give.
size=${VX_SMOKE_SIZE:-320x200}
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$work/display")"

# The page's parameters; callers smoking another module give their own.
read -r -a params <<<"${VX_SMOKE_PARAMS:-src=http://server/a.vxt bgcolor=336699}"
args=(--size "$size" --module "$module" "${params[@]}")
env -u DISPLAY "$vxhost" "${args[@]}" --capture "$work/headless.png" || fail "headless capture failed"
env -u DISPLAY "$vxhost" "${args[@]}" --capture "$work/headless_input.png" \
  --input "drag:100,100,200,100,4;key:KP_Add" || fail "headless capture with input failed"
menu=${VX_SMOKE_MENU:-}
if [ -n "$menu" ]; then
  env -u DISPLAY "$vxhost" "${args[@]}" --capture "$work/headless_menu.png" \
    --input "drag:100,100,200,100,4;key:KP_Add;menu:$menu" || fail "headless capture with the menu open failed"
fi
# A module whose picture depends on its history (a viewer) cannot compare
# a resize with a page that started small; its caller sets VX_SMOKE_RESIZE=0.
resize=${VX_SMOKE_RESIZE:-1}
if [ "$resize" = 1 ]; then
  env -u DISPLAY "$vxhost" --size 250x150 --module "$module" "${params[@]}" \
    --capture "$work/headless_small.png" --input "drag:100,100,200,100,4;key:KP_Add" ||
    fail "headless capture of the smaller page failed"
fi

VX_REGISTRY_DIR="$work/registry" "$vxhost" "${args[@]}" --report-idle >"$work/idle.log" 2>"$work/host.log" &
host_pid=$!

# Waits until the root window shows what the file holds (bounded: a
# picture that never comes is a failure).
wait_for_picture() {
  local expect=$1 geometry=$2
  for _ in $(seq 100); do
    kill -0 "$host_pid" 2>/dev/null || fail "vx-host exited: $(cat "$work/host.log")"
    if grep -q idle "$work/idle.log" && import -window root -crop "$geometry" +repage "$work/shot.png" 2>/dev/null; then
      diff=$(compare -metric AE "$work/shot.png" "$expect" null: 2>&1)
      [ "$diff" = "0" ] && return 0
    fi
    sleep 0.1
  done
  fail "the X picture differs from $(basename "$expect") by $diff pixels"
}

wait_for_picture "$work/headless.png" "$size+0+0"
xdotool mousemove 100 100 mousedown 1 mousemove 125 100 mousemove 150 100 mousemove 175 100 \
  mousemove 200 100 mouseup 1 key KP_Add
wait_for_picture "$work/headless_input.png" "$size+0+0"

if [ -n "$menu" ]; then
  xdotool mousemove "${menu%,*}" "${menu#*,}" click 3
  wait_for_picture "$work/headless_menu.png" "$size+0+0"
  xdotool key Escape
  wait_for_picture "$work/headless_input.png" "$size+0+0"
fi

if [ "$resize" = 1 ]; then
  window=$(xdotool search --name vx-host | head -n1)
  [ -n "$window" ] || fail "no vx-host window"
  xdotool windowsize "$window" 250 150
  wait_for_picture "$work/headless_small.png" 250x150+0+0
fi
echo "x11 smoke: ok"
