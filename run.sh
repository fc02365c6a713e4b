#!/usr/bin/env bash
# Builds and starts Tallyden. Works from any folder.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
cd "$root"
tools/setup/install
if [ ! -f src/app/CMakeLists.txt ]; then
  echo "run.sh: the desktop program is not part of this tree yet; only the test command works so far." >&2
  exit 2
fi
(cd ui && npm run build --silent)
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/src/app/tallyden "$@"
