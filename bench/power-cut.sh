#!/usr/bin/env bash
# Cuts the power under the real updater's install run and starts it again the way the messenger
# does, to see that an update is all or nothing even when every write that was not flushed is lost.
#
# The file system under test (ext4, xfs, btrfs, ext2) lives in an image attached to a loop device, and the image
# lies on powercut_fs (bench/powercut/), a FUSE file system that keeps every write in memory until
# the image is flushed: the loop driver turns the flushes of the file system on it into fsync of
# the image. On command powercut_fs freezes, and what it has flushed until then (at a random cut,
# with a random half of the blocks written since) is what the power cut leaves. A copy of that is
# mounted (the file system's journal is replayed), started from and compared.
#
# The packages, the installation (about 3,000 files, a plug-in folder of 200, a symbolic link, a
# read-only file) and the services are those of bench/kill-at-random.sh. For each file system one
# clean run counts the flushes it makes; then one round cuts at each of them, and RANDOM rounds cut
# at random moments spread over the run (between flushes). After each cut the installation and the
# plug-in folder are compared with the state before and after a clean update: right after the cut;
# after a start against a service that offers nothing (it only restores); after a start against
# the real service (it restores if need be, then updates, and must end as after a clean update).
#
#   [KEEP=1] bench/power-cut.sh [RANDOM [FILESYSTEM...]]   (defaults: 200; ext4, xfs, btrfs, ext2)
#
# The random cuts go round the gaps between the flushes of the clean run, each at a random moment
# after its flush: a third right after another program on the same file system fsyncs a file of its
# own (ext4 and xfs then write out their whole journal, the updater's renames with it: a rename
# reaches the disk before the updater asks for it), a third just so, a third at the updater's first
# flush after another program's syncfs. ext2 has no journal at all: fsync writes out the file
# synced and nothing else, and e2fsck runs before each mount after a cut; it shows whether the
# updater syncs whatever it relies on (on ext4, xfs and btrfs every fsync also writes out the
# renames made before it). Without file systems named, those the kernel has none of are left out,
# with a note. With
# MIVO_BUILD_DIR set, the updater (unkeyed), the publisher's tools and powercut_fs are taken from
# that build instead of being built; the test suite runs it so. Runs as root. Exits with 1 when a
# start leaves MIXED or a run folder, or the start with the update offered does not end NEW, and
# with 2 (naming it) when something the rig needs is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
randoms=${1:-200}
shift || true
filesystems=("$@")
. bench/release-lib.sh
missing() { echo "FAIL: the power-cut rig cannot run: $*" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || missing "it needs root (loop devices, mounts)"
[ -c /dev/fuse ] || missing "/dev/fuse does not exist"
for tool in losetup mount umount python3 unzip; do
    command -v "$tool" > /dev/null || missing "$tool is not installed"
done
losetup -f > /dev/null 2>&1 || missing "no free loop device (losetup -f failed)"
kernel_has() {
    grep -qw "$1" /proc/filesystems || { modprobe "$1" 2> /dev/null && grep -qw "$1" /proc/filesystems; }
}
grep -qw fuse /proc/filesystems || modprobe fuse 2> /dev/null || missing "the kernel has no FUSE"
if [ ${#filesystems[@]} -eq 0 ]; then
    filesystems=(ext4)
    for fs in xfs btrfs ext2; do
        if kernel_has $fs; then filesystems+=($fs); else echo "$fs left out: the kernel has none"; fi
    done
fi
for fs in "${filesystems[@]}"; do
    case $fs in
    ext4 | xfs | btrfs | ext2) ;;
    *) missing "unknown file system $fs" ;;
    esac
    kernel_has "$fs" || missing "the kernel has no $fs"
    command -v "mkfs.$fs" > /dev/null \
        || missing "mkfs.$fs is not installed (Debian: $(case $fs in ext[24]) echo e2fsprogs ;; xfs) echo xfsprogs ;; btrfs) echo btrfs-progs ;; esac))"
done

if [ -n "${MIVO_BUILD_DIR:-}" ]; then
    tools=$MIVO_BUILD_DIR/tools
    updater=$MIVO_BUILD_DIR/updater/updater
    powercut_fs=$MIVO_BUILD_DIR/bench/powercut_fs
    key=
else
    quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    quietly nice cmake --build build --parallel 2 --target mivo-package mivo-update-server
    if grep -q '^MIVO_HAVE_FUSE3:INTERNAL=1' build/CMakeCache.txt; then
        quietly nice cmake --build build --parallel 2 --target powercut_fs
    fi
    tools=$PWD/build/tools
    powercut_fs=$PWD/build/bench/powercut_fs
    mkdir -p build-kill
    [ -f build-kill/publisher.key ] \
        || $tools/mivo-package keygen build-kill/publisher.key > build-kill/public-key.option
    quietly cmake -S . -B build-kill -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMIVO_BUILD_TESTS=OFF "$(cat build-kill/public-key.option)"
    quietly nice cmake --build build-kill --parallel 2 --target updater
    updater=$PWD/build-kill/updater/updater
    key=build-kill/publisher.key
fi
[ -x "$powercut_fs" ] || missing "powercut_fs was not built (libfuse3-dev and pkg-config's fuse3 were missing when the build was configured)"
for f in "$updater" "$tools/mivo-package" "$tools/mivo-update-server"; do
    [ -x "$f" ] || missing "$f was not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-powercut-XXXXXX")
