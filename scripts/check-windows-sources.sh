#!/usr/bin/env bash
# The Windows platform files are never built on this machine. This compiles each of them with
# MinGW against the Qt headers here (warnings are errors), and checks that it defines the same
# functions as its Unix counterpart, so that a Windows build would find every one of them.
# Not a Windows build: nothing is linked or run.
# It also checks the list of files that the launcher copies on Windows, which CMake generates
# from the libraries the updater links: every file it names must be one the build deploys.
# Usage: scripts/check-windows-sources.sh [updater program of a Linux build [its generated folder]]
set -euo pipefail
cd "$(dirname "$0")/.."
mingw=x86_64-w64-mingw32-g++-posix
command -v "$mingw" >/dev/null || { echo "$mingw is missing (scripts/install-deps.sh)"; exit 1; }
updater=${1:-build/updater/updater}
generated=${2:-$(dirname "$updater")/generated}
if [ ! -x "$updater" ] || [ ! -f "$generated/MivoRuntimeFiles.h" ]; then
    echo "no updater built at $updater with $generated/MivoRuntimeFiles.h (build it first)"
    exit 1
fi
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
for win in updater/core/*_win.cpp tools/*/*_win.cpp tests/support/*_win.cpp; do
    unix=${win%_win.cpp}_unix.cpp
    name=$(basename "${win%_win.cpp}")
    flags=(-std=c++17 -c -Wall -Wextra -Werror -isystem "$qt" -isystem "$qt/QtCore"
           -isystem "$qt/QtNetwork" -I"$(dirname "$win")" -Iupdater/core -I"$generated")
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

# The runtime list as the Windows platform file compiles it: the generated header, no file
# named beside it.
if grep -n '\.dll' updater/core/MivoPlatform_win.cpp; then
    echo "FAIL: updater/core/MivoPlatform_win.cpp names files beside the generated list"
    status=1
fi
printf '%s\n' '#include "MivoRuntimeFiles.h"' '#include <cstdio>' 'int main()' '{' \
    '    for (const char16_t *name : mivoWindowsRuntimeFiles) {' \
    '        for (; *name; ++name)' \
    "            std::putchar(*name < 0x80 ? char(*name) : '?');" \
    "        std::putchar('\\n');" '    }' '}' > "$work/list.cpp"
g++ -std=c++17 -I"$generated" "$work/list.cpp" -o "$work/list"
"$work/list" > "$work/runtime"

# What the build deploys: the program first; the libraries it loads, the Qt ones under the same
# module names on Windows, the others under their Windows names; the Windows plug-ins of the Qt
# modules among them; and the MinGW compiler's own runtime.
ldd "$updater" | awk '{print $1}' > "$work/linked"
linked() { grep -qxF "$1" "$work/linked"; }
first=1
while read -r file; do
    deployed=0
    case "$file" in
        "$(basename "$updater").exe") [ $first = 1 ] && deployed=1 ;;
        Qt6*.dll)
            module=${file#Qt6}
            linked "libQt6${module%.dll}.so.6" && deployed=1 ;;
        platforms/qwindows.dll) linked libQt6Gui.so.6 && deployed=1 ;;
        tls/qschannelbackend.dll) linked libQt6Network.so.6 && deployed=1 ;;
        zlib1.dll) linked libz.so.1 && deployed=1 ;;
        */*) ;;
        lib*-[0-9]*.dll)
            stem=${file%.dll}
            if linked "${stem%-*}.so.${stem##*-}" \
                || [ -f "$("$mingw" -print-file-name="$file")" ]; then
                deployed=1
            fi ;;
        lib*.dll) # no version in the name (libzstd.dll): any version of the library on Linux
            grep -q "^${file%.dll}\.so\." "$work/linked" && deployed=1 ;;
    esac
    first=0
    if [ $deployed = 0 ]; then
        echo "FAIL: the Windows runtime list names $file, which the build does not deploy"
        status=1
    fi
done < "$work/runtime"
if [ $status = 0 ]; then
    echo "ok: the Windows runtime list ($(wc -l < "$work/runtime") files) names only deployed files"
fi
exit $status
