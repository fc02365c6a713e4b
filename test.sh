#!/usr/bin/env bash
# Runs every check of Tallyden: installs what is missing, checks formatting,
# runs the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the integration and GUI tests on a normal build, the page's tests, and
# clang-tidy. Works from any folder; exits non-zero on the first failure.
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

step "unit tests (asan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target unit_tests
ctest --preset asan -L unit -j "$jobs" --no-tests=ignore

step "unit tests (release, optimised as shipped)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target unit_tests
ctest --preset release -L unit -j "$jobs" --no-tests=ignore

step "integration and GUI tests (debug)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
# clang-tidy only reads the sources, so it runs beside the slower tests.
tidy_log=$(mktemp)
tools/lint/tidy build/debug >"$tidy_log" 2>&1 &
tidy_pid=$!
trap 'kill "$tidy_pid" 2>/dev/null || true; rm -f "$tidy_log"' EXIT
ctest --preset debug -L integration -j "$jobs" --no-tests=ignore
if [ -x tools/testenv/with-desktop ]; then
  tools/testenv/with-desktop ctest --preset debug -L gui --no-tests=ignore
fi

if [ -f ui/package.json ]; then
  step "page tests"
  (cd ui && npm test --silent)
fi

step "clang-tidy"
if ! wait "$tidy_pid"; then
  cat "$tidy_log"
  echo "test.sh: clang-tidy found problems" >&2
  exit 1
fi
cat "$tidy_log"

echo
echo "test.sh: all checks passed"