pids=()
fuse_pid=
mnt=$work/fs          # where the file system under test is mounted, live or after a cut
disk=$work/disk       # powercut_fs's mount point
loop=
detach() {
    # A process the cut left behind (the messenger the updater started) may hold the mount a
    # moment longer.
    for _ in $(seq 20); do
        mountpoint -q "$mnt" || break
        umount "$mnt" 2> /dev/null || sleep 0.1
    done
    if mountpoint -q "$mnt"; then umount -l "$mnt"; fi
    [ -z "$loop" ] || losetup -d "$loop" 2> /dev/null || true
    loop=
}
stop_disk() {
    if mountpoint -q "$disk"; then umount "$disk" || umount -l "$disk"; fi
    [ -z "$fuse_pid" ] || wait "$fuse_pid" 2> /dev/null || true
    fuse_pid=
}
cleanup() {
    detach
    stop_disk
    for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
    [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$disk"
install=$mnt/install
appdata=$mnt/appdata
plugins=$appdata/MivoNet/plugins

# The trees the publisher builds from, as installed (old) and as released (new); the same as the
# kill test's.
write_release_trees "$work/release"

# The old installation, made once per file system on a fresh image (see golden_image).
populate() {
    mkdir -p "$install" "$plugins"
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
}

# Both folders as one listing (kind, mode, contents or target of every entry), as in the kill test.
state() {
    python3 - "$mnt" "$work" <<'PY'
import hashlib, os, stat, sys
w, out_dir = sys.argv[1], sys.argv[2]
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
if os.path.isdir(os.path.join(w, "appdata/MivoNet")):
    runs += [n for n in os.listdir(os.path.join(w, "appdata/MivoNet")) if n.startswith(".mivo-update")]
listing = "\n".join(sorted(out))
open(os.path.join(out_dir, "listing.txt"), "w").write(listing + "\n")
print(hashlib.sha256(listing.encode()).hexdigest(), "runfolder" if runs else "clean")
PY
}

# The publisher's release: build, sign, fill the catalogue; served from 127.0.0.1.
mkdir -p "$work/tmp" "$work/www" "$work/catalogue" "$work/empty"
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$work/www" > "$work/host.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -qs port "$work/host.out" && break; sleep 0.1; done
host_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/host.out" | head -1)
[ -n "$key" ] || { key=$work/publisher.key; $tools/mivo-package keygen "$key" > /dev/null; }
publish_packages "$key" "$host_port"
start_service "$work/catalogue" service
answer_port=$port
start_service "$work/empty" empty
empty_port=$port

export TMPDIR=$work/tmp APPDATA=$appdata MIVO_UPDATE_SERVER=127.0.0.1:$answer_port
export MIVO_UPDATER_UNATTENDED=1 QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

attach() { # image: mounts it at $mnt through a loop device (replaying the journal after a cut)
    loop=$(losetup -f --show "$1") || missing "no free loop device for $1"
    # Without a journal, the check a machine makes when it starts comes first.
    if [ "$fs" = ext2 ]; then e2fsck -fy "$loop" > "$work/fsck.log" 2>&1 || [ $? -lt 4 ]; fi
    mount -t "$fs" "$loop" "$mnt"
}
# A fresh image of the old installation, made directly on a loop device.
golden_image() {
    rm -f "$work/golden.img"
    case $fs in
    ext4)
        truncate -s 256M "$work/golden.img"
        # 4 KiB blocks and inodes enough for staged files beside the installation; every table
        # written now, so that no background initialisation writes during a run.
        quietly mkfs.ext4 -F -b 4096 -N 32768 -E lazy_itable_init=0,lazy_journal_init=0 \
            "$work/golden.img" ;;
    xfs)
        truncate -s 320M "$work/golden.img"
        quietly mkfs.xfs -f "$work/golden.img" ;;
    btrfs)
        truncate -s 256M "$work/golden.img"
        quietly mkfs.btrfs -f "$work/golden.img" ;;
    ext2)
        truncate -s 256M "$work/golden.img"
        quietly mkfs.ext2 -F -b 4096 -N 32768 "$work/golden.img" ;;
    esac
    attach "$work/golden.img"
    populate
    sync
    detach
}
# The image of a round on powercut_fs, attached and mounted at $mnt.
start_disk() {
    cp --sparse=always "$work/golden.img" "$work/backing.img"
    "$powercut_fs" "$work/backing.img" "$disk" 2> "$work/powercut_fs.log" &
    fuse_pid=$!
    for _ in $(seq 200); do [ -e "$disk/control" ] && break; sleep 0.05; done
    [ -e "$disk/control" ] || missing "powercut_fs did not mount: $(cat "$work/powercut_fs.log")"
    attach "$disk/image"
}
# What the cut left, as a file of its own: the backing file with the blocks the cut kept.
take_cut() {
    detach
    cp --sparse=always "$work/backing.img" "$work/cut.img"
    echo "save $work/cut.img" > "$disk/control"
    stop_disk
}

