# A headless Wayland desktop for the Wayland tests: sway (wlroots) with no screen, no input
# devices and the software renderer, its own session bus and accessibility bus. Sway refuses to
# run as root, so when the suite runs as root (CI) the rig runs sway and every client the tests
# start in it as an unprivileged system user, murmo-rig, which is there only while a run needs it
# (murmo_rig_user below). Exports
#   MURMO_TEST_WAYLAND_SOCKET   the compositor's socket (absolute path, usable as WAYLAND_DISPLAY)
#   MURMO_TEST_WAYLAND_RUNTIME  the rig's XDG_RUNTIME_DIR
#   MURMO_TEST_WAYLAND_BUS      the rig's session bus (its accessibility bus is on)
#   MURMO_TEST_WAYLAND_USER     the user that runs the rig's programs (empty: the suite's own)
# Without sway the Wayland tests skip.

# The rig's user is made by the first run that needs it and removed by the last one that used it,
# so the machine keeps no account of the suite's. Runs at the same time share it: each holds a
# shared lock on murmo-rig.using.lock for its whole run; the user is made or removed only under
# murmo-rig.create.lock, and removed only when no other run holds the shared lock. A murmo-rig
# that is not the suite's (another home or shell) is used as it is and never removed.
murmo_rig_locks=/run/lock
[ -d "$murmo_rig_locks" ] && [ -w "$murmo_rig_locks" ] || murmo_rig_locks=/tmp
murmo_rig_is_ours() {
  [ "$(getent passwd "$1" | cut -d: -f6-7)" = "/nonexistent:/usr/sbin/nologin" ]
}
murmo_rig_user() {
  local user=$1
  exec {murmo_rig_create}>"$murmo_rig_locks/murmo-rig.create.lock" {murmo_rig_using}>"$murmo_rig_locks/murmo-rig.using.lock"
  flock "$murmo_rig_create"
  flock -s "$murmo_rig_using"
  if ! id "$user" >/dev/null 2>&1 &&
    ! useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --comment "Murmo test rig (scripts/testenv/40-wayland.sh)" "$user" >/dev/null 2>&1; then
    flock -u "$murmo_rig_create"
    return 1
  fi
  flock -u "$murmo_rig_create"
  finals+=("murmo_rig_user_release $user")
}
murmo_rig_user_release() {
  flock "$murmo_rig_create"
  # Taking the shared lock exclusively works only when no other run holds it.
  if flock -xn "$murmo_rig_using" && murmo_rig_is_ours "$1"; then
    userdel "$1" >/dev/null 2>&1 || echo "testenv: could not remove the user $1" >&2
  fi
  flock -u "$murmo_rig_using"
  flock -u "$murmo_rig_create"
}

murmo_wayland_start() {
  command -v sway >/dev/null 2>&1 || { echo "testenv: sway is not installed; Wayland tests will skip" >&2; return 0; }
  local user="" as=()
  if [ "$(id -u)" -eq 0 ]; then
    user=murmo-rig
    murmo_rig_user "$user" || { echo "testenv: cannot create the user $user; Wayland tests will skip" >&2; return 0; }
    as=(setpriv --reuid="$user" --regid="$user" --init-groups --)
    # The rig's user reaches its own folder (and the suite's PulseAudio socket) through the
    # suite's temporary folder without being able to list it.
    chmod 711 "$MURMO_TEST_TMP"
    [ -d "$MURMO_TEST_TMP/pulse" ] && chmod 711 "$MURMO_TEST_TMP/pulse"
  fi
  local dir=$MURMO_TEST_TMP/wayland
  mkdir -p "$dir/runtime" "$dir/home"
  printf 'output HEADLESS-1 resolution 1280x800\nxwayland disable\n' >"$dir/sway.config"
  [ -n "$user" ] && chown -R "$user:" "$dir"
  chmod 700 "$dir/runtime"
  # What runs as the rig's user starts in its home: the suite may run from a folder that user
  # cannot enter (a clone under /root, or under a folder made by mktemp -d).
  local base_env=(env -i -C "$dir/home" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    MURMO_TEST_TMP="$MURMO_TEST_TMP")

  # The rig's session bus also lets root in (as the accessibility bus does), so the tests can
  # watch the rig's applications and stand in for its panel.
  cat >"$dir/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
  local bus_file=$dir/bus.address
  "${as[@]}" "${base_env[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=1 \
    >"$bus_file" 2>/dev/null &
  local bus_pid=$!
  cleanups+=("kill $bus_pid")
  for _ in $(seq 1 200); do [ -s "$bus_file" ] && break; sleep 0.05; done
  local bus
  bus=$(head -n1 "$bus_file")
  [ -n "$bus" ] || { echo "testenv: the Wayland rig's session bus did not start; Wayland tests will skip" >&2; return 0; }

  if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    "${as[@]}" "${base_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" /usr/libexec/at-spi-bus-launcher --launch-immediately \
      >/dev/null 2>&1 &
    cleanups+=("kill $!")
    for _ in $(seq 1 200); do
      "${as[@]}" "${base_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
        variant:boolean:true >/dev/null 2>&1 && break
      sleep 0.05
    done
  fi

  "${as[@]}" "${base_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland \
    sway -c "$dir/sway.config" >"$dir/sway.log" 2>&1 &
  local sway_pid=$!
  cleanups+=("kill $sway_pid")
  local socket=""
  for _ in $(seq 1 400); do
    socket=$(find "$dir/runtime" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n1)
    [ -n "$socket" ] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$socket" ]; then
    echo "testenv: sway did not start (see $dir/sway.log); Wayland tests will skip" >&2
    return 0
  fi
  export MURMO_TEST_WAYLAND_SOCKET=$socket MURMO_TEST_WAYLAND_RUNTIME=$dir/runtime MURMO_TEST_WAYLAND_BUS=$bus \
    MURMO_TEST_WAYLAND_USER=$user MURMO_TEST_WAYLAND_HOME=$dir/home
}

murmo_wayland_start
