# A headless KDE Plasma compositor for the KDE tests: kwin_wayland with a virtual output (it hosts
# Plasma's shortcut daemon, kglobalaccel), its own session bus, and xdg-desktop-portal with only
# KDE's backend (which needs qtwayland5: without it the portal silently falls back to others), so
# Murmo asks KDE Plasma's GlobalShortcuts portal for its shortcuts as a Plasma user's Murmo does.
# kwin_wayland carries a file capability a container refuses to run, so a copy without it runs. As
# the Wayland rig, it runs as the rig's user when the suite runs as root. Exports
#   MURMO_TEST_KDE_SOCKET     the compositor's socket (absolute path, usable as WAYLAND_DISPLAY)
#   MURMO_TEST_KDE_RUNTIME    the rig's XDG_RUNTIME_DIR
#   MURMO_TEST_KDE_HOME       the rig's HOME
#   MURMO_TEST_KDE_BUS        the rig's session bus
#   MURMO_TEST_KDE_USER       the user that runs the rig's programs (empty: the suite's own)
#   MURMO_TEST_KDE_PROBLEM    set instead when kwin_wayland is there but did not start
# Without kwin_wayland, or when the run selects no KDE test (MURMO_TEST_KDE_ALWAYS=1 starts it for
# any run), the KDE tests skip.

murmo_kde_start() {
  command -v kwin_wayland >/dev/null 2>&1 || { echo "testenv: kwin_wayland is not installed; KDE tests will skip" >&2; return 0; }
  local selected
  selected=$(cd "$build" 2>/dev/null && ctest -N "$@" 2>/dev/null)
  [ -n "${MURMO_TEST_KDE_ALWAYS:-}" ] || [[ $selected == *KdeEndToEndTest.* ]] || return 0
  local user="" as=()
  if [ "$(id -u)" -eq 0 ]; then
    user=${MURMO_TEST_WAYLAND_USER:-${MURMO_TEST_GNOME_USER:-}}
    if [ -z "$user" ]; then
      user=murmo-rig
      murmo_rig_user "$user" || { echo "testenv: cannot create the user $user; KDE tests will skip" >&2; return 0; }
    fi
    as=(setpriv --reuid="$user" --regid="$user" --init-groups --)
    chmod 711 "$MURMO_TEST_TMP"
  fi
  local dir=$MURMO_TEST_TMP/kde
  mkdir -p "$dir/runtime" "$dir/home" "$dir/portals"
  [ -f /usr/share/xdg-desktop-portal/portals/kde.portal ] && cp /usr/share/xdg-desktop-portal/portals/kde.portal "$dir/portals/"
  # A plain copy carries no file capability.
  cp "$(command -v kwin_wayland)" "$dir/kwin_wayland"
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
  [ -n "$user" ] && chown -R "$user:" "$dir"
  chmod 700 "$dir/runtime"
  # What runs as the rig's user starts in its home: the suite may run from a folder that user
  # cannot enter (a clone under /root, or under a folder made by mktemp -d).
  local base_env=(env -i -C "$dir/home" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    MURMO_TEST_TMP="$MURMO_TEST_TMP" XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 XDG_DESKTOP_PORTAL_DIR="$dir/portals")
  local bus_file=$dir/bus.address
  "${as[@]}" "${base_env[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=1 \
    >"$bus_file" 2>/dev/null &
  cleanups+=("kill $!")
  for _ in $(seq 1 200); do [ -s "$bus_file" ] && break; sleep 0.05; done
  local bus
  bus=$(head -n1 "$bus_file")
  [ -n "$bus" ] || { echo "testenv: the KDE rig's session bus did not start; KDE tests will skip" >&2; return 0; }
  local rig_env=("${base_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus")

  "${as[@]}" "${rig_env[@]}" "$dir/kwin_wayland" --virtual --width 1280 --height 800 --no-lockscreen --socket wayland-0 \
    >"$dir/kwin.log" 2>&1 &
  local kwin_pid=$!
  cleanups+=("kill $kwin_pid")
  # Ready once the compositor serves its socket and its shortcut daemon is on the bus.
  local ready=""
  for _ in $(seq 1 1200); do
    if [ -S "$dir/runtime/wayland-0" ] &&
      "${as[@]}" "${rig_env[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kde.kglobalaccel 2>/dev/null | grep -q 'boolean true'; then
      ready=1
      break
    fi
    kill -0 "$kwin_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    export MURMO_TEST_KDE_PROBLEM="kwin_wayland did not start: $(tail -n 5 "$dir/kwin.log" 2>/dev/null | tr '\n' ' ')"
    echo "testenv: $MURMO_TEST_KDE_PROBLEM" >&2
    return 0
  fi
  export MURMO_TEST_KDE_SOCKET=$dir/runtime/wayland-0 MURMO_TEST_KDE_RUNTIME=$dir/runtime MURMO_TEST_KDE_BUS=$bus \
    MURMO_TEST_KDE_USER=$user MURMO_TEST_KDE_HOME=$dir/home
}

murmo_kde_start "$@"
