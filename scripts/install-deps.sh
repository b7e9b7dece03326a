#!/usr/bin/env bash
# Installs what building, testing and the demo need, with apt-get, only when something is
# missing. Quiet when everything is there.
set -euo pipefail

packages=(
    # Building: compiler, CMake, Qt 6 (Qt6UiTools' CMake files need the OpenGL ones), zlib,
    # minizip, libsodium, libzstd.
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libqt6opengl6-dev libqt6uitools6 libgl-dev libminizip-dev zlib1g-dev libsodium-dev
    libzstd-dev
    # Qt's own Polish texts (the message boxes' buttons).
    qt6-translations-l10n
    # Tests and benchmarks: Python test servers, a throw-away certificate for the HTTPS host
    # (openssl), the download baseline (curl from nginx), the install baseline (unzip),
    # /usr/bin/time and bc for the figures.
    python3 openssl curl nginx-light time bc zip unzip
    # The power-cut rig: its FUSE disk (libfuse3), and the file systems it cuts under.
    libfuse3-dev fuse3 e2fsprogs xfsprogs btrfs-progs
    # The demo and the screenshots without a display (pgrep from procps).
    xvfb xauth xdotool imagemagick procps
    # The fuzz targets.
    clang libclang-rt-14-dev
    # The Debian packages: CPack finds their dependencies with dpkg-shlibdeps, which needs file.
    dpkg-dev file
    # The Windows platform files, compiled (not linked) with MinGW against these Qt headers.
    g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
