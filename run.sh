#!/usr/bin/env bash
# Builds and starts Tallyden against a local stand-in for the hosted service,
# with a demo account. Works from any folder; a second run reuses the build,
# the service's database and its entries.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display: Tallyden is a desktop program and needs a graphical session." >&2
  exit 1
fi

tools/setup/install
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
(cd ui && npm run build --silent)
cmake --preset release >/dev/null
# Only what runs here: the program (with its embedded page) and the
# local service's gateway; tests and benchmarks are for ./test.sh.
cmake --build --preset release -j "$(nproc)" --target tallyden tallyden-gateway

# The service's data live beside the program's own profile and survive runs.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
service_dir="$data_home/com.tallyden.desktop/local-service"
mkdir -p "$service_dir"
TALLYDEN_GATEWAY="$root/build/release/tools/localservice/tallyden-gateway" \
  tools/localservice/start "$service_dir" 54321
trap 'tools/localservice/stop "$service_dir" >/dev/null 2>&1 || true' EXIT

TALLYDEN_PUBLISHABLE_KEY=$(cat "$service_dir/publishable-key") \
  build/release/src/app/tallyden "$@"
