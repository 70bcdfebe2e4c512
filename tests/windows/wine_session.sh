#!/usr/bin/env bash
# start <prefix>: makes the Wine prefix when it is new and keeps one wineserver running for it
# until `stop <prefix>`, so each test program starts in a fraction of a second.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server already kept for this prefix (an earlier run that was cut short) is used as it is.
    wineserver -p 2>/dev/null || true
    # The first start of a prefix sets it up; later ones only wait for the server.
    wineboot --init </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    ;;
  *)
    echo "usage: wine_session.sh start|stop <prefix>" >&2
    exit 2
    ;;
esac
