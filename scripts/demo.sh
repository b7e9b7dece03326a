#!/usr/bin/env bash
# The updater's main job, end to end: a sample installation of the messenger in a scratch folder,
# a small local update service on 127.0.0.1 (the update server's answer service and an HTTP
# package host serving two packages built on the fly), and a whole update from the first window
# to the last.
#
# With a display, the windows are yours to click. Without one, the demo runs under Xvfb, clicks
# through the windows itself and saves a screenshot of each in the scratch folder.
#
#   scripts/demo.sh [--broken] [--polish] [--screenshots DIR]
#     --broken       ships a damaged package, to watch the rollback
#     --polish       the messenger's settings choose the Polish interface
#     --screenshots  copies the screenshots into DIR, named after the language and the window
set -euo pipefail
cd "$(dirname "$0")/.."
broken=false polish=false shots_to=
while [ $# -gt 0 ]; do
    case "$1" in
    --broken) broken=true ;;
    --polish) polish=true ;;
    --screenshots) shots_to=$(realpath -m "$2"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target updater

demo=$(mktemp -d "${TMPDIR:-/tmp}/mivo-demo-XXXXXX")
install=$demo/install
plugins=$demo/appdata/MivoNet/plugins
mkdir -p "$install" "$plugins/chat" "$demo/tmp" "$demo/service" "$demo/screenshots"

# The sample installation: the updater beside a stand-in messenger that prints its query when
# asked and notes when it is started again.
cp build/updater/updater "$install/"
cat > "$install/mivo7" <<'MESSENGER'
#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-updatequery" ]; then
    echo "MivoNet 7.0: looking at what is installed"
    echo "<s><update><component project='mivo' name='core' type='app' version='7.0' /><component project='mivo' name='chat' type='plugin' version='1.0' /><component project='mivo' name='gg' type='plugin' version='3.2' /></update></s>"
else
    echo "MivoNet started again at $(date +%T)" >> "$here/restarts.log"
fi
MESSENGER
chmod +x "$install/mivo7"
echo "MivoNet core 7.0" > "$install/core.dll"
echo "left over from 6.x" > "$install/legacy.dll"
echo "Chat plug-in 1.0" > "$plugins/chat/chat.dll"
if $polish; then
    mkdir -p "$demo/appdata/MivoNet/settings"
    printf '[language]\nlabels=1\nselected=pl_PL\n' > "$demo/appdata/MivoNet/settings/globals"
fi
(cd "$demo" && find install appdata -type f ! -name globals -exec md5sum {} + | sort -k2) > "$demo/before.txt"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

service_options=(--slow)
$broken && service_options+=(--broken)
python3 scripts/demo_service.py "$demo/service" "${service_options[@]}" &
pids+=($!)
for _ in $(seq 100); do [ -f "$demo/service/ports" ] && break; sleep 0.1; done
read -r answer_port http_port < "$demo/service/ports"
echo "Update service: answers on 127.0.0.1:$answer_port, packages on http://127.0.0.1:$http_port/"

export TMPDIR=$demo/tmp APPDATA=$demo/appdata MIVO_UPDATE_SERVER=127.0.0.1:$answer_port
# Qt wants a private runtime folder; without a login session (root in a terminal, CI) there is none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$demo/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
unattended=false
if [ -z "${DISPLAY:-}" ]; then
    unattended=true
    for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || break; done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    echo "No display: running under Xvfb on $DISPLAY and clicking through the windows."
fi

updater_copy() { pgrep -f "$demo/tmp/mivo-updater-.*/tupdates/updater" || true; }
shot() {
    import -window "$1" "$demo/screenshots/$2.png" 2>/dev/null \
        && echo "  screenshot: $demo/screenshots/$2.png" || true
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null || true; }
size() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry/{print $2}'; }

# Looks at every new window titled "Update" and does what a user would: unfold the change log
# and download, watch the progress, answer a message box, close the summary.
autopilot() {
    local seen=" " n=0 w
    for _ in $(seq 50); do [ -n "$(updater_copy)" ] && break; sleep 0.1; done
    while [ -n "$(updater_copy)" ]; do
        for w in $(xdotool search --onlyvisible --name '^(Update|Aktualizuj)$' 2>/dev/null); do
            case "$seen" in *" $w "*) continue ;; esac
            seen="$seen$w "
            n=$((n + 1))
            sleep 0.4
            case "$(size "$w")" in
            450x189) shot "$w" download ;;
            450x158) shot "$w" install ;;
            400x*)
                shot "$w" "summary"
                # "Close" sits at the right end of the summary's button row.
                click "$w" 340 95 ;;
            450x*)
                shot "$w" changelog
                click "$w" 70 141; sleep 0.4; shot "$w" changelog-unfolded
                click "$w" 274 141 ;;
            *)
                # A message box. Escape answers Abort where it is offered, so the demo never
                # starts itself again.
                shot "$w" "message-$n"
                xdotool windowfocus --sync "$w" key Escape 2>/dev/null || true ;;
            esac
        done
        sleep 0.1
    done
}

echo "Starting $install/updater (launcher mode)"
"$install/updater"
if $unattended; then
    autopilot
else
    echo "The update runs in its own windows; this script waits until they are closed."
fi

while [ -n "$(updater_copy)" ]; do sleep 0.2; done

echo
echo "Installation: $install"
echo "Plug-ins:     $plugins"
echo "What changed:"
(cd "$demo" && find install appdata -type f ! -name globals -exec md5sum {} + | sort -k2) > "$demo/after.txt"
join -a1 -a2 -j2 -e- -o 0,1.1,2.1 "$demo/before.txt" "$demo/after.txt" | while read -r f was now; do
    if [ "$was" = - ]; then echo "  added:    $f"
    elif [ "$now" = - ]; then echo "  removed:  $f"
    elif [ "$was" != "$now" ]; then echo "  replaced: $f"
    fi
done
[ -f "$install/restarts.log" ] && echo "Messenger: $(cat "$install/restarts.log")"
echo "Query the service received: $(head -c 300 "$demo/service/query.log")"
if [ -n "$shots_to" ]; then
    mkdir -p "$shots_to"
    language=en; $polish && language=pl
    outcome=success; $broken && outcome=failure
    for f in "$demo"/screenshots/*.png; do
        [ -e "$f" ] || continue
        name=$(basename "$f" .png)
        case "$name" in summary | message-*) name="$name-$outcome" ;; esac
        cp "$f" "$shots_to/$language-$name.png"
    done
fi