# One update as the launcher's copy runs it, from the updater's start:
#   run                        to its end; prints "ended", the seconds it took and the seconds of
#                              each flush it made
#   run flush N                powercut_fs freezes at the run's N-th flush
#   run gap N SECONDS SEED KIND  the cut comes that long after the run's N-th flush (0: after its
#                              start), as KIND says: "plain"; "fsync", right after another program
#                              fsyncs a file of its own on the same file system; "sync", at the
#                              updater's first flush after another program's syncfs
# The updater never outlives a cut (nothing it does afterwards reaches the disk): it is killed as
# soon as powercut_fs has frozen. A run that ends before its cut is cut at its end, before the
# file system wrote out what was left. Prints "cut" or "ended" and the seconds from the start.
run() {
    python3 - "$install/updater" "$install" "$disk/control" "$@" <<'PY'
import ctypes, os, subprocess, sys, time
updater, install, control = sys.argv[1:4]
how = sys.argv[4] if len(sys.argv) > 4 else ""
def flushes():
    with open(control) as f:
        return int(f.read().split()[1])
def frozen():
    with open(control) as f:
        return "frozen 1" in f.read()
def command(text):
    with open(control, "w") as f:
        f.write(text + "\n")
def cut(kind, seed):
    if kind == "fsync":
        # Makes a journaling file system write out its journal, with whatever the updater has
        # changed by then, whether the updater asked for it or not.
        with open(os.path.join(install, "..", "stranger.txt"), "ab") as f:
            f.write(b"x")
            f.flush()
            os.fsync(f.fileno())
    if kind == "sync":
        fd = os.open(install, os.O_RDONLY)
        ctypes.CDLL(None, use_errno=True).syncfs(fd)
        os.close(fd)
        command("freeze-next")
        return
    command(f"cut {seed}")
base = flushes()
if how == "flush":
    command(f"freeze-at {base + int(sys.argv[5])}")
if how == "gap":
    after, delay, seed, kind = int(sys.argv[5]), float(sys.argv[6]), sys.argv[7], sys.argv[8]
times = []
with open(os.path.join(os.environ["TMPDIR"], "..", "run.err"), "ab") as err:
    t0 = time.monotonic()
    p = subprocess.Popen([updater, "-u", "-q", "-root", install],
                         stdout=subprocess.DEVNULL, stderr=err)
    since = None if how == "gap" and after > 0 else t0
    cutting = False
    while p.poll() is None:
        if how == "" :
            n = flushes() - base
            while len(times) < n:
                times.append(round(time.monotonic() - t0, 4))
        elif how == "flush" or cutting:
            if frozen():
                break
        elif since is None:
            if flushes() - base >= after:
                since = time.monotonic()
        elif time.monotonic() >= since + delay:
            cut(kind, seed)
            cutting = True
            continue
        time.sleep(0.0005)
    at = round(time.monotonic() - t0, 3)
    if p.poll() is None:
        p.kill()
        p.wait(60)
        print("cut", at)
    else:
        p.wait(120)
        while how == "" and len(times) < flushes() - base:
            times.append(round(time.monotonic() - t0, 4))
        if how == "gap" and not frozen():
            cut("plain", seed)
        print("cut" if how == "gap" or (how == "flush" and frozen()) else "ended", at,
              " ".join(map(str, times)))
PY
}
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
kind() {
    case "$1" in
    "$old_state") echo OLD ;;
    "$new_state") echo NEW ;;
    *) echo MIXED ;;
    esac
}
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
cuts=0
declare -A count
# One round: a run on powercut_fs cut as asked ("flush N" or "at SECONDS SEED"), then the image as
# the cut left it, mounted and started from twice.
round() {
    local group=$1 label=$2 how at s r k moment line details
    shift 2
    start_disk
    read -r how at <<< "$(run "$@")"
    if [ "$how" != cut ]; then
        detach
        stop_disk
        echo "$fs $label: the run ended after ${at}s before the cut came; not counted"
        count[$fs $group uncut]=$((${count[$fs $group uncut]:-0} + 1))
        return
    fi
    take_cut
    cuts=$((cuts + 1))
    attach "$work/cut.img"
    line="$fs $label: cut at ${at}s from the start:" details=
    for moment in 1 2 3; do
        case $moment in
        2) restart nothing || failed=1 ;;
        3) restart || failed=1 ;;
        esac
        read -r s r <<< "$(state)"
        k=$(kind "$s")
        count[$fs $group $moment $k]=$((${count[$fs $group $moment $k]:-0} + 1))
        [ "$r" = clean ] || count[$fs $group $moment runfolder]=$((${count[$fs $group $moment runfolder]:-0} + 1))
        line="$line $k"
        if [ "$moment" -gt 1 ]; then
            [ "$r" = clean ] || { line="$line(run folder left)"; failed=1; }
            if [ "$k" = MIXED ]; then
                failed=1
                cp "$work/listing.txt" "$work/mixed-$fs-$group-${label// /-}-$moment.txt"
            fi
            if [ "$moment" = 3 ] && [ "$k" != NEW ]; then failed=1; fi
        fi
        if [ "$k" = MIXED ]; then details="$details
