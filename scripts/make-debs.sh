#!/usr/bin/env bash
# Builds the Debian packages mivo-updater and mivo-publisher-tools into build/.
#   scripts/make-debs.sh [-DMIVO_UPDATE_PUBLIC_KEYS=... other cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build build --parallel "$(nproc)" --target updater mivo_gui_events mivo-package mivo-update-server
(cd build && cpack -G DEB)
ls build/*.deb
