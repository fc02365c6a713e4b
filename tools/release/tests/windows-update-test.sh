#!/usr/bin/env bash
# Self-update on Windows, end to end under Wine: version N, installed by its
# setup program, finds N+1's setup in the local service's releases bucket,
# checks its minisign signature against the key built into it, starts it with
# the updater's switches and ends; the setup replaces the program and starts
# N+1. Run inside tools/testenv/with-local-service (with
# TALLYDEN_TEST_SERVICE_HTTPS=1: the updater accepts HTTPS only) and
# tools/testenv/with-wine-desktop:
#
#   windows-update-test.sh BUILD_DIR PROBE
#
# N and N+1 are test builds of this tree with a throwaway update key, made in
# BUILD_DIR/update-test (one build folder and one key pair kept between runs,
# so that later runs rebuild only what the version changes); N is the
# project's version, N+1 the next patch version. Both setups come from
# tools/release/make-release --target windows --skip-build.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: windows-update-test.sh BUILD_DIR PROBE" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
probe_exe=$2
[ -n "${WINE:-}" ] && [ -n "${WINEPREFIX:-}" ] || {
  echo "windows-update-test: run inside tools/testenv/with-wine-desktop" >&2
  exit 2
}
[ -n "${TALLYDEN_TEST_SERVICE_HTTPS_URL:-}" ] || {
  echo "windows-update-test: run inside tools/testenv/with-local-service with TALLYDEN_TEST_SERVICE_HTTPS=1" >&2
  exit 2
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
# shellcheck source=tools/release/tests/windows-test-lib.sh
. "$here/windows-test-lib.sh"

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fatal() {
  printf 'FAIL: %s\n' "$*" >&2
  if [ -s "$tmp/program.log" ]; then
    echo "--- program output" >&2
    tr -d '\r' <"$tmp/program.log" | tail -n 30 >&2
  fi
  local gateway_log="${TALLYDEN_TEST_SERVICE_STORAGE%/storage}/gateway.log"
  if [ -s "$gateway_log" ]; then
    echo "--- local service (last lines)" >&2
    tail -n 15 "$gateway_log" >&2
  fi
  exit 1
}

state="$build_dir/update-test"
nested="$state/build"
mkdir -p "$state"
if [ ! -s "$state/key.sec" ] || [ ! -s "$state/key.pub" ]; then
  minisign -G -W -f -p "$state/key.pub" -s "$state/key.sec" >/dev/null || fatal "minisign -G failed"
fi
key_b64=$(base64 -w0 "$state/key.pub")

# Wine's certificate check matches the host name against the certificate's
# DNS names only, so the test CA's certificate is reached as localhost.
service_url=${TALLYDEN_TEST_SERVICE_HTTPS_URL/127.0.0.1/localhost}

project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[[ $project_version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fatal "cannot read the version of $build_dir"
old_version=$project_version
new_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

# Builds the program as version $1 in the nested folder and makes its setup
# and manifest in $2 with make-release.
make_setup() {
  local version=$1 out=$2
  (cd "$root" && cmake --preset windows -B "$nested" "-DTALLYDEN_UPDATE_PUBLIC_KEY=$key_b64" \
    "-DTALLYDEN_VERSION_OVERRIDE=$version") >"$tmp/build-$version.log" 2>&1 &&
    cmake --build "$nested" -j2 --target tallyden >>"$tmp/build-$version.log" 2>&1 || {
    tail -n 30 "$tmp/build-$version.log" >&2
    fatal "building version $version failed"
  }
  "$root/tools/release/make-release" --target windows --skip-build --build-dir "$nested" \
    --minisign-key "$state/key.sec" --minisign-pubkey "$state/key.pub" \
    --download-base-url "$service_url/storage/v1/object/public/releases" \
    --notes "Test update to $version" --out "$out" >"$tmp/release-$version.log" 2>&1 || {
    cat "$tmp/release-$version.log" >&2
    fatal "make-release for version $version failed"
  }
}

make_setup "$new_version" "$tmp/new"
make_setup "$old_version" "$tmp/old"
releases="$TALLYDEN_TEST_SERVICE_STORAGE/releases"
mkdir -p "$releases"
cp "$tmp/new/Tallyden_${new_version}_x64-setup.exe" "$tmp/new/latest-windows.json" \
  "$tmp/new/latest-windows.json.minisig" "$releases/"

# WinHTTP in this prefix trusts the local service's test CA.
[ "$(probe trust-root "Z:$TALLYDEN_TEST_SERVICE_CA")" = trusted ] ||
  fatal "could not trust the local service's CA in the Wine prefix"

local_appdata=$(windows_folder LOCALAPPDATA)
install_dir="$local_appdata/Programs/Tallyden"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyden'

"$WINE" "$tmp/old/Tallyden_${old_version}_x64-setup.exe" /S >"$tmp/setup.log" 2>&1 ||
  fatal "the silent setup of $old_version failed"
probe version "$install_dir/tallyden.exe" | grep -qx "ProductVersion=$old_version" ||
  fatal "version $old_version is not installed: $(probe version "$install_dir/tallyden.exe")"

# The program, the setup it starts and the program that starts all share
# this environment.
export TALLYDEN_SERVICE_URL=$service_url
export TALLYDEN_PUBLISHABLE_KEY=$TALLYDEN_TEST_SERVICE_KEY
export TALLYDEN_TEST_WITHOUT_WEBVIEW=1
"$WINE" "$install_dir/tallyden.exe" >"$tmp/program.log" 2>&1 &
pid=$!
wait_probe 60 '^present$' tray || fatal "version $old_version showed no tray icon"

# The check runs 5 s after the start; download, verification and the
# setup's start follow, and the old program ends with 0.
end=$((SECONDS + 90))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.3; done
kill -0 "$pid" 2>/dev/null && fatal "version $old_version did not end for the update within 90 s"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fatal "version $old_version ended with $status, not 0"

# The setup (passive) replaces the program, then starts it. Under Wine on a
# busy machine (the test command runs clang-tidy beside these tests) the
# setup alone has taken more than 180 s; alone it takes well under a minute.
installed=""
end=$((SECONDS + 300))
while [ "$SECONDS" -lt "$end" ]; do
  installed=$(probe version "$install_dir/tallyden.exe" | sed -n 's/^ProductVersion=//p')
  [ "$installed" = "$new_version" ] && break
  sleep 0.5
done
[ "$installed" = "$new_version" ] || fatal "the installed program is version '$installed', not $new_version"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$new_version" ] ||
  fatal "the uninstall entry names version $(reg_value "$uninstall_key" DisplayVersion)"
wait_probe 60 '^present$' tray || fatal "the setup did not start version $new_version"
# The running copy is the installed one: its tray window's process image.
running=$(probe tray-program | tr '\\' '/')
[[ ${running,,} == */programs/tallyden/tallyden.exe ]] || fatal "the running program is $running"
echo "windows-update-test: $old_version updated itself to $new_version"
