#!/usr/bin/env bash
# How long the start after a killed update takes to restore the installation, against how long the
# same update takes when nothing stops it.
#
# The publisher's tools build two packages: the core (2,800 files replaced, in 30 folders) and the
# "chat" plug-in (200 files replaced). Each round the real updater installs both, in quiet
# unattended update mode, against "mivo-update-server" and a package host on 127.0.0.1:
#   install   uninterrupted: from the moment its run folder appears (the download is done, the
#             packages are being extracted) until the process has ended;
#   recovery  the same run killed (SIGKILL) at the step that puts the 2,900th new file in place,
#             then the next start as the messenger makes it (the launcher in the installation,
#             against a service that offers nothing): from its start until it says "The previous
#             update was interrupted; the installation was restored." (the whole start-up is
#             counted, not only the undoing).
# Both folders are checked after each: as after a clean update, and exactly as before.
#
#   bench/recovery.sh [ROUNDS]   (default 5)
#
# Prints a line a round, then the median ratio recovery / install with its range.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
. bench/release-lib.sh
quietly scripts/install-deps.sh
quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly nice cmake --build build --parallel 2 --target updater mivo-package mivo-update-server
tools=$PWD/build/tools
updater=$PWD/build/updater/updater

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-recovery-XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
install=$work/install
appdata=$work/appdata
plugins=$appdata/MivoNet/plugins

python3 - "$work/release" <<'PY'
import os, random, sys
random.seed(7)
r = sys.argv[1]
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
for i in range(2800):
    name = f"d{i % 30:02}/f{i:04}.dat"
    put(f"{r}/core-old/{name}", b"old " + random.randbytes(random.randint(200, 3000)))
    put(f"{r}/core-new/{name}", b"new " + random.randbytes(random.randint(200, 3000)))
for i in range(200):
    put(f"{r}/chat-old/chat/p{i:03}.dll", b"chat 1.0 " + random.randbytes(1000))
    put(f"{r}/chat-new/chat/p{i:03}.dll", b"chat 2.0 " + random.randbytes(1000))
put(f"{r}/core-old/version.txt", b"7.0\n")
put(f"{r}/core-new/version.txt", b"7.1\n")
put(f"{r}/chat-old/chat/version.txt", b"1.0\n")
put(f"{r}/chat-new/chat/version.txt", b"2.0\n")
PY
mkdir -p "$install" "$plugins" "$work/tmp" "$work/www" "$work/catalogue" "$work/empty"
cp -a "$work/release/core-old/." "$install/"
cp -a "$work/release/chat-old/." "$plugins/"
cp "$updater" "$install/updater"
cat > "$install/mivo7" <<'MESSENGER'
#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-updatequery" ]; then
    core=$(cat "$here/version.txt")
    chat=$(cat "$APPDATA/MivoNet/plugins/chat/version.txt")
    echo "<s><update><component project='mivo' name='core' type='app' version='$core' /><component project='mivo' name='chat' type='plugin' version='$chat' /></update></s>"
fi
MESSENGER
chmod +x "$install/mivo7"
mkdir -p "$work/old"
cp -a "$install" "$appdata" "$work/old/"

# The installation and the plug-in folder as one digest (kind, mode, content of every entry).
state() {
    python3 - "$work" <<'PY'
import hashlib, os, stat, sys
w = sys.argv[1]
h = hashlib.sha256()
for top in ("install", "appdata"):
    for dirpath, dirs, files in os.walk(os.path.join(w, top)):
        dirs.sort()
        for n in sorted(dirs + files):
            p = os.path.join(dirpath, n)
            s = os.lstat(p)
            h.update(f"{os.path.relpath(p, w)} {oct(s.st_mode)}\n".encode())
            if stat.S_ISREG(s.st_mode):
                h.update(open(p, "rb").read())
print(h.hexdigest())
PY
}
restore_old() {
    rm -rf "$install" "$appdata" "$work/tmp"
    cp -a "$work/old/install" "$work/old/appdata" "$work/"
    mkdir -p "$work/tmp"
    sync
}

