#!/usr/bin/env bash
# Proves that the README's two commands work on a machine that has nothing installed: makes a
# minimal Debian 12 root file system (mmdebstrap --variant=minbase, from this machine's own apt
# sources), puts a clean clone of the repository's committed state into it, and runs there, as a
# new user would, scripts/install-deps.sh, scripts/run-tests.sh and scripts/demo.sh.
#
# Needs root (CI runs as root). The base tarball is cached under /var/cache/mivo-fresh-machine,
# one per day, so that a second run the same day skips the bootstrap.
#
#   scripts/check-fresh-machine.sh            the whole check
#   MIVO_FRESH_KEEP=1 ...                     keep the root file system afterwards, for a look
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "check-fresh-machine: needs root (chroot, mounts)" >&2
    exit 2
fi

for tool in mmdebstrap unshare; do
    if ! command -v "$tool" >/dev/null; then
        echo "Installing: mmdebstrap"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            mmdebstrap >/dev/null
    fi
done

# The machine's own sources, so that the fresh root gets its packages where this machine does.
sources=
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
    if [ -f "$f" ] && grep -q 'debian' "$f"; then sources=$f; break; fi
done
[ -n "$sources" ] || { echo "check-fresh-machine: no Debian apt sources found" >&2; exit 2; }

cache=/var/cache/mivo-fresh-machine
base=$cache/bookworm-minbase-$(date +%F).tar
mkdir -p "$cache"
if [ ! -f "$base" ]; then
    echo "== Bootstrapping a minimal Debian 12 root from $sources"
    rm -f "$cache"/bookworm-minbase-*.tar
    start=$SECONDS
    mmdebstrap --variant=minbase --mode=root --quiet \
        --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Check-Date "false"' \
        --format=tar bookworm "$cache/partial.tar" "$sources"
    mv "$cache/partial.tar" "$base"
    echo "   done in $((SECONDS - start)) s"
fi

root=$(mktemp -d /var/tmp/mivo-fresh.XXXXXX)
cleanup() {
    if [ -n "${MIVO_FRESH_KEEP:-}" ]; then
        echo "The root file system stays in $root"
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT

tar -xf "$base" -C "$root"
# Name resolution as on this machine; nothing else of the host goes in.
cp /etc/resolv.conf /etc/hosts "$root/etc/"
git clone -q --no-local "$repo" "$root/src"

echo "== In the fresh root: scripts/install-deps.sh, scripts/run-tests.sh, scripts/demo.sh"
start=$SECONDS
# A private mount namespace: /proc, /sys and /dev are mounted for the chroot only and go away
# with it, whatever happens.
status=0
unshare --mount --fork --pid bash -s "$root" <<'INNER' || status=$?
set -euo pipefail
root=$1
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
# -Werror as under CI; the fuzz targets are built and started, a few seconds each.
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 CI=true MIVO_FUZZ_SECONDS=5 \
    bash -c 'cd /src && scripts/install-deps.sh && scripts/run-tests.sh && scripts/demo.sh'
INNER
if [ "$status" -ne 0 ]; then
    echo "check-fresh-machine: FAILED in the fresh root (exit $status) after $((SECONDS - start)) s:" \
        "a package or file the build needs is not installed by scripts/install-deps.sh" >&2
    exit 1
fi
echo "== Fresh machine: set-up, every test and the demo passed in $((SECONDS - start)) s"
