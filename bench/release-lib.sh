# What the benchmarks that run a whole update share, sourced by them: the publisher's side of
# the update from 7.0 to 7.1 (core) and 1.0 to 2.0 (chat) — the packages built and signed with
# the project's tools — and the answer services. Each uses the caller's $tools (the folder of
# mivo-package and mivo-update-server), $work (its scratch folder, with release/, www/ and
# catalogue/ in it) and the pids array its exit trap ends.

# Runs a command and shows its output only when it fails.
quietly() { local log; log=$(mktemp); "$@" > "$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }; rm -f "$log"; }

# The trees the publisher builds from into $1: release/core-old, core-new, chat-old and chat-new,
# as installed (old) and as released (new): 3,000 core files (2,880 replaced, a third of them
# changed in a few bytes, one made executable; 120 added, some in new folders, the rest removed)
# and a plug-in of 200.
write_release_trees() {
    python3 - "$1" <<'PY'
import os, random, sys
random.seed(7)
r = sys.argv[1]
def put(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
def noise(n):
    return bytes(random.getrandbits(8) for _ in range(n))
for d in range(30):
    for f in range(100):
        name = f"d{d:02}/f{f:03}.dat"
        old = b"old " + noise(random.randint(200, 3000))
        put(f"{r}/core-old/{name}", old)
        if f < 96:   # 2,880 replaced (a replaced file keeps its own mode)
            # a third of them changed in a few bytes only: they go as patches
            data = (b"new " + old[4:200] + noise(8) + old[208:] if f % 3 == 1
                    else b"new " + noise(random.randint(200, 3000)))
            put(f"{r}/core-new/{name}", data, 0o755 if f == 0 else 0o644)
        # the others are removed
    for f in range(100, 104):   # 120 added, some in new folders
        put(f"{r}/core-new/d{d:02}/{'n/' if f == 100 else ''}f{f:03}.dat", b"added " + noise(500))
put(f"{r}/core-old/version.txt", b"7.0\n")
put(f"{r}/core-new/version.txt", b"7.1\n")
for f in range(200):
    put(f"{r}/chat-old/chat/p{f:03}.dll", b"chat 1.0 " + noise(1000))
    put(f"{r}/chat-new/chat/{'sub/' if f % 2 else ''}p{f:03}.dll", b"chat 2.0 " + noise(1000))
put(f"{r}/chat-old/chat/version.txt", b"1.0\n")
put(f"{r}/chat-new/chat/version.txt", b"2.0\n")
PY
}

# Builds each package from release/NAME-old to release/NAME-new, signs it with the key $1 for
# packages served at 127.0.0.1:$2, and puts its request into catalogue/.
publish_packages() {
    local key=$1 host_port=$2 c name type old new
    for c in "core app 7.0 7.1" "chat plugin 1.0 2.0"; do
        read -r name type old new <<< "$c"
        quietly $tools/mivo-package build --project mivo --name "$name" --type "$type" \
            --version "$new" --old "$work/release/$name-old" --base "$old" \
            --new "$work/release/$name-new" -o "$work/www/$name-$new.zip"
        echo "- $name $new" > "$work/changes"
        $tools/mivo-package sign "$work/www/$name-$new.zip" --key "$key" \
            --project mivo --name "$name" --type "$type" --version "$new" --base "$old" \
            --timestamp "$(date +%s)" \
            --link "http://127.0.0.1:$host_port/$name-$new.zip" --description "MivoNet $name $new" \
            --changelog "$work/changes" > "$work/catalogue/$name.xml"
    done
}

# Starts mivo-update-server on the catalogue folder $1 (logs named $2) and sets port to its port.
start_service() {
    $tools/mivo-update-server --catalogue "$1" --listen 127.0.0.1:0 \
        > "$work/$2.out" 2> "$work/$2.log" &
    pids+=($!)
    for _ in $(seq 100); do grep -qs listening "$work/$2.out" && break; sleep 0.1; done
    port=$(sed -n 's/.*://p' "$work/$2.out")
}
