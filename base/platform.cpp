#include "base/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace glimora::sys {

namespace {

constexpr int kAlways = O_CLOEXEC | O_NOCTTY;

void fill(const struct stat& st, FileStatus* out) {
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    out->size = qint64(st.st_size);
    out->mode = unsigned(st.st_mode & 07777);
    out->device = quint64(st.st_dev);
    out->inode = quint64(st.st_ino);
    out->owner = quint64(st.st_uid);
    out->sticky = (st.st_mode & S_ISVTX) != 0;
    out->mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out->links = quint64(st.st_nlink);
}

constexpr char kTagAttribute[] = "user.glimora";

// Failures asked for by tests: per call, the error and how many calls still fail.
struct Injected {
    std::atomic<int> err{0};
    std::atomic<int> left{0};
};
Injected g_injected[int(Call::Count)];

// True (errno set) when this call is to fail.
bool injectedFailure(Call call) {
    Injected& i = g_injected[int(call)];
    const int err = i.err.load();
    if (err == 0) return false;
    int left = i.left.load();
    if (left == 0) return false;
    if (left > 0 && !i.left.compare_exchange_strong(left, left - 1)) return injectedFailure(call);
    errno = err;
    return true;
}

}  // namespace

void failCall(Call call, int err, int times) {
    Injected& i = g_injected[int(call)];
    i.left.store(err == 0 ? 0 : times);
    i.err.store(err);
}

