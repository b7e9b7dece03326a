#!/usr/bin/env bash
# Kills the real updater at moments spread evenly over its whole install run and starts it again
# the way the messenger does, to see that an update is all or nothing whenever it is cut short.
#
# The publisher's tools build and sign two packages: the core (about 3,000 files replaced, added
# or removed, one set of names in 30 folders) and the "chat" plug-in (200 files).
# A keyed updater (built in build-kill/, trusting a key made for this script alone) updates an
# installation that also holds a symbolic link and a read-only file, in quiet mode, against
# "mivo-update-server" and a package host on 127.0.0.1. Each round starts from the old
# installation, waits until the run folder appears, waits a delay and sends the signal; the
# delays are spread evenly over the time a clean install run takes. The installation and the
# plug-in folder (contents, modes, symbolic links, folders) are then compared with the state
# before and after a clean update three times: right after the signal; after a start against a
# service that offers nothing (it only restores); and after a start against the real service (it
# restores if need be, then updates). Both starts go through the launcher in the installation, as
# the messenger starts it, and wait until its copy ends.
#
#   [KEEP=1] bench/kill-at-random.sh [KILLS [TERMS]]   (defaults: 70 SIGKILL, 20 SIGTERM rounds)
#
# Prints a line a round and a table of OLD (exactly as before), NEW (exactly as after a clean
# update) and MIXED (anything else), and of the run folders left. Exits with 1 when a start leaves
# MIXED or a run folder, or the start with the update offered does not end NEW. KEEP=1 keeps the
# scratch folder, with the listing of each MIXED state after a start.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-70}
terms=${2:-20}
. bench/release-lib.sh
quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly nice cmake --build build --parallel 2 --target mivo-package mivo-update-server
tools=$PWD/build/tools
mkdir -p build-kill
[ -f build-kill/publisher.key ] \
    || $tools/mivo-package keygen build-kill/publisher.key > build-kill/public-key.option
quietly cmake -S . -B build-kill -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIVO_BUILD_TESTS=OFF "$(cat build-kill/public-key.option)"
quietly nice cmake --build build-kill --parallel 2 --target updater
updater=$PWD/build-kill/updater/updater

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-kill-XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
install=$work/install
appdata=$work/appdata
plugins=$appdata/MivoNet/plugins

write_release_trees "$work/release"

# The old installation: the old trees, the keyed updater, a stand-in messenger that reports the
# versions it finds on disk, a symbolic link and a read-only file no package touches.
mkdir -p "$install" "$plugins" "$work/tmp" "$work/www" "$work/catalogue"
cp -a "$work/release/core-old/." "$install/"
cp -a "$work/release/chat-old/." "$plugins/"
cp "$updater" "$install/updater"
ln -s d00/f000.dat "$install/main-link.dat"
echo "settings" > "$install/settings.ini" && chmod 0400 "$install/settings.ini"
cat > "$install/mivo7" <<'MESSENGER'
#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-updatequery" ]; then
    core=$(cat "$here/version.txt")
    chat=$(cat "$APPDATA/MivoNet/plugins/chat/version.txt")
    echo "<s><update><component project='mivo' name='core' type='app' version='$core' /><component project='mivo' name='chat' type='plugin' version='$chat' /></update></s>"
else
    echo started >> "$here/restarts.log"
fi
MESSENGER
chmod +x "$install/mivo7"
mkdir -p "$work/old"
cp -a "$install" "$appdata" "$work/old/"

# Both folders as one listing: kind, mode, contents (or target) of every entry. The messenger's
# own log is not the updater's business; run folders are listed apart.
state() {
    python3 - "$work" <<'PY'
import hashlib, os, stat, sys
w = sys.argv[1]
out, runs = [], []
for top in ("install", "appdata/MivoNet/plugins"):
    for dirpath, dirs, files in os.walk(os.path.join(w, top)):
        for n in sorted(dirs + files):
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, w)
            if rel == "install/restarts.log":
                continue
            if rel.startswith("install/.mivo-update"):
                runs.append(rel)
                continue
            s = os.lstat(p)
            if stat.S_ISLNK(s.st_mode):
                what = "link " + os.readlink(p)
            elif stat.S_ISDIR(s.st_mode):
                what = "dir"
            else:
                what = "file " + hashlib.sha256(open(p, "rb").read()).hexdigest()
            out.append(f"{rel} {oct(stat.S_IMODE(s.st_mode))} {what}")
        dirs[:] = [d for d in dirs if not os.path.relpath(os.path.join(dirpath, d), w).startswith("install/.mivo-update")]
