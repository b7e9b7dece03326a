#!/usr/bin/env bash
# Takes a screenshot of each window of the updater, in English and in Polish, after a
# successful and after a failed installation, under Xvfb with real X11 windows, into
# docs/screenshots/.   Usage: scripts/screenshots.sh [en] [pl]
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots
languages=("$@")
[ ${#languages[@]} -eq 0 ] && languages=(en pl)
for language in "${languages[@]}"; do
    rm -f "$out/$language"-*.png
    options=()
    [ "$language" = pl ] && options+=(--polish)
    env -u DISPLAY scripts/demo.sh "${options[@]}" --screenshots "$out" >/dev/null
    env -u DISPLAY scripts/demo.sh "${options[@]}" --broken --screenshots "$out" >/dev/null
done
ls "$out"