int openAt(int dirFd, const QByteArray& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::openat(dirFd < 0 ? AT_FDCWD : dirFd, path.constData(), flags | kAlways, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {
int openReading(int dirFd, const QByteArray& path, bool followLink) {
    const int fd = openAt(dirFd, path, O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
}  // namespace

int openForReading(const QByteArray& path, bool followLink) { return openReading(-1, path, followLink); }

int openForReadingAt(int dirFd, const QByteArray& name) { return openReading(dirFd, name, false); }

int openFolder(const QByteArray& path, bool followLink) {
    return openAt(-1, path, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
}

int openFolderAt(int dirFd, const QByteArray& name) {
    return openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int openUnnamed(int dirFd, const QByteArray& folder) {
#ifdef O_TMPFILE
    // The mode is left to the umask, as for any new file of the user.
    return openAt(dirFd, folder, O_TMPFILE | O_WRONLY, 0666);
#else
    (void)dirFd;
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int close(int fd) { return ::close(fd); }

QByteArray descriptorPath(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }

qint64 openFileLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    return lim.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(lim.rlim_cur);
}

bool status(int fd, FileStatus* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    fill(st, out);
    return true;
}

bool pathStatus(const QByteArray& path, FileStatus* out) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return false;
    if (out) fill(st, out);
    return true;
}

bool nameStatus(const QByteArray& path, FileStatus* out, bool* isLink) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (out) fill(st, out);
    if (isLink) *isLink = S_ISLNK(st.st_mode);
    return true;
}

bool nameStatusAt(int dirFd, const QByteArray& name, FileStatus* out, bool* isLink) {
    struct stat st {};
    if (::fstatat(dirFd < 0 ? AT_FDCWD : dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (out) fill(st, out);
    if (isLink) *isLink = S_ISLNK(st.st_mode);
    return true;
}

qint64 freeBytes(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return -1;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

bool setFileTag(int fd, const QByteArray& tag) {
    return ::fsetxattr(fd, kTagAttribute, tag.constData(), size_t(tag.size()), 0) == 0;
}

void clearFileTag(int fd) { ::fremovexattr(fd, kTagAttribute); }

QByteArray fileTag(int fd) {
    char buffer[256];
    const ssize_t n = ::fgetxattr(fd, kTagAttribute, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

qint64 read(int fd, char* data, qint64 size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n >= 0 || errno != EINTR) return qint64(n);
    }
}

int sync(int fd) {
    if (injectedFailure(Call::Sync)) return -1;
    const int r = ::fsync(fd);
    // Pipes and some special files cannot be synced; there is nothing to lose there.
    return r != 0 && errno == EINVAL ? 0 : r;
}

int changeMode(int fd, unsigned mode) { return ::fchmod(fd, mode_t(mode)); }

int lockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

int linkUnnamed(int fd, int dirFd, const QByteArray& name) {
    if (injectedFailure(Call::Link)) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dirFd < 0 ? AT_FDCWD : dirFd, name.constData(), AT_SYMLINK_FOLLOW);
}

int link(const QByteArray& from, const QByteArray& to) {
    if (injectedFailure(Call::Link)) return -1;
    return ::link(from.constData(), to.constData());
}

int linkAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (injectedFailure(Call::Link)) return -1;
    return ::linkat(fromDir < 0 ? AT_FDCWD : fromDir, from.constData(), toDir < 0 ? AT_FDCWD : toDir,
                    to.constData(), 0);
}

int rename(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    return ::renameat(fromDir < 0 ? AT_FDCWD : fromDir, from.constData(), toDir < 0 ? AT_FDCWD : toDir,
                      to.constData());
}

int renameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    return ::renameat2(fromDir < 0 ? AT_FDCWD : fromDir, from.constData(), toDir < 0 ? AT_FDCWD : toDir,
                       to.constData(), RENAME_NOREPLACE);
}

int unlinkAt(int dirFd, const QByteArray& name) {
    return ::unlinkat(dirFd < 0 ? AT_FDCWD : dirFd, name.constData(), 0);
}

int unlink(const QByteArray& path) { return ::unlink(path.constData()); }

int unlinkRaw(const char* path) { return ::unlink(path); }

int unlinkAtRaw(int dirFd, const char* name) { return ::unlinkat(dirFd < 0 ? AT_FDCWD : dirFd, name, 0); }

int makeFolderAt(int dirFd, const QByteArray& name, unsigned mode) {
    return ::mkdirat(dirFd < 0 ? AT_FDCWD : dirFd, name.constData(), mode_t(mode));
}

int removeFolderAt(int dirFd, const QByteArray& name) {
    return ::unlinkat(dirFd < 0 ? AT_FDCWD : dirFd, name.constData(), AT_REMOVEDIR);
}

bool canWriteInto(const QByteArray& folder) { return ::access(folder.constData(), W_OK | X_OK) == 0; }

qint64 nameMax(const QByteArray& folder) {
    const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return max > 0 ? qint64(max) : 255;
}

quint64 userId() { return quint64(::getuid()); }

QByteArray userDatabaseHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? QByteArray(pw->pw_dir) : QByteArray();
}

qint64 raiseOpenFileLimit(qint64 wanted) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
    if (lim.rlim_cur == RLIM_INFINITY) return wanted;
    if (rlim_t(wanted) > lim.rlim_cur) {
        struct rlimit raised = lim;
        // Without a hard limit, the kernel's own ceiling is still there.
        const rlim_t ceiling = lim.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_max;
        raised.rlim_cur = std::min(ceiling, rlim_t(wanted));
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? wanted : qint64(lim.rlim_cur);
}

void tuneHeap() {
#ifdef __GLIBC__
    // Decoded pictures and pages allocate and free buffers of several megabytes: up to
    // 32 MB they come from the heap, which keeps up to 64 MB of freed memory for the next
    // one, instead of being mapped (and faulted in) afresh each time.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

QList<QByteArray> folderNames(const QByteArray& path) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(path.constData());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names << QByteArray(e->d_name);
    }
    ::closedir(dir);
    return names;
}

bool forEachName(const QByteArray& path, const std::function<bool(std::string_view name)>& each) {
    DIR* dir = ::opendir(path.constData());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (!each(name)) break;
    }
    ::closedir(dir);
    return true;
}

bool forEachNameAt(int dirFd, const std::function<bool(std::string_view name)>& each) {
    // The stream takes its own descriptor: the caller's stays open and keeps its place.
    const int own = duplicate(dirFd);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (!each(name)) break;
    }
    ::closedir(dir);
    return true;
}

namespace {
void (*g_onSignal)() = nullptr;

void handleTerminating(int sig) {
    if (g_onSignal) g_onSignal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}
}  // namespace

void onTerminatingSignals(void (*onSignal)()) {
    g_onSignal = onSignal;
    struct sigaction sa {};
    sa.sa_handler = handleTerminating;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace glimora::sys