runs += [n for n in os.listdir(os.path.join(w, "appdata/MivoNet")) if n.startswith(".mivo-update")]
listing = "\n".join(sorted(out))
open(os.path.join(w, "listing.txt"), "w").write(listing + "\n")
print(hashlib.sha256(listing.encode()).hexdigest(), "runfolder" if runs else "clean")
PY
}
restore_old() {
    rm -rf "$install" "$appdata" "$work/tmp"
    cp -a "$work/old/install" "$work/old/appdata" "$work/"
    mkdir -p "$work/tmp"
}

# The publisher's release: build, sign, fill the catalogue; served from 127.0.0.1.
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$work/www" > "$work/host.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q port "$work/host.out" && break; sleep 0.1; done
host_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/host.out" | head -1)
publish_packages build-kill/publisher.key "$host_port"
start_service "$work/catalogue" service
answer_port=$port
# A second service with nothing to offer: a start against it only restores.
mkdir -p "$work/empty"
start_service "$work/empty" empty
empty_port=$port

export TMPDIR=$work/tmp APPDATA=$appdata MIVO_UPDATE_SERVER=127.0.0.1:$answer_port
export MIVO_UPDATER_UNATTENDED=1 QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

# One update as the launcher's copy runs it; with a signal and a delay, the signal goes that long
# after the run folder appears. Prints "killed" or "ended", and the seconds from the run folder's
# appearance to the signal or the end.
run() {
    python3 - "$install/updater" "$install" "${1:-}" "${2:-}" <<'PY'
import os, signal, subprocess, sys, time
updater, install, sig, delay = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
with open(os.path.join(os.environ["TMPDIR"], "..", "run.err"), "ab") as err:
    p = subprocess.Popen([updater, "-u", "-q", "-root", install],
                         stdout=subprocess.DEVNULL, stderr=err)
    while not os.path.exists(os.path.join(install, ".mivo-update")) and p.poll() is None:
        time.sleep(0.0005)
    t0 = time.monotonic()
    if delay:
        while p.poll() is None and time.monotonic() < t0 + float(delay):
            time.sleep(0.0005)
        if p.poll() is None:
            p.send_signal(getattr(signal, sig))
            print("killed", round(time.monotonic() - t0, 3))
            p.wait(60)
            sys.exit(0)
    p.wait(120)
    print("ended", round(time.monotonic() - t0, 3))
PY
}
# The next start, as the messenger does it: the launcher in the installation, then its copy in
# the temporary folder until it ends. With "nothing", against the service that offers nothing.
restart() {
    local server=$MIVO_UPDATE_SERVER
    [ "${1:-}" = nothing ] && server=127.0.0.1:$empty_port
    MIVO_UPDATE_SERVER=$server "$install/updater" -q 2>> "$work/run.err"
    for _ in $(seq 1200); do
        pgrep -f "^$work/tmp/" > /dev/null || return 0
        sleep 0.1
    done
    echo "the updater's copy did not end" >&2
    return 1
}

read -r old_state _ <<< "$(state)"
cp "$work/listing.txt" "$work/old.txt"
read -r how clean_time <<< "$(run)"
read -r new_state left <<< "$(state)"
cp "$work/listing.txt" "$work/new.txt"
[ "$how" = ended ] && [ "$left" = clean ] && [ "$new_state" != "$old_state" ] \
    || { echo "the clean update did not go through"; cat "$work/run.err"; exit 1; }
