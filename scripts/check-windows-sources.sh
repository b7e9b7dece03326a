#!/usr/bin/env bash
# The Windows platform files are never built on this machine. This compiles each of them with
# MinGW against the Qt headers here (warnings are errors), and checks that it defines the same
# functions as its Unix counterpart, so that a Windows build would find every one of them.
# Not a Windows build: nothing is linked or run.  Usage: scripts/check-windows-sources.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mingw=x86_64-w64-mingw32-g++-posix
command -v "$mingw" >/dev/null || { echo "$mingw is missing (scripts/install-deps.sh)"; exit 1; }
qt=$(pkg-config --variable=includedir Qt6Core)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The functions of the class or namespace $3 that an object file defines, with their
# parameters; helpers of the file's own are left out.
defined() {
    "$1" -C --defined-only "$2" | grep -o ' [TW] .*' | cut -c4- | grep "^$3::" \
        | grep -v -e '(anonymous namespace)' -e '\[clone' | sort -u
}

status=0
for win in updater/core/*_win.cpp tools/*/*_win.cpp; do
    unix=${win%_win.cpp}_unix.cpp
    name=$(basename "${win%_win.cpp}")
    flags=(-std=c++17 -c -Wall -Wextra -Werror -isystem "$qt" -isystem "$qt/QtCore"
           -isystem "$qt/QtNetwork" -I"$(dirname "$win")" -Iupdater/core)
    if ! "$mingw" "${flags[@]}" -DUNICODE -D_UNICODE "$win" -o "$work/win.o"; then
        echo "FAIL: $win does not compile for Windows"
        status=1
        continue
    fi
    g++ "${flags[@]}" -fPIC "$unix" -o "$work/unix.o"
    if ! diff <(defined nm "$work/unix.o" "$name") \
        <(defined x86_64-w64-mingw32-nm "$work/win.o" "$name") \
        > "$work/diff"; then
        echo "FAIL: $win and $unix define different functions (< Unix only, > Windows only):"
        cat "$work/diff"
        status=1
    else
        echo "ok: $win ($(defined nm "$work/unix.o" "$name" | wc -l) functions, as $unix)"
    fi
done
exit $status
