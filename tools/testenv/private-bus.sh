# Sourced by the test environments: starts a D-Bus session bus of their own
# that can start the desktop's usual services on demand, except a keyring:
# gnome-keyring is installed for the keyring tests, and a test that did not
# ask for it must not meet one (it would prompt to create a keyring).
#
#   . tools/testenv/private-bus.sh
#   start_private_bus "$workdir"     # exports DBUS_SESSION_BUS_ADDRESS; sets private_bus_pid
#   kill "$private_bus_pid"

start_private_bus() {
  local dir=$1/dbus f name
  mkdir -p "$dir/services"
  for f in /usr/share/dbus-1/services/*.service; do
    [ -e "$f" ] || continue
    name=$(sed -n 's/^Name=//p' "$f" | head -1)
    case $name in
      org.freedesktop.secrets | org.gnome.keyring* | org.freedesktop.impl.portal.Secret) continue ;;
    esac
    ln -s "$f" "$dir/services/"
  done
  cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local out
  out=$(dbus-daemon --config-file="$dir/session.conf" --fork --print-address=1 --print-pid=1) || return 1
  DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$out" | sed -n 1p)
  private_bus_pid=$(printf '%s\n' "$out" | sed -n 2p)
  export DBUS_SESSION_BUS_ADDRESS
}