restore_old
read -r how t2 <<< "$(run)"
[ "$(state)" = "$new_state clean" ] || { echo "a second clean update differs"; exit 1; }
span=$(python3 -c "print(max($clean_time, $t2))")
echo "core: $(unzip -l "$work/www/core-7.1.zip" | tail -1 | awk '{print $2}') entries," \
    "chat: $(unzip -l "$work/www/chat-2.0.zip" | tail -1 | awk '{print $2}');" \
    "a clean install run takes ${clean_time}s and ${t2}s from the run folder's appearance"


kind() {
    case "$1" in
    "$old_state") echo OLD ;;
    "$new_state") echo NEW ;;
    *) echo MIXED ;;
    esac
}
# What a MIXED state holds, from its listing: of the entries the update changes, how many are as
# before, as after, or neither; and the entries it leaves alone that differ.
describe() {
    python3 - "$work/old.txt" "$work/new.txt" "$1" <<'PY'
import sys
def load(path):
    return dict(line.split(" ", 1) for line in open(path).read().splitlines())
old, new, now = map(load, sys.argv[1:])
paths = sorted(set(old) | set(new) | set(now))
changed = [p for p in paths if old.get(p) != new.get(p)]
left = [p for p in paths if old.get(p) == new.get(p) and now.get(p) != old.get(p)]
neither = [p for p in changed if now.get(p) not in (old.get(p), new.get(p))]
print(f"    MIXED: of {len(changed)} entries the update changes {sum(now.get(p) == old.get(p) for p in changed)}"
      f" are as before, {sum(now.get(p) == new.get(p) for p in changed)} as after,"
      f" {len(neither)} neither {' '.join(neither[:3])}; of the others {len(left)} differ"
      f" {' '.join(left[:3])}")
PY
}
failed=0
declare -A count
rounds() {
    local sig=$1 n=$2 i delay how at s r k moment line details
    for i in $(seq 0 $((n - 1))); do
        restore_old
        delay=$(python3 -c "print(round($span * ($i + 0.5) / $n, 4))")
        read -r how at <<< "$(run "$sig" "$delay")"
        line="$sig round $i: delay ${delay}s, $how at ${at}s:" details=
        for moment in 1 2 3; do
            case $moment in
            2) restart nothing ;;
            3) restart ;;
            esac
            read -r s r <<< "$(state)"
            k=$(kind "$s")
            count[$sig $moment $k]=$((${count[$sig $moment $k]:-0} + 1))
            [ "$r" = clean ] || count[$sig $moment runfolder]=$((${count[$sig $moment runfolder]:-0} + 1))
            line="$line $k"
            if [ "$moment" -gt 1 ]; then
                [ "$r" = clean ] || { line="$line(run folder left)"; failed=1; }
                if [ "$k" = MIXED ]; then
                    failed=1
                    cp "$work/listing.txt" "$work/mixed-$sig-$i-$moment.txt"
                fi
                if [ "$moment" = 3 ] && [ "$k" != NEW ]; then failed=1; fi
            fi
            if [ "$k" = MIXED ]; then details="$details
$(describe "$work/listing.txt")"; fi
        done
        echo "$line$details"
    done
}
echo "Each round: when the signal went; the state right after it, after a start with nothing" \
    "offered, after a start with the update offered."
rounds SIGKILL "$kills"
rounds SIGTERM "$terms"

echo
printf '%-8s %-38s %5s %5s %5s %11s\n' "" "" OLD NEW MIXED "run folder"
for sig in SIGKILL SIGTERM; do
    for moment in 1 2 3; do
        case $moment in
        1) what="right after the signal" ;;
        2) what="after a start with nothing offered" ;;
        3) what="after a start with the update offered" ;;
        esac
        printf '%-8s %-38s %5d %5d %5d %11d\n' "$sig" "$what" "${count[$sig $moment OLD]:-0}" \
            "${count[$sig $moment NEW]:-0}" "${count[$sig $moment MIXED]:-0}" \
            "${count[$sig $moment runfolder]:-0}"
    done
done
exit $failed
