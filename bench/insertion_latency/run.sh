#!/usr/bin/env bash
# Runs murmo-insertion-bench inside a private session bus with Xvfb and the accessibility bus,
# the same services the test suite starts. Usage: bench/insertion_latency/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
if [ -z "${MURMO_INSERTION_BENCH_INNER:-}" ]; then
  MURMO_INSERTION_BENCH_INNER=1 exec dbus-run-session -- "$0" "$build"
fi
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
MURMO_TEST_TMP=$(mktemp -d /tmp/murmo-bench.XXXXXX)
export MURMO_TEST_TMP
cleanups+=("rm -rf '$MURMO_TEST_TMP'")
export XDG_RUNTIME_DIR=$MURMO_TEST_TMP/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# shellcheck source=/dev/null
source "$root/scripts/testenv/20-xvfb.sh"
# shellcheck source=/dev/null
source "$root/scripts/testenv/25-atspi.sh"
"$build/bench/insertion_latency/murmo-insertion-bench"
