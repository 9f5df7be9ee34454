#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command as assistive technology meets the desktop program: on a screen of its own
# (Xvfb with a window manager), with a session bus and the accessibility bus, Qt's bridge on.
# Usage: session.sh [--size WxH] [--scale N] COMMAND...
set -euo pipefail
size=1280x800
scale=1
while [ $# -gt 0 ]; do
    case "$1" in
    --size) size=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) break ;;
    esac
done
for tool in Xvfb openbox dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
        echo "session.sh: $tool is missing (scripts/deps.sh installs it)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
cleanup() {
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and tells its number, so runs side by side never meet.
mkfifo "$work/display"
Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp -noreset 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r number <"$work/display"
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR="$scale"
export NO_AT_BRIDGE=0
export LUMEN_ATSPI_WORK="$work"

# Inside the session bus: the window manager, the accessibility bus, then the command.
exec 5>&-
dbus-run-session -- bash -c '
    openbox >"$LUMEN_ATSPI_WORK/openbox.log" 2>&1 &
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$LUMEN_ATSPI_WORK/atspi.log" 2>&1 &
    "$@"
    status=$?
    kill %1 %2 2>/dev/null
    exit $status
' session "$@"
