#!/usr/bin/env bash
# The program on a Windows without the WebView2 runtime (Wine has none): it
# says so in a message box, names what is missing and where to get it,
# starts nothing else (no tray icon), and ends with a non-zero code once the
# box is closed. Then the same with WebView2Loader.dll missing beside it.
# Run inside tools/testenv/with-wine-desktop.
#
#   webview_missing_test.sh PROBE PROGRAM
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: webview_missing_test.sh PROBE PROGRAM" >&2; exit 2; }
probe_exe=$1
program=$2
[ -n "${WINE:-}" ] && [ -n "${DISPLAY:-}" ] || {
  echo "webview_missing_test: run inside tools/testenv/with-wine-desktop" >&2
  exit 2
}
[ -f "$(dirname "$program")/WebView2Loader.dll" ] || {
  echo "webview_missing_test: no WebView2Loader.dll beside $program" >&2
  exit 1
}
unset TALLYDEN_TEST_WITHOUT_WEBVIEW

lonely=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$lonely"
}
trap cleanup EXIT
fail() {
  echo "webview_missing_test: $*" >&2
  exit 1
}
probe() { "$WINE" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }

# Starts PROGRAM, waits for its message box and checks it holds each of the
# given texts; closes it and checks the exit code.
expect_box() {
  local exe=$1 text
  shift
  "$WINE" "$exe" >/dev/null 2>&1 &
  pid=$!
  local end=$((SECONDS + 60))
  text=none
  while [ "$SECONDS" -lt "$end" ] && [ "$text" = none ]; do
    sleep 0.3
    text=$(probe message)
    kill -0 "$pid" 2>/dev/null || break
  done
  [ "$text" != none ] || fail "no message box from $exe"
  for want in "$@"; do
    [[ $text == *"$want"* ]] || fail "the message box lacks '$want'; it says: $text"
  done
  [ "$(probe tray)" = none ] || fail "a tray icon appeared although the program cannot run"
  probe dismiss >/dev/null || fail "cannot close the message box"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after its message box"
  wait "$pid"
  local status=$?
  pid=""
  [ "$status" -ne 0 ] || fail "the program ended with 0 although it could not run"
  echo "webview_missing_test: $(basename "$(dirname "$exe")")/$(basename "$exe") exit $status"
}

expect_box "$program" "Microsoft Edge WebView2 Runtime" "not installed" \
  "https://developer.microsoft.com/microsoft-edge/webview2/" "start Tallyden again"

cp "$program" "$lonely/tallyden.exe"
expect_box "$lonely/tallyden.exe" "WebView2Loader.dll is missing" "Install Tallyden again"
echo "webview_missing_test: ok"
