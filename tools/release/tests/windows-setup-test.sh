#!/usr/bin/env bash
# The Windows setup program, made by tools/release/make-release --target
# windows --skip-build from a built tree (the windows preset's test build)
# with a throwaway key pair, then run under Wine's desktop (inside
# tools/testenv/with-wine-desktop):
#
#   windows-setup-test.sh BUILD_DIR PROBE
#
# Checks what make-release wrote (setup program, signature, latest-windows.json),
# then: a silent install puts the program, its uninstaller, the Start-menu
# shortcut and the uninstall entry in place; the installed program starts and
# shows its tray icon; installing again while it runs ends it first; the
# silent uninstaller ends it again and removes the program, the shortcut, the
# uninstall entry, the Run value and its StartupApproved record, and leaves
# the profile folder unless given /REMOVEPROFILE.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: windows-setup-test.sh BUILD_DIR PROBE" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
probe_exe=$2
[ -n "${WINE:-}" ] && [ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || {
  echo "windows-setup-test: run inside tools/testenv/with-wine-desktop" >&2
  exit 2
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/release/tests/windows-test-lib.sh
. "$here/windows-test-lib.sh"

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
fatal() {
  printf 'FAIL: %s\n' "$*" >&2
  [ -f "$tmp/program.log" ] && { echo "--- program output" >&2; tr -d '\r' <"$tmp/program.log" >&2; }
  exit 1
}

# --- make-release -------------------------------------------------------------

minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" >/dev/null
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.sec" >/dev/null
notes=$'Installs per user.\nFixes "quoted" notes & more.'
"$here/../make-release" --target windows --skip-build --build-dir "$build_dir" \
  --minisign-key "$tmp/key.sec" --minisign-pubkey "$tmp/key.pub" \
  --download-base-url https://dl.example.com/releases/ --notes "$notes" --out "$tmp/out" \
  >"$tmp/release.log" 2>&1 || {
  cat "$tmp/release.log" >&2
  fatal "make-release --target windows failed"
}
grep -q -F "$(sed -n 2p "$tmp/key.sec")" "$tmp/release.log" && fail "the secret key appears in the output"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
setup_name="Tallyden_${version}_x64-setup.exe"
setup="$tmp/out/$setup_name"
[ -f "$setup" ] || fatal "no $setup_name in: $(ls "$tmp/out")"
file "$setup" | grep -q 'PE32+ executable (GUI) x86-64' || fail "the setup is not a 64-bit Windows program: $(file "$setup")"
minisign -V -q -p "$tmp/key.pub" -m "$setup" -x "$setup.minisig" || fail "the signature does not verify"
minisign -V -q -p "$tmp/other.pub" -m "$setup" -x "$setup.minisig" 2>/dev/null &&
  fail "the signature verifies with a foreign key"
manifest="$tmp/out/latest-windows.json"
if ! jq -e . "$manifest" >/dev/null 2>&1; then
  fail "latest-windows.json is not JSON"
else
  [ "$(jq -r .version "$manifest")" = "$version" ] || fail "manifest version"
  [ "$(jq -r .notes "$manifest")" = "$notes" ] || fail "manifest notes"
  [ "$(jq -r '.platforms | keys | join(",")' "$manifest")" = "windows-x86_64-nsis" ] ||
    fail "manifest platforms: $(jq -c .platforms "$manifest")"
  [ "$(jq -r '.platforms."windows-x86_64-nsis".url' "$manifest")" = "https://dl.example.com/releases/$setup_name" ] ||
    fail "manifest url"
  jq -r '.platforms."windows-x86_64-nsis".signature' "$manifest" | base64 -d >"$tmp/from-manifest.minisig"
  cmp -s "$tmp/from-manifest.minisig" "$setup.minisig" || fail "manifest signature differs from the .minisig"
  minisign -V -q -p "$tmp/key.pub" -m "$manifest" -x "$manifest.minisig" ||
    fail "the manifest's signature does not verify"
  # What the updater checks: each signature names its file and the version.
  [ "$(sed -n 3p "$setup.minisig")" = "trusted comment: $setup_name $version" ] ||
    fail "the setup's trusted comment: $(sed -n 3p "$setup.minisig")"
  [ "$(sed -n 3p "$manifest.minisig")" = "trusted comment: latest-windows.json $version" ] ||
    fail "the manifest's trusted comment: $(sed -n 3p "$manifest.minisig")"
fi
# A Windows build folder is not packaged as a Linux release.
"$here/../make-release" --target linux --skip-build --build-dir "$build_dir" \
  --minisign-key "$tmp/key.sec" --minisign-pubkey "$tmp/key.pub" \
  --download-base-url https://dl.example.com/releases --out "$tmp/refused" \
  >"$tmp/refusal.log" 2>&1 && fail "a Windows build was packaged as a Linux release"

# --- install, run, install over it, uninstall ---------------------------------

local_appdata=$(windows_folder LOCALAPPDATA)
app_data=$(windows_folder APPDATA)
install_dir="$local_appdata/Programs/Tallyden"
shortcut="$app_data/Microsoft/Windows/Start Menu/Programs/Tallyden.lnk"
profile="$local_appdata/com.tallyden.desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyden'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

"$WINE" "$setup" /S >"$tmp/setup.log" 2>&1 || fatal "the silent setup failed ($?)"
for file in tallyden.exe uninstall.exe; do
  [ -f "$install_dir/$file" ] || fatal "no $file in $install_dir: $(ls "$install_dir" 2>&1)"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
# The web view's loader ships beside the program when the build found it.
if grep -q '^TALLYDEN_WEBVIEW2_LOADER_DLL:[A-Z]*=.' "$build_dir/CMakeCache.txt"; then
  [ -f "$install_dir/WebView2Loader.dll" ] || fail "no WebView2Loader.dll beside the installed program"
fi
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "uninstall entry: DisplayVersion"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Tallyden" ] || fail "uninstall entry: DisplayName"
reg_value "$uninstall_key" UninstallString | grep -qi 'Programs\\Tallyden\\uninstall.exe"$' ||
  fail "uninstall entry: UninstallString $(reg_value "$uninstall_key" UninstallString)"
reg_value "$uninstall_key" InstallLocation | grep -qi 'Programs\\Tallyden$' ||
  fail "uninstall entry: InstallLocation"
probe version "$install_dir/tallyden.exe" | grep -qx "ProductVersion=$version" ||
  fail "the installed program's version record: $(probe version "$install_dir/tallyden.exe")"

start_installed() {
  "$WINE" "$install_dir/tallyden.exe" >>"$tmp/program.log" 2>&1 &
  pid=$!
  wait_probe 60 '^present$' tray || fatal "the installed program showed no tray icon"
}
# Ends with the program's exit code once it ended within $1 seconds.
wait_ended() {
  local end=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 124
    sleep 0.2
  done
  wait "$pid"
  local status=$?
  pid=""
  return "$status"
}

start_installed
# What the program writes while it runs, and what launch at login leaves.
[ -d "$profile" ] || fail "the program made no profile folder at $profile"
"$WINE" reg add "$run_key" /v Tallyden /t REG_SZ /d 'C:\x\tallyden.exe' /f >/dev/null 2>&1
"$WINE" reg add "$approved_key" /v Tallyden /t REG_BINARY /d 020000000000000000000000 /f >/dev/null 2>&1
reg_value "$run_key" Tallyden >/dev/null || fail "could not set up the Run value"

# Installing over a running copy asks it to quit first.
"$WINE" "$setup" /S >>"$tmp/setup.log" 2>&1 || fail "the silent setup over a running copy failed"
wait_ended 15
status=$?
[ "$status" -eq 0 ] || fail "the running program was not asked to quit by the setup (status $status)"
[ -f "$install_dir/tallyden.exe" ] || fatal "the second install lost tallyden.exe"

start_installed
# The uninstaller copies itself away and returns; it is done when its folder is gone.
"$WINE" "$install_dir/uninstall.exe" /S >"$tmp/uninstall.log" 2>&1 || fail "the silent uninstall failed"
wait_ended 30
status=$?
[ "$status" -eq 0 ] || fail "the uninstaller did not end the running program cleanly (status $status)"
for _ in $(seq 150); do
  [ -e "$install_dir" ] || break
  sleep 0.2
done
[ -e "$install_dir" ] && fail "the program folder is still there: $(ls "$install_dir")"
[ -e "$shortcut" ] && fail "the Start-menu shortcut is still there"
reg_value "$uninstall_key" DisplayName >/dev/null && fail "the uninstall entry is still there"
reg_value "$run_key" Tallyden >/dev/null && fail "the Run value is still there"
reg_value "$approved_key" Tallyden >/dev/null && fail "the StartupApproved record is still there"
[ -d "$profile" ] || fail "the uninstaller removed the profile folder without being asked"

# Asked to, it removes the profile folder too.
"$WINE" "$setup" /S >>"$tmp/setup.log" 2>&1 || fatal "the silent setup after the uninstall failed"
"$WINE" "$install_dir/uninstall.exe" /S /REMOVEPROFILE >>"$tmp/uninstall.log" 2>&1 ||
  fail "the silent uninstall with /REMOVEPROFILE failed"
for _ in $(seq 150); do
  [ -e "$install_dir" ] || [ -e "$profile" ] || break
  sleep 0.2
done
[ -e "$install_dir" ] && fail "the program folder is still there after the second uninstall"
[ -e "$profile" ] && fail "/REMOVEPROFILE left the profile folder"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "windows-setup-test: all checks passed"
