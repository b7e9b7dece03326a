#!/usr/bin/env bash
# Runs every test program of a Windows build (scripts/build-windows.sh) under Wine, one after the
# other, and prints each suite's passed/total and the time it took.
# Usage: scripts/test-windows.sh [build folder, default build-win] [suite name ...]
# Each suite's full output is in <build folder>/wine-logs/. Wine's prefix is made in the build
# folder on the first run.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-win}")
shift || true
prefix=$build/sdk/mivo-win-sdk
[ -d "$prefix" ] || { echo "no SDK unpacked in $build (run scripts/build-windows.sh first)"; exit 1; }
# Debian's wine64 keeps its programs here; the "wine" command comes with another package.
export PATH=/usr/lib/wine:$PATH
command -v wine64 >/dev/null || { echo "wine64 is missing (scripts/build-windows.sh installs it)"; exit 1; }
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
winpath() { echo "Z:${1//\//\\}"; }
export WINEPATH="$(winpath "$prefix/bin");$(winpath "$build/gui/gui_events")"
# The program folder as it ships (build-windows.sh installs it): the launcher copies the
# libraries beside updater.exe, which the build folder lacks.
export MIVO_UPDATER_BINARY=$build/program/updater.exe
started=$(date +%s)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine64 wineboot -i >/dev/null 2>&1
    # Wine passes no QT_* variable on to a Windows program: these go into the prefix's registry.
    # Without a console QtTest would write to the debugger instead of standard error.
    wine64 reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
    wine64 reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
    wine64 reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$(winpath "$prefix/plugins")" /f \
        >/dev/null 2>&1
    # Wine's display-less driver: without it there is no desktop, and a program cannot make a
    # top-level window (the updater's hidden one hears of log-off and shut-down).
    wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
fi

suites=("$@")
[ ${#suites[@]} -gt 0 ] || mapfile -t suites < <(cd "$build/tests" && ls tst_*.exe | sed 's/\.exe$//')
mkdir -p "$build/wine-logs"
status=0
for suite in "${suites[@]}"; do
    log=$build/wine-logs/$suite.txt
    begin=$(date +%s)
    (cd "$build/tests" && timeout 900 wine64 "./$suite.exe" > "$log" 2>&1)
    code=$?
    totals=$(grep '^Totals:' "$log" | tail -n1)
    passed=$(echo "$totals" | sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\1/p')
    failed=$(echo "$totals" | sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\2/p')
    skipped=$(echo "$totals" | sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\3/p')
    if [ -z "$totals" ]; then
        echo "$suite: no result (exit code $code, see $log), $(($(date +%s) - begin)) s"
        status=1
        continue
    fi
    echo "$suite: $passed/$((passed + failed + skipped)) passed, $skipped skipped," \
        "$(($(date +%s) - begin)) s"
    [ "$failed" = 0 ] && [ "$code" = 0 ] || status=1
done
wineserver -k 2>/dev/null
echo "wine run: $(($(date +%s) - started)) s"
exit $status
