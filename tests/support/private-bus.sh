# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by with-secret-service and with-desktop-session: a private D-Bus session bus in
# "$root/run" and an unlocked gnome-keyring secret service on it, their pids added to
# "started", and the check for a name on the bus. The caller defines `unavailable` (what to do
# with the reason a part cannot start).

start_bus() {
  command -v dbus-daemon >/dev/null || {
    unavailable "dbus-daemon is not installed (scripts/setup installs dbus-daemon)"
    return 1
  }
  # No <servicedir>: nothing is started on demand, so only the daemons below are on the bus.
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  mkfifo "$root/bus-address"
  dbus-daemon --config-file="$root/bus.conf" --nofork --nopidfile --nosyslog \
    --print-address=3 3>"$root/bus-address" 2>"$root/bus.log" &
  started+=("$!")
  local address=""
  read -r address <"$root/bus-address" || true
  rm -f "$root/bus-address"
  if [ -z "$address" ]; then
    unavailable "dbus-daemon did not start: $(tr '\n' ' ' <"$root/bus.log")"
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS="$address"
}

on_bus() { # name
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

start_keyring() {
  command -v gnome-keyring-daemon >/dev/null || {
    unavailable "gnome-keyring-daemon is not installed (scripts/setup installs gnome-keyring)"
    return 1
  }
  command -v dbus-send >/dev/null || {
    unavailable "dbus-send is not installed (scripts/setup installs dbus-bin)"
    return 1
  }
  # The login keyring, made and unlocked with this password, is the default collection, so
  # nothing ever asks for a password in a prompt.
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    <<<"quilvane-test-keyring" >"$root/keyring.log" 2>&1 &
  local keyring=$!
  started+=("$keyring")
  # It claims its name on the bus a moment after it starts; one that dies is not waited for.
  local tries=600
  until on_bus org.freedesktop.secrets; do
    if ! kill -0 "$keyring" 2>/dev/null || [ $((tries -= 1)) -eq 0 ]; then
      unavailable "gnome-keyring-daemon did not come up on the bus:" \
        "$(tr '\n' ' ' <"$root/keyring.log")"
      return 1
    fi
    sleep 0.05
  done
}
