// A disk with a volatile write cache, as a FUSE file system holding one file, "image", for a loop
// device. Writes to the image stay in memory until the image is fsync'ed (the loop driver turns
// the flushes and FUA writes of the file system on it into fsync); only then do they reach the
// backing file, which is what survives a power cut. On command the disk freezes: from then on
// nothing reaches the backing file any more, while the file system above goes on working in
// memory until it is unmounted.
//
//   powercut_fs BACKING MOUNTPOINT
//
// "control" beside "image" takes one command per write:
//   freeze-at N   freeze right after the N-th flush (counted from the mount) has reached the disk
//   freeze-next   freeze right after the next flush has reached the disk
//   cut SEED      freeze now; of the blocks written since the last flush, a random half (chosen
//                 by SEED) is kept as well: a disk writes its cache out in any order before the
//                 flush that forces it
//   save PATH     write the kept blocks into PATH, a copy of the backing file made after the cut
// and reads as "flushes N", "frozen 0|1", "dirty N" (blocks not yet flushed), "kept N".

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BlockSize = 4096;
using Block = std::array<char, BlockSize>;

struct Disk
{
    int backing = -1;
    off_t size = 0;
    std::map<uint64_t, Block> dirty;
    std::map<uint64_t, Block> kept;
    uint64_t flushes = 0;
    uint64_t freezeAt = 0;
    bool frozen = false;
};

Disk disk;

const char *const imagePath = "/image";
const char *const controlPath = "/control";

bool readBacking(uint64_t block, Block *into)
{
    into->fill(0);
    const ssize_t n = pread(disk.backing, into->data(), BlockSize, off_t(block * BlockSize));
    return n >= 0;
}

std::string status()
{
    return "flushes " + std::to_string(disk.flushes) + "\nfrozen " + (disk.frozen ? "1" : "0")
        + "\ndirty " + std::to_string(disk.dirty.size()) + "\nkept "
        + std::to_string(disk.kept.size()) + "\n";
}

int doGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (std::strcmp(path, imagePath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = disk.size;
    } else if (std::strcmp(path, controlPath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = 0;
    } else {
        return -ENOENT;
    }
    return 0;
}

int doReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    for (const char *name : {".", "..", "image", "control"})
        fill(buf, name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int doOpen(const char *path, fuse_file_info *fi)
{
    if (std::strcmp(path, imagePath) != 0 && std::strcmp(path, controlPath) != 0)
        return -ENOENT;
    // No page cache in between: every write of the loop driver arrives here at once.
    fi->direct_io = 1;
    return 0;
}

int doRead(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    if (std::strcmp(path, controlPath) == 0) {
        const std::string text = status();
        if (offset >= off_t(text.size()))
            return 0;
        const size_t n = std::min(size, text.size() - size_t(offset));
        std::memcpy(buf, text.data() + offset, n);
        return int(n);
    }
    if (offset >= disk.size)
        return 0;
    size = std::min(size, size_t(disk.size - offset));
    size_t done = 0;
    while (done < size) {
        const uint64_t block = uint64_t(offset + off_t(done)) / BlockSize;
        const size_t within = size_t(offset + off_t(done)) % BlockSize;
        const size_t n = std::min(size - done, BlockSize - within);
        const auto it = disk.dirty.find(block);
        if (it != disk.dirty.end()) {
            std::memcpy(buf + done, it->second.data() + within, n);
        } else if (pread(disk.backing, buf + done, n, offset + off_t(done)) < 0) {
            return -errno;
        }
        done += n;
    }
    return int(size);
}

int command(const std::string &line)
{
    char path[4096];
    unsigned long long number = 0;
    if (std::sscanf(line.c_str(), "freeze-at %llu", &number) == 1) {
        disk.freezeAt = number;
        return 0;
    }
    if (line == "freeze-next") {
        disk.freezeAt = disk.flushes + 1;
        return 0;
    }
    if (std::sscanf(line.c_str(), "cut %llu", &number) == 1) {
        if (disk.frozen)
            return 0;
        disk.frozen = true;
        std::mt19937_64 random(number);
        for (const auto &[block, data] : disk.dirty)
            if (random() & 1)
                disk.kept.emplace(block, data);
        return 0;
    }
    if (std::sscanf(line.c_str(), "save %4095s", path) == 1) {
        if (!disk.frozen)
            return -EINVAL;
        const int fd = ::open(path, O_WRONLY);
        if (fd < 0)
            return -errno;
        for (const auto &[block, data] : disk.kept) {
            const size_t n = std::min(BlockSize, size_t(disk.size - off_t(block * BlockSize)));
            if (pwrite(fd, data.data(), n, off_t(block * BlockSize)) != ssize_t(n)) {
                const int error = errno;
                ::close(fd);
                return -error;
            }
        }
        const int result = fsync(fd) == 0 ? 0 : -errno;
        ::close(fd);
        return result;
    }
    return -EINVAL;
}

int doWrite(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *)
{
    if (std::strcmp(path, controlPath) == 0) {
        std::string line(buf, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const int result = command(line);
        return result < 0 ? result : int(size);
    }
    if (offset + off_t(size) > disk.size)
        return -ENOSPC;
    size_t done = 0;
    while (done < size) {
        const uint64_t block = uint64_t(offset + off_t(done)) / BlockSize;
        const size_t within = size_t(offset + off_t(done)) % BlockSize;
        const size_t n = std::min(size - done, BlockSize - within);
        auto it = disk.dirty.find(block);
        if (it == disk.dirty.end()) {
            Block fresh;
            if (n < BlockSize && !readBacking(block, &fresh))
                return -EIO;
            it = disk.dirty.emplace(block, fresh).first;
        }
        std::memcpy(it->second.data() + within, buf + done, n);
        done += n;
    }
    return int(size);
}

int doFsync(const char *path, int, fuse_file_info *)
{
    if (std::strcmp(path, imagePath) != 0 || disk.frozen)
        return 0;
    for (const auto &[block, data] : disk.dirty) {
        const size_t n = std::min(BlockSize, size_t(disk.size - off_t(block * BlockSize)));
        if (pwrite(disk.backing, data.data(), n, off_t(block * BlockSize)) != ssize_t(n))
            return -EIO;
    }
    disk.dirty.clear();
    ++disk.flushes;
    if (disk.freezeAt != 0 && disk.flushes == disk.freezeAt)
        disk.frozen = true;
    return 0;
}

int doTruncate(const char *path, off_t size, fuse_file_info *)
{
    // The loop driver never resizes its file; "> control" does, harmlessly.
    return std::strcmp(path, controlPath) == 0 || size == disk.size ? 0 : -EPERM;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    disk.backing = ::open(argv[1], O_RDWR);
    struct stat st;
    if (disk.backing < 0 || fstat(disk.backing, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    disk.size = st.st_size;
    fuse_operations ops {};
    ops.getattr = doGetattr;
    ops.readdir = doReaddir;
    ops.open = doOpen;
    ops.read = doRead;
    ops.write = doWrite;
    ops.fsync = doFsync;
    ops.truncate = doTruncate;
    // Foreground and single-threaded: the disk's state needs no locks.
    char name[] = "powercut_fs";
    char foreground[] = "-f";
    char single[] = "-s";
    char *args[] = {name, foreground, single, argv[2], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