$(describe "$work/listing.txt")"; fi
    done
    detach
    echo "$line$details"
}

groups=()
for fs in "${filesystems[@]}"; do
    golden_image
    attach "$work/golden.img"
    read -r old_state _ <<< "$(state)"
    cp "$work/listing.txt" "$work/old.txt"
    detach
    # The clean run, on powercut_fs without a cut: the state after it, the flushes it makes and
    # the time it takes.
    start_disk
    read -r how span times <<< "$(run)"
    read -r -a flush_times <<< "$times"
    total=${#flush_times[@]}
    read -r new_state left <<< "$(state)"
    cp "$work/listing.txt" "$work/new.txt"
    detach
    stop_disk
    [ "$how" = ended ] && [ "$left" = clean ] && [ "$new_state" != "$old_state" ] \
        || { echo "$fs: the clean update did not go through"; cat "$work/run.err"; exit 1; }
    [ "$total" -gt 0 ] || { echo "$fs: the clean run made no flush; the rig sees none"; exit 1; }
    echo "$fs: a clean install run makes $total flushes and takes ${span}s; flushes at: ${flush_times[*]}"
    echo "Each round: where the cut came; the state right after it, after a start with nothing" \
        "offered, after a start with the update offered."
    for n in $(seq 1 "$total"); do
        round flush "flush $n of $total" flush "$n"
    done
    # The random cuts go round the gaps between flushes (before the first, after the last), at a
    # random moment of each: first all of them right after a stranger's fsync, then all plain,
    # then all at the first flush after a stranger's syncfs, and so on.
    bounds=(0 "${flush_times[@]}" "$span")
    gaps=$((total + 1))
    kinds=(fsync plain sync)
    for i in $(seq 0 $((randoms - 1))); do
        gap=$((i % gaps))
        kind=${kinds[$(((i / gaps) % 3))]}
        delay=$(python3 -c "import random; random.seed($i); print(round(random.uniform(0, max(0, ${bounds[$((gap + 1))]} - ${bounds[$gap]})), 4))")
        round random "random cut $i: ${delay}s after flush $gap, $kind" gap "$gap" "$delay" "$((i + 1))" "$kind"
    done
    groups+=("$fs flush" "$fs random")
done

echo
printf '%-18s %-38s %5s %5s %5s %11s\n' "" "" OLD NEW MIXED "run folder"
for g in "${groups[@]}"; do
    for moment in 1 2 3; do
        case $moment in
        1) what="right after the cut" ;;
        2) what="after a start with nothing offered" ;;
        3) what="after a start with the update offered" ;;
        esac
        case $g in
        *flush) where="${g% *} at a flush" ;;
        *) where="${g% *} at random" ;;
        esac
        printf '%-18s %-38s %5d %5d %5d %11d\n' "$where" "$what" "${count[$g $moment OLD]:-0}" \
            "${count[$g $moment NEW]:-0}" "${count[$g $moment MIXED]:-0}" \
            "${count[$g $moment runfolder]:-0}"
    done
    [ -z "${count[$g uncut]:-}" ] || echo "$g: ${count[$g uncut]} rounds ended before their cut"
done
[ "$cuts" -gt 0 ] || { echo "FAIL: no round was cut"; exit 1; }
exit $failed
