#include "base/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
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

FILE* readStream(int fd) { return ::fdopen(fd, "rb"); }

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

namespace {
// Every byte through `put` (write or send), retried on EINTR.
template <typename Put>
bool putAll(const char* data, qint64 size, Put put) {
    while (size > 0) {
        const ssize_t n = put(data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}
}  // namespace

bool writeAll(int fd, const char* data, qint64 size) {
    return putAll(data, size, [fd](const char* d, size_t n) { return ::write(fd, d, n); });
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

// ---- Child processes ------------------------------------------------------------------

QByteArray executablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return {};
    return QByteArray(buf, qsizetype(n));
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void setLimit(int resource, qint64 bytes) {
    if (bytes <= 0) return;
    struct rlimit lim {};
    if (::getrlimit(resource, &lim) != 0) return;
    rlim_t want = rlim_t(bytes);
    if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max) want = lim.rlim_max;
    lim.rlim_cur = want;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) lim.rlim_max = want;
    ::setrlimit(resource, &lim);
}

}  // namespace

pid_t spawnChild(const QByteArray& program, const QList<QByteArray>& args, const QList<int>& fds,
                 const ChildLimits& limits) {
    // Everything the child needs is made before fork: between fork and exec only system
    // calls run, since other threads may hold the allocator's locks.
    std::vector<QByteArray> keep;
    keep.reserve(size_t(args.size()) + 1);
    keep.push_back(program);
    for (const QByteArray& a : args) keep.push_back(a);
    std::vector<char*> argv;
    for (QByteArray& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int count = int(fds.size());
    int above = 3 + count;
    for (int fd : fds) above = std::max(above, fd + 1);
    std::vector<int> from(fds.begin(), fds.end());
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid != 0) return pid;

    // The child. The death signal follows the thread that forked, not the process: a
    // child is used and reaped within one call of the thread that made it (a pool thread
    // does not end while it runs a task), so it never outlives its caller by this rule.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM}) ::signal(sig, SIG_DFL);
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    setLimit(RLIMIT_STACK, limits.stackBytes);
    if (!kAddressSanitizer) setLimit(RLIMIT_AS, limits.addressSpaceBytes);
    setLimit(RLIMIT_CPU, limits.cpuSeconds);
    // Out of the way first, then into place: the sources may sit on 3, 4, ...
    for (int i = 0; i < count; ++i) {
        from[size_t(i)] = ::fcntl(from[size_t(i)], F_DUPFD_CLOEXEC, above);
        if (from[size_t(i)] < 0) ::_exit(127);
    }
    for (int i = 0; i < count; ++i) {
        if (::dup2(from[size_t(i)], 3 + i) < 0) ::_exit(127);  // dup2 clears close-on-exec
    }
    ::close_range(unsigned(3 + count), ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int killChild(pid_t pid) { return pid > 0 ? ::kill(pid, SIGKILL) : -1; }

ChildEnd reapChild(pid_t pid) {
    ChildEnd end;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid && WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else if (r == pid && WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

bool socketPair(int fds[2], int bufferBytes) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    if (bufferBytes > 0) {
        for (int i = 0; i < 2; ++i) {
            ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
            ::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        }
    }
    return true;
}

bool sendAll(int fd, const char* data, qint64 size) {
    return putAll(data, size, [fd](const char* d, size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

int waitReadable(int fd, int timeoutMs) {
    struct pollfd p {fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r >= 0 || errno != EINTR) return r > 0 ? 1 : r;
    }
}

qint64 monotonicMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {
void (*g_onAlarm)() = nullptr;
void handleAlarm(int) {
    if (g_onAlarm) g_onAlarm();
}
}  // namespace

void setAlarm(qint64 ms, void (*onAlarm)()) {
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (ms <= 0) return;
    g_onAlarm = onAlarm;
    struct sigaction sa {};
    sa.sa_handler = handleAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &sa, nullptr);
    struct itimerval once {};
    once.it_value.tv_sec = time_t(ms / 1000);
    once.it_value.tv_usec = suseconds_t((ms % 1000) * 1000);
    ::setitimer(ITIMER_REAL, &once, nullptr);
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
