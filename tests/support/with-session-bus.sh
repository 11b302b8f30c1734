#!/bin/sh
# with-session-bus.sh SERVICE_DIR COMMAND [ARGS...]
# Runs COMMAND inside a D-Bus session bus of its own whose only activatable services are
# the .service files of SERVICE_DIR: a service the machine installs (a file manager
# answering org.freedesktop.FileManager1, a previewer, a keyring) is never started in
# place of the suite's own, and none of the user's session configuration is read. The
# bus listens on a socket in a scratch folder of its own.
set -eu
services=${1:?usage: with-session-bus.sh SERVICE_DIR COMMAND [ARGS...]}
shift
[ -d "$services" ] || { echo "with-session-bus: $services: no such folder" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovk-bus.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT INT TERM

xml() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$(xml "$scratch")</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$(xml "$(cd "$services" && pwd)")</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- The limits of the standard session bus (without them the bus starts with those
       of a system bus, and warns that it may not raise its descriptor limit). -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF

status=0
dbus-run-session --config-file="$scratch/session.conf" -- "$@" || status=$?
exit "$status"