python3 -u -m http.server --bind 127.0.0.1 0 --directory "$work/www" > "$work/host.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q port "$work/host.out" && break; sleep 0.1; done
host_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/host.out" | head -1)
quietly $tools/mivo-package keygen "$work/publisher.key"
publish_packages "$work/publisher.key" "$host_port"
start_service "$work/catalogue" service
answer_port=$port
start_service "$work/empty" empty
empty_port=$port

export TMPDIR=$work/tmp APPDATA=$appdata MIVO_UPDATER_UNATTENDED=1 QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

# The update, as the launcher's copy runs it; with a step, killed after that durable step.
# Prints "ended" or "killed" and the seconds from the run folder's appearance to the end.
run() {
    MIVO_UPDATE_SERVER=127.0.0.1:$answer_port python3 - "$install/updater" "$install" "${1:-}" <<'PY'
import os, subprocess, sys, time
updater, install, step = sys.argv[1:]
env = dict(os.environ)
if step:
    env["MIVO_TEST_SIGNAL_AT_STEP"] = step + ":9"
p = subprocess.Popen([updater, "-u", "-q", "-root", install], env=env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not os.path.exists(os.path.join(install, ".mivo-update")) and p.poll() is None:
    time.sleep(0.0005)
t0 = time.monotonic()
code = p.wait(300)
print("killed" if code == -9 else "ended", round(time.monotonic() - t0, 3))
PY
}
# The next start, through the launcher in the installation; prints the seconds until it says
# that it restored the installation, then waits until its copy has ended.
recover() {
    MIVO_UPDATE_SERVER=127.0.0.1:$empty_port python3 - "$install/updater" <<'PY'
import subprocess, sys, time
t0 = time.monotonic()
p = subprocess.Popen([sys.argv[1], "-q"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
for line in p.stderr:
    if b"The previous update was interrupted; the installation was restored." in line:
        print(round(time.monotonic() - t0, 3))
        break
else:
    print("none")
p.wait(300)
PY
    for _ in $(seq 1200); do
        pgrep -f "^$work/tmp/" > /dev/null || return 0
        sleep 0.1
    done
    echo "the updater's copy did not end" >&2
    return 1
}

old_state=$(state)
# The step that puts the 2,900th file in place: the plan is step 1, then a backup and a
# placement for each replaced file, the core's 2,800 first.
kill_step=$((1 + 2 * 2900))
ratios=() installs=() recoveries=()
for r in $(seq "$rounds"); do
    restore_old
    read -r how install_time <<< "$(run)"
    new_state=$(state)
    [ "$how" = ended ] && [ "$new_state" != "$old_state" ] && [ ! -e "$install/.mivo-update" ] \
        || { echo "the clean update did not go through"; exit 1; }
    restore_old
    read -r how _ <<< "$(run "$kill_step")"
    [ "$how" = killed ] && [ -e "$install/.mivo-update/journal" ] \
        || { echo "the run was not cut off while placing its files"; exit 1; }
    recovery_time=$(recover)
    [ "$recovery_time" != none ] && [ "$(state)" = "$old_state" ] \
        || { echo "the start did not restore the installation"; exit 1; }
    ratio=$(echo "scale=3; $recovery_time / $install_time" | bc)
    echo "round $r: install ${install_time}s, recovery ${recovery_time}s, ratio $ratio"
    ratios+=("$ratio") installs+=("$install_time") recoveries+=("$recovery_time")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
range() { printf '%s\n' "$@" | sort -n | awk 'NR==1{lo=$1} {hi=$1} END {print lo "–" hi}'; }
echo "recovery / install over $rounds rounds: median $(median "${ratios[@]}") (range $(range "${ratios[@]}"));" \
    "install median $(median "${installs[@]}") s, recovery median $(median "${recoveries[@]}") s;" \
    "$(nproc) cores, $(uname -sr)"
