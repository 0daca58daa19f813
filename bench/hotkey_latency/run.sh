#!/usr/bin/env bash
# Runs murmo-hotkey-bench with a private Xvfb for the XInput2 figure, as the test suite starts
# one. Usage: bench/hotkey_latency/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
MURMO_TEST_TMP=$(mktemp -d /tmp/murmo-bench.XXXXXX)
export MURMO_TEST_TMP
cleanups+=("rm -rf '$MURMO_TEST_TMP'")
# shellcheck source=/dev/null
source "$root/scripts/testenv/20-xvfb.sh"
"$build/bench/hotkey_latency/murmo-hotkey-bench"
