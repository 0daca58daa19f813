# A private PulseAudio daemon for the capture tests: no sound card needed. A null sink swallows
# what is played, and a virtual microphone (a remapped source on the sink's monitor) hears it,
# so tests play speech into the sink and capture it from the microphone.
# Exports PULSE_SERVER (so libpulse, pactl and paplay reach this daemon and nothing else),
# MURMO_TEST_PULSE_SINK and MURMO_TEST_PULSE_SOURCE. Without pulseaudio the tests skip.

murmo_pulse_start() {
  command -v pulseaudio >/dev/null 2>&1 || { echo "testenv: pulseaudio not installed; capture integration tests will skip" >&2; return 0; }
  local dir=$MURMO_TEST_TMP/pulse
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=murmo_null rate=48000 sink_properties=device.description=Murmo-Test-Speaker
load-module module-remap-source source_name=murmo_mic master=murmo_null.monitor channels=1 channel_map=mono remix=yes source_properties=device.description=Murmo-Virtual-Microphone
set-default-sink murmo_null
set-default-source murmo_mic
PA
  printf 'autospawn = no\n' >"$dir/client.conf"

  # If the suite is killed before its cleanups run, the daemon and its listener go with it
  # instead of lingering (setpriv comes with util-linux).
  local tied=()
  command -v setpriv >/dev/null 2>&1 && tied=(setpriv --pdeathsig KILL)

  # Runs as root on CI; the daemon warns about that and carries on in per-user mode.
  PULSE_RUNTIME_PATH=$dir/runtime PULSE_STATE_PATH=$dir/state \
    "${tied[@]}" pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --disallow-module-loading=no --log-target="file:$dir/daemon.log" >/dev/null 2>&1 &
  local pid=$!
  cleanups+=("kill $pid; wait $pid")

  export PULSE_CLIENTCONFIG=$dir/client.conf PULSE_SERVER=unix:$dir/native
  # A loaded CI machine can take seconds to start the daemon: wait for it to answer (or die),
  # not for a fixed time.
  local deadline=$((SECONDS + 60))
  until pactl info >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || break
    ((SECONDS < deadline)) || break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "testenv: the PulseAudio test daemon did not start (see $dir/daemon.log); capture integration tests will skip" >&2
    unset PULSE_SERVER
    return 0
  fi
  # An idle null sink renders in blocks of up to two seconds, so a microphone on its monitor
  # would deliver its first audio up to two seconds late: nothing a real microphone does. A
  # quiet low-latency listener keeps the sink ticking like a sound card.
  # It records at 1 kHz 8-bit so its file stays small; the first bytes in it show the sink has
  # left its long first block.
  "${tied[@]}" pacat --record -d murmo_null.monitor --latency-msec=10 --rate=1000 --channels=1 --format=u8 --raw \
    >"$dir/keeper.raw" 2>/dev/null &
  local keeper=$!
  cleanups+=("kill $keeper")
  deadline=$((SECONDS + 60))
  until [ -s "$dir/keeper.raw" ]; do
    if ! kill -0 "$keeper" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "testenv: the PulseAudio test sink did not start rendering (see $dir/daemon.log); capture integration tests will skip" >&2
      return 0
    fi
    sleep 0.1
  done
  export MURMO_TEST_PULSE_SINK=murmo_null MURMO_TEST_PULSE_SOURCE=murmo_mic
}

murmo_pulse_start
