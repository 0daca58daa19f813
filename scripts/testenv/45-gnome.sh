# A headless GNOME desktop for the GNOME tests: gnome-shell (mutter) with a virtual monitor and no
# Xwayland, its own session bus, accessibility bus and system bus, and xdg-desktop-portal with only
# GNOME's backends, so Murmo meets GNOME's RemoteDesktop consent dialog, its keyboard layout and its
# clipboard as a GNOME user does. As the Wayland rig, it runs as the rig's user when the suite runs
# as root. Exports
#   MURMO_TEST_GNOME_SOCKET   the compositor's socket (absolute path, usable as WAYLAND_DISPLAY)
#   MURMO_TEST_GNOME_RUNTIME  the rig's XDG_RUNTIME_DIR
#   MURMO_TEST_GNOME_HOME     the rig's HOME
#   MURMO_TEST_GNOME_BUS      the rig's session bus (its accessibility bus is on)
#   MURMO_TEST_GNOME_SYSTEM_BUS  the rig's system bus
#   MURMO_TEST_GNOME_USER     the user that runs the rig's programs (empty: the suite's own)
#   MURMO_TEST_GNOME_PROBLEM  set instead when gnome-shell is there but did not start
# Without gnome-shell, or when the run selects no GNOME test (MURMO_TEST_GNOME_ALWAYS=1 starts it for
# any run), the GNOME tests skip.

murmo_gnome_start() {
  command -v gnome-shell >/dev/null 2>&1 || { echo "testenv: gnome-shell is not installed; GNOME tests will skip" >&2; return 0; }
  # GNOME takes seconds of the machine to start: only a run that selects a GNOME test pays them.
  local selected
  selected=$(cd "$build" 2>/dev/null && ctest -N "$@" 2>/dev/null)
  [ -n "${MURMO_TEST_GNOME_ALWAYS:-}" ] || [[ $selected == *GnomeEndToEndTest.* ]] || return 0
  local user="" as=()
  if [ "$(id -u)" -eq 0 ]; then
    user=${MURMO_TEST_WAYLAND_USER:-}
    if [ -z "$user" ]; then
      user=murmo-rig
      murmo_rig_user "$user" || { echo "testenv: cannot create the user $user; GNOME tests will skip" >&2; return 0; }
    fi
    as=(setpriv --reuid="$user" --regid="$user" --init-groups --)
    chmod 711 "$MURMO_TEST_TMP"
    [ -d "$MURMO_TEST_TMP/pulse" ] && chmod 711 "$MURMO_TEST_TMP/pulse"
  fi
  local dir=$MURMO_TEST_TMP/gnome
  mkdir -p "$dir/runtime" "$dir/home" "$dir/portals"
  # Only GNOME's portal backends: another desktop's installed beside them must not answer here.
  local portal
  for portal in gnome gnome-shell gtk; do
    [ -f "/usr/share/xdg-desktop-portal/portals/$portal.portal" ] && cp "/usr/share/xdg-desktop-portal/portals/$portal.portal" "$dir/portals/"
  done
  local bus_policy='<policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>'
  cat >"$dir/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  $bus_policy
</busconfig>
BUS
  # GNOME's shell asks the system bus for accounts, power and the session; a private one without
  # those services lets it start as it does without them.
  cat >"$dir/system-bus.conf" <<BUS
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  $bus_policy
</busconfig>
BUS
  [ -n "$user" ] && chown -R "$user:" "$dir"
  chmod 700 "$dir/runtime"
  local system_bus=unix:path=$dir/system_bus
  # Everything the session bus starts (the portals, dconf, the shell's helpers) finds the desktop
  # through this environment: mutter's own announcement of its display goes to a session manager
  # the rig has not.
  # What runs as the rig's user starts in its home: the suite may run from a folder that user
  # cannot enter (a clone under /root, or under a folder made by mktemp -d).
  local base_env=(env -i -C "$dir/home" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    MURMO_TEST_TMP="$MURMO_TEST_TMP" DBUS_SYSTEM_BUS_ADDRESS="$system_bus" XDG_CURRENT_DESKTOP=GNOME
    XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome WAYLAND_DISPLAY=wayland-0 XDG_DESKTOP_PORTAL_DIR="$dir/portals")

  "${as[@]}" "${base_env[@]}" dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
  cleanups+=("kill $!")
  local bus_file=$dir/bus.address
  "${as[@]}" "${base_env[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=1 \
    >"$bus_file" 2>/dev/null &
  cleanups+=("kill $!")
  for _ in $(seq 1 200); do [ -s "$bus_file" ] && [ -S "$dir/system_bus" ] && break; sleep 0.05; done
  local bus
  bus=$(head -n1 "$bus_file")
  [ -n "$bus" ] || { echo "testenv: the GNOME rig's session bus did not start; GNOME tests will skip" >&2; return 0; }
  local rig_env=("${base_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus")

  if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    "${as[@]}" "${rig_env[@]}" /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    cleanups+=("kill $!")
    for _ in $(seq 1 200); do
      "${as[@]}" "${rig_env[@]}" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
        >/dev/null 2>&1 && break
      sleep 0.05
    done
  fi

  "${as[@]}" "${rig_env[@]}" gnome-shell --headless --virtual-monitor 1280x800 --wayland --no-x11 \
    --wayland-display=wayland-0 >"$dir/gnome-shell.log" 2>&1 &
  local shell_pid=$!
  # SIGTERM makes this gnome-shell crash on its way out; nothing of it needs to be saved.
  cleanups+=("kill -KILL $shell_pid")
  # Ready once the shell has finished starting and left the overview it starts in (as a user
  # does with Escape): in the overview no window gets the keyboard.
  local ready=""
  for _ in $(seq 1 1200); do
    if grep -q 'GNOME Shell started' "$dir/gnome-shell.log" 2>/dev/null; then
      "${as[@]}" "${rig_env[@]}" dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
        org.freedesktop.DBus.Properties.Set string:org.gnome.Shell string:OverviewActive variant:boolean:false \
        >/dev/null 2>&1
      if "${as[@]}" "${rig_env[@]}" dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
        org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:OverviewActive 2>/dev/null |
        grep -q 'boolean false'; then
        ready=1
        break
      fi
    fi
    kill -0 "$shell_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    # Installed but not running is a fault of the rig's, which the GNOME tests report as a failure.
    export MURMO_TEST_GNOME_PROBLEM="gnome-shell did not start: $(tail -n 5 "$dir/gnome-shell.log" 2>/dev/null | tr '\n' ' ')"
    echo "testenv: $MURMO_TEST_GNOME_PROBLEM" >&2
    return 0
  fi
  export MURMO_TEST_GNOME_SOCKET=$dir/runtime/wayland-0 MURMO_TEST_GNOME_RUNTIME=$dir/runtime MURMO_TEST_GNOME_BUS=$bus \
    MURMO_TEST_GNOME_SYSTEM_BUS=$system_bus MURMO_TEST_GNOME_USER=$user MURMO_TEST_GNOME_HOME=$dir/home
}

murmo_gnome_start "$@"
