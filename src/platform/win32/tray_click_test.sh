#!/usr/bin/env bash
# The tray icon under real pointer clicks (xdotool), in Wine's desktop with
# its taskbar (run inside tools/testenv/with-wine-desktop). PROGRAM is the
# tray driver (its standard output tells what reached the host) or the app
# itself; PROBE looks at the panel from outside.
#
#   tray_click_test.sh PROBE PROGRAM [--events]
#
# Checks: the icon appears; a left click hides the visible panel (for the app:
# a second start of it shows the panel again and ends with 0); the next one
# shows it at the bottom-right corner of the work area, 8 px in; with
# --events, each click reached the host as a left-button release at the
# pointer's position; a right click opens the menu, and its last item (Quit)
# ends the program with exit code 0.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: tray_click_test.sh PROBE PROGRAM [--events]" >&2; exit 2; }
probe_exe=$1
program=$2
events=${3:-}
[ -n "${WINE:-}" ] && [ -n "${DISPLAY:-}" ] || {
  echo "tray_click_test: run inside tools/testenv/with-wine-desktop" >&2
  exit 2
}

out=$(mktemp)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -f "$out"
}
trap cleanup EXIT

fail() {
  echo "tray_click_test: $*" >&2
  echo "--- program output" >&2
  cat "$out" >&2
  exit 1
}
probe() { "$WINE" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
# What the program printed so far, without Windows' line ends.
said() { tr -d '\r' <"$out"; }
# Waits up to $1 seconds for `probe ARGS` to print a line matching $2.
wait_probe() {
  local seconds=$1 pattern=$2 answer
  shift 2
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    answer=$(probe "$@")
    [[ $answer =~ $pattern ]] && return 0
    sleep 0.2
  done
  echo "last answer of probe $*: $answer" >&2
  return 1
}

"$WINE" "$program" >"$out" 2>&1 &
pid=$!
wait_probe 60 '^present$' tray || fail "no tray icon appeared"
wait_probe 30 '^visible ' window || fail "the panel did not appear"

# Wine's taskbar keeps the notification area at its right end and the first
# icon in its bottom-right corner (16 px square at 96 DPI).
read -r bar_x bar_y bar_w bar_h < <(probe taskbar) || fail "no taskbar"
icon_x=$((bar_x + bar_w - 10))
icon_y=$((bar_y + bar_h - 10))
read -r area_x area_y area_w area_h < <(probe work-area)

click() {
  xdotool mousemove "$icon_x" "$icon_y" click "$1"
}

click 1
wait_probe 10 '^hidden ' window || fail "a left click did not hide the visible panel"
if [ -z "$events" ]; then
  # The program itself: a second start hands over to the running copy, which
  # shows its panel, and ends with 0.
  "$WINE" "$program" >>"$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "a second start ended with $status"
  kill -0 "$pid" 2>/dev/null || fail "the running copy ended at a second start"
  wait_probe 10 '^visible ' window || fail "a second start did not show the running copy's panel"
  sleep 0.7
  click 1
  wait_probe 10 '^hidden ' window || fail "a left click did not hide the panel a second start showed"
fi
# Past the double-click time, so that the next click is a click of its own.
sleep 0.7
click 1
wait_probe 10 '^visible ' window || fail "a left click did not show the hidden panel"
read -r state x y w h title < <(probe window)
want_x=$((area_x + area_w - w - 8))
want_y=$((area_y + area_h - h - 8))
[ "$x $y" = "$want_x $want_y" ] ||
  fail "panel at $x,$y ($w x $h), not at the work area's corner $want_x,$want_y"
[ "$title" = "Tallyden" ] || fail "panel title '$title'"

if [ "$events" = "--events" ]; then
  ups=$(said | grep -c "^event click left up $icon_x $icon_y\$")
  [ "$ups" -eq 2 ] || fail "expected 2 left releases at $icon_x $icon_y, got $ups"
  said | grep -q "^event click right" && fail "a right-button event before any right click"
fi

sleep 0.7
click 3
wait_probe 10 '^[-0-9]+ [-0-9]+ [0-9]+ [0-9]+$' menu || fail "a right click opened no menu"
# Quit is the last item: just above the menu's bottom border.
read -r menu_x menu_y menu_w menu_h < <(probe menu)
xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h - 12)) click 1
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Quit did not end the program"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status, not 0"
if [ "$events" = "--events" ]; then
  said | grep -q "^menu quit$" || fail "the menu's choice did not reach the host"
fi
echo "tray_click_test: ok (panel at $x,$y, ${w}x${h})"
