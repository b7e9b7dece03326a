#!/usr/bin/env bash
# Cross-builds the updater for 64-bit Windows with the Windows SDK (Qt 6 for MinGW-w64, see its
# README.md): the updater, the event library, both publisher tools, every test and benchmark.
# Then makes updater-windows-x86_64.zip in the build folder: the program folder as it ships
# beside the messenger, from the install rules, which take their list of Qt and runtime files
# from the same place as the list the launcher copies. Checks that the zip holds exactly that
# list and the event library, and that every library its files load is in it or is Windows' own.
# Usage: scripts/build-windows.sh [build folder, default build-win]
# Environment: MIVO_WINDOWS_SDK (the SDK's folder, default ../shared/windows), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(realpath -m "${1:-build-win}")
sdk_dir=$(realpath "${MIVO_WINDOWS_SDK:-$source/../shared/windows}")
archive=$sdk_dir/mivo-win-sdk-qt6.4.2-mingw64.tar.xz
jobs=${JOBS:-2}
started=$(date +%s)

# What a Linux build needs (the host tools moc, uic, rcc, lrelease come from Debian's Qt), and
# MinGW-w64 with zip for this one, and Wine for scripts/test-windows.sh.
scripts/install-deps.sh
missing=()
for p in g++-mingw-w64-x86-64-posix zip wine64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# The SDK, checked against the digest its README gives, unpacked once per digest.
expected=$(grep -o 'sha256 `[0-9a-f]\{64\}`' "$sdk_dir/README.md" | head -n1 | tr -d '`' | cut -d' ' -f2)
[ -n "$expected" ] || { echo "FAIL: no sha256 in $sdk_dir/README.md"; exit 1; }
actual=$(sha256sum "$archive" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
    echo "FAIL: $archive has sha256 $actual, its README gives $expected"
    exit 1
fi
prefix=$build/sdk/mivo-win-sdk
if [ "$(cat "$build/sdk/sha256" 2>/dev/null)" != "$expected" ]; then
    rm -rf "$build/sdk"
    mkdir -p "$build/sdk"
    tar -xJf "$archive" -C "$build/sdk"
    echo "$expected" > "$build/sdk/sha256"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -G Ninja -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIVO_WERROR=ON "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$build/program" >/dev/null
nice -n 10 cmake --build "$build" --parallel "$jobs"
built=$(date +%s)

# The program folder from the install rules, and its zip.
stage=$build/program
rm -rf "$stage"
cmake --install "$build" --component updater >/dev/null
zip=$build/updater-windows-x86_64.zip
rm -f "$zip"
(cd "$stage" && zip -qr -X "$zip" .)

# What the launcher copies (the list CMake generated for it) plus the event library and the
# messenger's libraries it links: nothing more, nothing less.
status=0
runtime=$build/updater/generated/windows-runtime.txt
(cd "$stage" && find . -type f | sed 's|^\./||' | sort) > "$build/zip-files.txt"
sort "$runtime" > "$build/runtime-sorted.txt"
extra=$(comm -13 "$build/runtime-sorted.txt" "$build/zip-files.txt")
lacking=$(comm -23 "$build/runtime-sorted.txt" "$build/zip-files.txt")
if [ -n "$lacking" ]; then
    echo "FAIL: the launcher copies files the zip lacks: $lacking"
    status=1
fi
if [ "$(echo "$extra" | grep -cv '^lib\(mivo_gui_events\|mivo_data\|mivo_plugin\)[-0-9]*\.dll$')" != 0 ]; then
    echo "FAIL: the zip holds files beside the launcher's list and the event library: $extra"
    status=1
fi
if ! echo "$extra" | grep -q '^libmivo_gui_events[-0-9]*\.dll$'; then
    echo "FAIL: the zip lacks the event library"
    status=1
fi

# Every library a file of the program folder loads is in the folder, or is one of Windows' own
# (one that neither the SDK nor the compiler ships).
shipped=$( (find "$prefix/bin" "$prefix/plugins" -iname '*.dll' -printf '%f\n'
    find "$build" \( -path "$stage" -o -path "$build/sdk" -o -path "$build/wineprefix" \) -prune \
        -o -iname '*.dll' -printf '%f\n') | sort -u)
while read -r file; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$stage/$file" | awk '/DLL Name:/ {print $3}'); do
        [ -f "$stage/$dll" ] && continue
        if echo "$shipped" | grep -qixF "$dll" \
            || [ -f "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" ]; then
            echo "FAIL: $file loads $dll, which the program folder lacks"
            status=1
        fi
    done
done < <(grep -i '\.\(exe\|dll\)$' "$build/zip-files.txt")

finished=$(date +%s)
echo "windows build: $((built - started)) s, program folder and checks: $((finished - built)) s"
if [ $status = 0 ]; then
    echo "ok: $zip ($(wc -l < "$build/zip-files.txt") files, $(du -k "$zip" | cut -f1) KiB): the" \
        "launcher's list of $(wc -l < "$runtime") files and the event library"
fi
exit $status
