#!/bin/bash
# Runs a command beside a private gnome-keyring: meant to run under dbus-run-session, so the keyring's Secret
# Service is the only one on a bus of its own. Its keyrings live in a fresh temporary home, unlocked with a throw-away
# password, and are removed afterwards. Exits 77 (skipped) when gnome-keyring-daemon or secret-tool is missing.
# Usage: dbus-run-session -- with_keyring.sh <command> [<arguments>...]
set -u
command -v gnome-keyring-daemon >/dev/null && command -v secret-tool >/dev/null || exit 77
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || { echo "with_keyring.sh: no session bus (run under dbus-run-session)" >&2; exit 2; }
scratch=$(mktemp -d /tmp/kestrane-keyring-XXXXXX) || exit 2
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# The daemon forks into the background (ended with the bus) and prints its control variables.
started=$(printf 'kestrane-test-keyring' | gnome-keyring-daemon --unlock --components=secrets) || exit 2
eval "$started"
# The daemon answers on the bus a moment after it has printed them: wait until it owns the Secret Service's name,
# so that the command never meets a bus without it (up to 30 s on a loaded machine).
for _ in $(seq 300); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
export KESTRANE_TEST_KEYRING=1
"$@"
