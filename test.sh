#!/usr/bin/env bash
# Runs every check of Tallyden: installs what is missing, checks formatting,
# runs the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# each fuzz target briefly, the integration and GUI tests on a normal build,
# the page's tests, and clang-tidy. Works from any folder; exits non-zero on
# the first failure.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
cd "$root"
jobs=$(nproc)
# Let ccache share results between clones in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

step() { printf '\n=== %s\n' "$*"; }

step "setup"
tools/setup/install

step "format"
tools/lint/format --check

if [ -f ui/package.json ]; then
  step "page build"
  # Built before CMake configures, so that the program embeds the real page.
  (cd ui && npm run build --silent)
fi

# The Windows build and its tests under Wine run beside the Linux legs: they
# share nothing but the machine, and mostly wait on the compiler and on Wine.
step "Windows build and tests under Wine (beside the Linux legs; log at the end)"
windows_log=$(mktemp)
(
  set -e
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  tools/testenv/with-wine ctest --preset windows -L unit -j "$jobs" --no-tests=ignore
) >"$windows_log" 2>&1 &
windows_pid=$!
trap 'kill "$windows_pid" 2>/dev/null || true; rm -f "$windows_log"' EXIT

step "unit tests (asan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target unit_tests
ctest --preset asan -L unit -j "$jobs" --no-tests=ignore

step "unit tests (release, optimised as shipped)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target unit_tests
ctest --preset release -L unit -j "$jobs" --no-tests=ignore

# Each fuzz target runs briefly over its corpus (tools/fuzz/run; longer runs
# with FUZZ_SECONDS), beside the integration and GUI tests, which mostly wait.
step "fuzz targets, briefly (beside the integration and GUI tests; log at the end)"
fuzz_log=$(mktemp)
FUZZ_SECONDS=${FUZZ_SECONDS:-8} tools/fuzz/run >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill "$fuzz_pid" "$windows_pid" 2>/dev/null || true; rm -f "$windows_log" "$fuzz_log"' EXIT

step "integration and GUI tests (debug)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
# clang-tidy only reads the sources, so it runs beside the slower tests.
tidy_log=$(mktemp)
tools/lint/tidy build/debug build/windows >"$tidy_log" 2>&1 &
tidy_pid=$!
trap 'kill "$tidy_pid" "$windows_pid" "$fuzz_pid" 2>/dev/null || true; rm -f "$tidy_log" "$windows_log" "$fuzz_log"' EXIT
ctest --preset debug -L integration -j "$jobs" --no-tests=ignore
if [ -x tools/testenv/with-desktop ]; then
  tools/testenv/with-desktop ctest --preset debug -L gui --no-tests=ignore
fi

step "fuzz targets"
if ! wait "$fuzz_pid"; then
  cat "$fuzz_log"
  echo "test.sh: a fuzz target crashed (its reproducer is named above)" >&2
  exit 1
fi
cat "$fuzz_log"

if [ -f ui/package.json ]; then
  step "page tests"
  (cd ui && npm test --silent)
fi

step "Windows build and unit tests under Wine"
if ! wait "$windows_pid"; then
  cat "$windows_log"
  echo "test.sh: the Windows build or its tests failed" >&2
  exit 1
fi
tail -n 25 "$windows_log"
if ! grep -q '^TALLYDEN_WEBVIEW2_LOADER_DLL:FILEPATH=.' build/windows/CMakeCache.txt; then
  echo "test.sh: the Windows web view was left out: the WebView2 SDK is not restored (tools/webview2/restore)"
fi

step "Windows integration and GUI tests under Wine"
# The local service's gateway is the Linux debug build's.
TALLYDEN_GATEWAY=$root/build/debug/tools/localservice/tallyden-gateway \
  tools/testenv/with-wine ctest --preset windows -L integration --no-tests=ignore
# Each GUI test makes its own X display, Wine prefix and Wine desktop with a taskbar;
# the update test serves its releases from a local service.
TALLYDEN_GATEWAY=$root/build/debug/tools/localservice/tallyden-gateway \
  ctest --preset windows -L gui --no-tests=ignore

step "clang-tidy"
if ! wait "$tidy_pid"; then
  cat "$tidy_log"
  echo "test.sh: clang-tidy found problems" >&2
  exit 1
fi
cat "$tidy_log"

echo
echo "test.sh: all checks passed"
