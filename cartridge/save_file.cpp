#include "cartridge/save_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void (*SaveReplaceHook)(const char* temporaryPath) = nullptr;

namespace {

constexpr int MaxLinkHops = 40;  // as the kernel's own limit

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Follows symbolic links from `path` to the file they end at (which need not
// exist). Returns false, with errno set, for a loop or an unreadable link.
bool FollowLinks(const std::string& path, std::string* target) {
    std::string p = path;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = p;
            return true;
        }
        char buffer[4096];
        ssize_t n = readlink(p.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) return false;
        std::string next(buffer, size_t(n));
        p = next[0] == '/' ? next : DirectoryOf(p) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

bool WriteAll(int fd, const u8* data, int bytes, int* err) {
    size_t done = 0;
    while (done < size_t(bytes)) {
        ssize_t n = pwrite(fd, data + done, size_t(bytes) - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Overwrites the file itself: the only way to reach every name of a file with
// several hard links, or a file whose directory takes no new files.
bool WriteInPlace(const std::string& path, const u8* data, int bytes, const char** what, int* err) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *what = "open";
        *err = errno;
        return false;
    }
    bool ok = WriteAll(fd, data, bytes, err);
    if (!ok) *what = "write";
    if (ok && ftruncate(fd, bytes) != 0) ok = false, *what = "truncate", *err = errno;
    if (ok && fsync(fd) != 0) ok = false, *what = "sync", *err = errno;
    if (close(fd) != 0 && ok) ok = false, *what = "close", *err = errno;
    return ok;
}

}  // namespace

// A new file beside the old one, synced and renamed over it, so an interrupted
// save leaves the previous file whole. *created tells whether the directory
// took the new file at all.
bool ReplaceFileWhole(const std::string& path, const u8* data, int bytes, int keepMode, bool* created,
                      const char** what, int* err) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    *created = fd >= 0;
    if (fd < 0) {
        *what = "create";
        *err = errno;
        return false;
    }
    auto failed = [&](const char* step, int e) {
        close(fd);
        unlink(temp.c_str());
        *what = step;
        *err = e;
        return false;
    };
    if (keepMode >= 0 && fchmod(fd, keepMode & 07777) != 0) return failed("chmod", errno);
    int e = 0;
    if (!WriteAll(fd, data, bytes, &e)) return failed("write", e);
    if (fsync(fd) != 0) return failed("sync", errno);
    if (close(fd) != 0) {
        e = errno;
        unlink(temp.c_str());
        *what = "close";
        *err = e;
        return false;
    }
    if (SaveReplaceHook) SaveReplaceHook(temp.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        e = errno;
        unlink(temp.c_str());
        *what = "rename";
        *err = e;
        return false;
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void ReadSaveFile(const std::string& path, u8* into, int bytes, std::string* problem) {
    problem->clear();
    // Non-blocking, so that a FIFO in the save's place cannot stall the load.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) *problem = std::strerror(errno);
        return;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        close(fd);
        return;
    }
    size_t done = 0;
    while (done < size_t(bytes)) {
        ssize_t n = read(fd, into + done, size_t(bytes) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *problem = std::strerror(errno);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool WriteSaveFile(const std::string& path, const u8* data, int bytes, std::string* error) {
    std::string target;
    if (!FollowLinks(path, &target)) {
        *error = path + ": cannot write the battery save (link: " + std::strerror(errno) + ")";
        return false;
    }
    const bool linked = target != path;
    const std::string name = linked ? path + " (a link to " + target + ")" : path;
    // A link planted in place of the save must not turn a save into a write
    // over some other file of the player's.
    if (linked && !EndsWith(target, ".sav")) {
        *error = path + ": battery save not written: it is a link to " + target +
                 ", which is not a .sav file; both are left as they were";
        return false;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    const char* what = "";
    int err = 0;
    bool ok;
    if (regular && st.st_nlink > 1) {
        ok = WriteInPlace(target, data, bytes, &what, &err);
    } else {
        bool created = false;
        ok = ReplaceFileWhole(target, data, bytes, regular ? int(st.st_mode) : -1, &created, &what, &err);
        // A read-only folder holding a writable save: the file can still take it.
        const char* inPlaceWhat = "";
        int inPlaceErr = 0;
        if (!ok && !created && regular) ok = WriteInPlace(target, data, bytes, &inPlaceWhat, &inPlaceErr);
    }
    if (!ok) *error = name + ": cannot write the battery save (" + what + ": " + std::strerror(err) + ")";
    return ok;
}
