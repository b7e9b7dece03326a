#!/usr/bin/env bash
# The updater's main job, end to end, with the publisher's own tools: a sample installation of the
# messenger in a scratch folder at 7.0; release 7.1 of the core and 2.0 of the plug-in made with
# "mivo-package release" (a full package and a delta from the installed version each, signed with
# a key made for the demo, which the demo's updater is built with); the reference answer service
# "mivo-update-server" and nginx serving the packages, both on 127.0.0.1; and a whole update from
# the first window to the last.
#
# With a display, the windows are yours to click. Without one, the demo runs under Xvfb, clicks
# through the windows itself and saves a screenshot of each in the scratch folder.
#
#   scripts/demo.sh [--broken] [--polish] [--screenshots DIR]
#     --broken       serves a damaged plug-in package, to watch the updater refuse it and roll
#                    back the core it had already installed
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
# The builds say nothing unless they fail.
quietly() { local log; log=$(mktemp); "$@" > "$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }; rm -f "$log"; }
echo "Building the updater and the publisher's tools..."
quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build build --parallel "$(nproc)" --target mivo-package mivo-update-server
tools=build/tools

# The demo publisher's key, made once; the demo's updater trusts it alone. It is built apart from
# build/, whose updater trusts no key (the tests make their own).
mkdir -p build-demo
if [ ! -f build-demo/publisher.key ]; then
    $tools/mivo-package keygen build-demo/publisher.key > build-demo/public-key.option
fi
quietly cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_BUILD_TESTS=OFF \
    "$(cat build-demo/public-key.option)"
quietly cmake --build build-demo --parallel "$(nproc)" --target updater

demo=$(mktemp -d "${TMPDIR:-/tmp}/mivo-demo-XXXXXX")
install=$demo/install
plugins=$demo/appdata/MivoNet/plugins
mkdir -p "$install" "$plugins" "$demo/tmp" "$demo/screenshots" "$demo/www" "$demo/catalogue"

# The trees the publisher builds from: the components as installed, and as released. Contents
# that do not compress away, so that the download takes a visible while.
noise() { head -c "$1" /dev/urandom | base64 -w 100; }
release=$demo/release
mkdir -p "$release/core-7.0" "$release/core-7.1" "$release/chat-1.0/chat" \
    "$release/chat-2.0/chat/emoticons"
echo "MivoNet core 7.0" > "$release/core-7.0/core.dll"
echo "left over from 6.x" > "$release/core-7.0/legacy.dll"
{ echo "MivoNet core 7.1"; noise 400000; } > "$release/core-7.1/core.dll"
echo "MivoNet 7.1: faster start-up, fewer crashes." > "$release/core-7.1/readme.txt"
echo "Chat plug-in 1.0" > "$release/chat-1.0/chat/chat.dll"
{ echo "Chat plug-in 2.0"; noise 250000; } > "$release/chat-2.0/chat/chat.dll"
echo "smile" > "$release/chat-2.0/chat/emoticons/smile.png"

# The sample installation: the old trees, the updater, and a stand-in messenger that prints its
# query when asked and notes when it is started again.
cp -r "$release/core-7.0/." "$install/"
cp -r "$release/chat-1.0/." "$plugins/"
cp build-demo/updater/updater "$install/"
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
if $polish; then
    mkdir -p "$demo/appdata/MivoNet/settings"
    printf '[language]\nlabels=1\nselected=pl_PL\n' > "$demo/appdata/MivoNet/settings/globals"
fi
(cd "$demo" && find install appdata -type f ! -name globals -exec md5sum {} + | sort -k2) > "$demo/before.txt"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -f "$demo/nginx.pid" ] && kill "$(cat "$demo/nginx.pid")" 2>/dev/null || true
}
trap cleanup EXIT

# The package host: nginx on a free port, slowed down so that the progress can be watched.
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$demo/nginx.conf" <<CONF
daemon on;
user root;
pid $demo/nginx.pid;
error_log $demo/nginx-error.log;
worker_processes 1;
events {}
http {
    access_log $demo/nginx-access.log;
    client_body_temp_path $demo/tmp;
    proxy_temp_path $demo/tmp;
    fastcgi_temp_path $demo/tmp;
    uwsgi_temp_path $demo/tmp;
    scgi_temp_path $demo/tmp;
    server { listen 127.0.0.1:$http_port; root $demo/www; limit_rate 150k; }
}
CONF

# The publisher's release, one command per component: the full package and a delta from the
# installed version, built, signed and listed in the catalogue.
echo "Publishing with the publisher's tools:"
for c in "core app 7.0 7.1" "chat plugin 1.0 2.0"; do
    read -r name type old new <<< "$c"
    printf -- '- changes in %s %s\n- faster start-up\n- fewer crashes\n' "$name" "$new" > "$demo/changes"
    $tools/mivo-package release --project mivo --name "$name" --type "$type" \
        --key build-demo/publisher.key --version "$new" --new "$release/$name-$new" \
        --previous "$old=$release/$name-$old" --link-prefix "http://127.0.0.1:$http_port/" \
        --timestamp "$(date +%s)" --description "MivoNet $name $new" \
        --changelog "$demo/changes" --output "$demo/publish" | sed 's/^/  /'
done
cp "$demo"/publish/packages/*.zip "$demo/www/"
cp "$demo"/publish/catalogue/*.xml "$demo/catalogue/"
if $broken; then
    # Damaged on the way: a byte of each of the plug-in's packages changed after it was signed.
    for f in "$demo"/www/chat-2.0-*.zip; do
        printf 'X' | dd of="$f" bs=1 seek=1000 conv=notrunc status=none
    done
    echo "  (chat-2.0's packages damaged after signing)"
fi
nginx -c "$demo/nginx.conf"

$tools/mivo-update-server --catalogue "$demo/catalogue" --listen 127.0.0.1:0 \
    > "$demo/service.out" 2> "$demo/service.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$demo/service.out" && break; sleep 0.1; done
answer_port=$(sed -n 's/.*://p' "$demo/service.out")
echo "Update service: mivo-update-server answers on 127.0.0.1:$answer_port, nginx serves the packages on http://127.0.0.1:$http_port/"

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
    # import grabs the X server while it works; a window that goes away under it can leave it
    # waiting for ever, holding the grab, so it gets a few seconds.
    timeout 10 import -window "$1" "$demo/screenshots/$2.png" 2>/dev/null \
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
echo "The update service's log:"
grep -v '^mivo-update-server' "$demo/service.log" | sed 's/^/  /'
echo "Packages fetched: $(awk '{print $7, $9}' "$demo/nginx-access.log" | sort -u | tr '\n' ' ')"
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
