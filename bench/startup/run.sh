#!/usr/bin/env bash
# Runs murmo-startup-bench inside a private session bus with Xvfb, the accessibility bus and the
# PulseAudio test daemon, the services the test suite starts. Usage: bench/startup/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
if [ -z "${MURMO_STARTUP_BENCH_INNER:-}" ]; then
  MURMO_STARTUP_BENCH_INNER=1 exec dbus-run-session -- "$0" "$build"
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
for env in 20-xvfb 25-atspi 30-pulseaudio; do
  # shellcheck source=/dev/null
  source "$root/scripts/testenv/$env.sh"
done
"$build/bench/startup/murmo-startup-bench"
