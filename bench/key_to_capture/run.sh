#!/usr/bin/env bash
# Runs murmo-key-to-capture-bench with Xvfb, the accessibility bus and the PulseAudio test daemon,
# the services the test suite starts. Usage: bench/key_to_capture/run.sh [build dir] [presses]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
exec "$root/bench/with-test-services" "20-xvfb 25-atspi 30-pulseaudio" \
  "$build/bench/key_to_capture/murmo-key-to-capture-bench" "${@:2}"
