#!/bin/sh
# Runs the tests of the Windows build under wine: sh tests/windows/run.sh
# BUILD [JOBS]. The wine prefix lives inside the build folder, so nothing
# outside it is touched; the wine server of that prefix is started here with
# its standard streams on /dev/null (so it holds no pipe of a caller open)
# and stopped by its process id at the end, which ends every wine process
# of the prefix with it. Standard input is /dev/null throughout: CI has
# none.
set -eu
build=$(cd "$1" && pwd)
jobs=${2:-2}

WINEPREFIX="$build/wineprefix"
WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and a fresh machine has none to
# offer.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"

wineserver -f -p </dev/null >/dev/null 2>&1 &
server=$!
# SIGINT, as wineserver -k sends it: the server ends every wine process of
# the prefix (the services wineboot started) before it exits itself.
stop_server() {
    kill -INT "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
trap 'exit 1' INT TERM

wineboot -i </dev/null >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j "$jobs" </dev/null
