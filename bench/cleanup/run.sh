#!/usr/bin/env bash
# Runs murmo-cleanup-bench with the test suite's private PulseAudio daemon (a null sink), so the
# cue latency is measured on the same sound server as the tests. Usage: bench/cleanup/run.sh [build dir]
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
export XDG_RUNTIME_DIR=$MURMO_TEST_TMP/runtime HOME=$MURMO_TEST_TMP/home
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$HOME"
# shellcheck source=/dev/null
source "$root/scripts/testenv/30-pulseaudio.sh"
"$build/bench/cleanup/murmo-cleanup-bench"
