/*
 * Thin wrappers over POSIX and Linux calls that turn errno into typed Error values returned as
 * Status or Result: opening and inspecting files relative to directory descriptors, links, renames
 * and removals, listing folders, resource limits, child processes with handed-on descriptors,
 * alarms and termination signals. Many file-changing calls first check a table filled by failCall,
 * so tests can make a chosen call fail a set number of times. The descriptor-relative calls map -1
 * to the working directory through at, which lets the path-based forms reuse them. Descriptors
 * opened through rawOpen, duplicate and socketPair carry close-on-exec, so only those spawnChild
 * places on purpose reach a child.
 */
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

// ---- Errors ------------------------------------------------------------------------------

Error Error::fromCode(int code) {
    // Keeps the raw number so text() can give the system's message, and sorts it into a Kind;
    // several codes share one kind, e.g. ENOSPC, EDQUOT and EFBIG all become NoSpace, and any code
    // not listed becomes Other.
    Error e;
    e.code_ = code;
    switch (code) {
        case 0: e.kind_ = Kind::None; break;
        case EEXIST: e.kind_ = Kind::Exists; break;
        case ENOENT: e.kind_ = Kind::NotFound; break;
        case ELOOP: e.kind_ = Kind::IsLink; break;
        case ENOTDIR: e.kind_ = Kind::NotFolder; break;
        case EISDIR: e.kind_ = Kind::IsFolder; break;
        case ENOTEMPTY: e.kind_ = Kind::NotEmpty; break;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: e.kind_ = Kind::NoSpace; break;
        case EACCES: e.kind_ = Kind::Permission; break;
        case EPERM: e.kind_ = Kind::NotPermitted; break;
        case EROFS: e.kind_ = Kind::ReadOnly; break;
        case ENAMETOOLONG: e.kind_ = Kind::NameTooLong; break;
        // flock with LOCK_NB fails with EWOULDBLOCK when another holder has the lock, which is how
        // lockExclusive reports Busy.
        case EWOULDBLOCK:
        case ETXTBSY:
        case EBUSY: e.kind_ = Kind::Busy; break;
        case EINTR: e.kind_ = Kind::Interrupted; break;
        case EOPNOTSUPP:
        case ENOSYS: e.kind_ = Kind::Unsupported; break;
        case EINVAL: e.kind_ = Kind::Invalid; break;
        case EXDEV: e.kind_ = Kind::CrossDevice; break;
        case EMLINK: e.kind_ = Kind::TooManyLinks; break;
        case EBADF: e.kind_ = Kind::NotOpen; break;
        case EIO: e.kind_ = Kind::Io; break;
        default: e.kind_ = Kind::Other; break;
    }
    return e;
}

// The reverse mapping, for errors made without a system call: each kind gets one representative
// code, so a round trip through fromCode keeps the kind, except Other, which takes EIO and comes
// back as Io.
Error::Error(Kind kind) : kind_(kind) {
    switch (kind) {
        case Kind::None: code_ = 0; break;
        case Kind::Exists: code_ = EEXIST; break;
        case Kind::NotFound: code_ = ENOENT; break;
        case Kind::IsLink: code_ = ELOOP; break;
        case Kind::NotFolder: code_ = ENOTDIR; break;
        case Kind::IsFolder: code_ = EISDIR; break;
        case Kind::NotEmpty: code_ = ENOTEMPTY; break;
        case Kind::NoSpace: code_ = ENOSPC; break;
        case Kind::Permission: code_ = EACCES; break;
        case Kind::NotPermitted: code_ = EPERM; break;
        case Kind::ReadOnly: code_ = EROFS; break;
        case Kind::NameTooLong: code_ = ENAMETOOLONG; break;
        case Kind::Busy: code_ = EWOULDBLOCK; break;
        case Kind::Interrupted: code_ = EINTR; break;
        case Kind::Unsupported: code_ = EOPNOTSUPP; break;
        case Kind::Invalid: code_ = EINVAL; break;
        case Kind::CrossDevice: code_ = EXDEV; break;
        case Kind::TooManyLinks: code_ = EMLINK; break;
        case Kind::NotOpen: code_ = EBADF; break;
        case Kind::Io: code_ = EIO; break;
        case Kind::Other: code_ = EIO; break;
    }
}

// Uses the stored code, so an Error built from a Kind reads as the message of that kind's
// representative code.
QString Error::text() const { return QString::fromLocal8Bit(std::strerror(code_)); }

const char* Error::nameOf(Kind kind) {
    switch (kind) {
        case Kind::None: return "None";
        case Kind::Exists: return "Exists";
        case Kind::NotFound: return "NotFound";
        case Kind::IsLink: return "IsLink";
        case Kind::NotFolder: return "NotFolder";
        case Kind::IsFolder: return "IsFolder";
        case Kind::NotEmpty: return "NotEmpty";
        case Kind::NoSpace: return "NoSpace";
        case Kind::Permission: return "Permission";
        case Kind::NotPermitted: return "NotPermitted";
        case Kind::ReadOnly: return "ReadOnly";
        case Kind::NameTooLong: return "NameTooLong";
        case Kind::Busy: return "Busy";
        case Kind::Interrupted: return "Interrupted";
        case Kind::Unsupported: return "Unsupported";
        case Kind::Invalid: return "Invalid";
        case Kind::CrossDevice: return "CrossDevice";
        case Kind::TooManyLinks: return "TooManyLinks";
        case Kind::NotOpen: return "NotOpen";
        case Kind::Io: return "Io";
        case Kind::Other: return "Other";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

namespace {

// Added to every open made through rawOpen: the descriptor is not inherited across exec, and
// opening a terminal never makes it the controlling one.
constexpr int kAlways = O_CLOEXEC | O_NOCTTY;

// The failure the last system call left behind.
Error lastError() { return Error::fromCode(errno); }
// 0 from a call: success; else the failure it left.
Status statusOf(int r) { return r == 0 ? Status() : Status(lastError()); }

// A negative descriptor means the working directory, so remove, open and the other path-based
// wrappers pass -1 to their descriptor-relative forms.
int at(int dirFd) { return dirFd < 0 ? AT_FDCWD : dirFd; }

// Copies the stat fields the program uses; mode keeps the permission, setuid, setgid and sticky
// bits, and times become nanoseconds since the epoch, e.g. 5 s and 250 ns give 5000000250.
void fill(const struct stat& st, FileStatus* out) {
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    out->link = S_ISLNK(st.st_mode);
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

// Reads errno only when the call failed, so it has to run straight after the stat call, before
// anything else can change errno.
Result<FileStatus> statusFrom(int r, const struct stat& st) {
    if (r != 0) return lastError();
    FileStatus out;
    fill(st, &out);
    return out;
}

// An attribute in the user namespace, which the file's owner can set without privileges.
constexpr char kTagAttribute[] = "user.glimora";

// Failures asked for by tests: per call, the error and how many calls still fail.
struct Injected {
    std::atomic<int> err{0};
    std::atomic<int> left{0};
};
// One slot per Call value, indexed by the enum; the atomics let a test set failures while other
// threads are making calls.
Injected g_injected[int(Call::Count)];

// The failure asked for this call, if any (errno is set to it too, for the callers of
// the error-number style).
Error injectedFailure(Call call) {
    // err 0 means nothing is injected; left counts the failures still to come, and a negative left
    // never counts down, so that failure repeats on every call.
    Injected& i = g_injected[int(call)];
    const int err = i.err.load();
    if (err == 0) return Error();
    int left = i.left.load();
    if (left == 0) return Error();
    // When another thread takes the same count first, the exchange fails and the check starts
    // again on fresh values; e.g. left 2 gives exactly two failures across all threads, then
    // success.
    if (left > 0 && !i.left.compare_exchange_strong(left, left - 1)) return injectedFailure(call);
    errno = err;
    return Error::fromCode(err);
}

// The system's open flags for `how`.
int openFlags(Open how) {
    // Read alone, or neither flag, opens read-only; CreateNew also refuses a link at the final
    // name, so a new file is never made through one.
    int flags = has(how, Open::Write) ? (has(how, Open::Read) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (has(how, Open::CreateNew)) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    if (has(how, Open::NoFollow)) flags |= O_NOFOLLOW;
    if (has(how, Open::Folder)) flags |= O_DIRECTORY;
    if (has(how, Open::NoWait)) flags |= O_NONBLOCK;
    return flags;
}

// open(2) with the flags as they are, retried when a signal interrupts.
int rawOpen(int dirFd, const char* path, int flags, unsigned mode) {
    int fd;
    do {
        // The mode is used only when the flags create a file.
        fd = ::openat(at(dirFd), path, flags | kAlways, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// The count is stored before the error, so a call that sees the new error also sees its count;
// code 0 clears the slot, and a negative times makes the failure repeat until cleared.
void failCall(Call call, int code, int times) {
    Injected& i = g_injected[int(call)];
    i.left.store(code == 0 ? 0 : times);
    i.err.store(code);
}

Result<int> openAt(int dirFd, const QByteArray& path, Open how, unsigned mode) {
    if (const Error e = injectedFailure(Call::Open); e.failed()) return e;
    const int fd = rawOpen(dirFd, path.constData(), openFlags(how), mode);
    if (fd < 0) return lastError();
    // NoWait keeps the open itself from blocking, e.g. on a FIFO with no writer; O_NONBLOCK is
    // then cleared so reads and writes block as on any file. A failed F_GETFL leaves the flag set.
    if (has(how, Open::NoWait)) {
        // Only the opening was not to wait: reads and writes wait as usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

Result<int> open(const QByteArray& path, Open how, unsigned mode) { return openAt(-1, path, how, mode); }

Result<int> openToRead(const QByteArray& path, bool followLink) {
    // Always NoWait, so a FIFO at path cannot hang the caller; followLink false refuses a link at
    // the last part of the path.
    return openAt(-1, path, followLink ? Open::Read | Open::NoWait : Open::Read | Open::NoWait | Open::NoFollow);
}

Result<int> openToReadAt(int dirFd, const QByteArray& name) {
    // The name is taken relative to dirFd and a link there is refused, so a reader of an open
    // Folder stays inside it.
    return openAt(dirFd, name, Open::Read | Open::NoWait | Open::NoFollow);
}

Result<int> openFolder(const QByteArray& path, bool followLink) {
    return openAt(-1, path, followLink ? Open::Read | Open::Folder : Open::Read | Open::Folder | Open::NoFollow);
}

Result<int> openFolderAt(int dirFd, const QByteArray& name) {
    return openAt(dirFd, name, Open::Read | Open::Folder | Open::NoFollow);
}

Result<int> duplicate(int fd) {
    // Takes the lowest free descriptor from 0 up, with close-on-exec set.
    const int r = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (r < 0) return lastError();
    return r;
}

Result<int> openUnnamed(int dirFd, const QByteArray& folder) {
    if (const Error e = injectedFailure(Call::Unnamed); e.failed()) return e;
#ifdef O_TMPFILE
    // The mode is left to the umask, as for any new file of the user.
    const int fd = rawOpen(dirFd, folder.constData(), O_TMPFILE | O_WRONLY, 0666);
    if (fd < 0) return lastError();
    return fd;
#else
    (void)dirFd;
    (void)folder;
    return Error(Error::Kind::Unsupported);
#endif
}

Status close(int fd) { return statusOf(::close(fd)); }

// The stream takes over fd: closing the stream with fclose closes fd as well; null when fdopen
// fails.
FILE* readStream(int fd) { return ::fdopen(fd, "rb"); }

// A path that names the open descriptor itself, through /proc.
QByteArray descriptorPath(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }

qint64 openFileLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    // 0 when the limit cannot be read; no limit at all reads as the largest qint64.
    return lim.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(lim.rlim_cur);
}

Result<FileStatus> status(int fd) {
    struct stat st {};
    return statusFrom(::fstat(fd, &st), st);
}

Result<FileStatus> pathStatus(const QByteArray& path) {
    struct stat st {};
    // Follows links, so link is never set here; only nameStatus and nameStatusAt, which look at
    // the name itself, can report a link.
    return statusFrom(::stat(path.constData(), &st), st);
}

Result<FileStatus> nameStatus(const QByteArray& path) {
    struct stat st {};
    return statusFrom(::lstat(path.constData(), &st), st);
}

Result<FileStatus> nameStatusAt(int dirFd, const QByteArray& name) {
    struct stat st {};
    return statusFrom(::fstatat(at(dirFd), name.constData(), &st, AT_SYMLINK_NOFOLLOW), st);
}

qint64 freeBytes(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return -1;
    // The space left to unprivileged users: available blocks times the fragment size, e.g. 1000
    // blocks of 4096 bytes give 4096000; -1 when it cannot be read.
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

Status setFileTag(int fd, const QByteArray& tag) {
    // Fails where the file system does not support user attributes.
    return statusOf(::fsetxattr(fd, kTagAttribute, tag.constData(), size_t(tag.size()), 0));
}

// The result is ignored: a file without the tag already has none.
void clearFileTag(int fd) { ::fremovexattr(fd, kTagAttribute); }

QByteArray fileTag(int fd) {
    char buffer[256];
    // A tag longer than the buffer makes the call fail, so like a missing or empty tag it reads as
    // an empty array.
    const ssize_t n = ::fgetxattr(fd, kTagAttribute, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

namespace {
// Every byte through `put` (write or send), retried on EINTR.
template <typename Put>
bool putAll(const char* data, qint64 size, Put put) {
    // A write may take fewer bytes than asked, so the loop advances past what was taken until
    // nothing is left; size 0 succeeds without a call. On failure errno is still that of the
    // failing call, which writeAll turns into its error.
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

qint64 rawRead(int fd, char* data, qint64 size) {
    for (;;) {
        // 0 means end of file; an interruption by a signal is retried, any other failure returns
        // -1 with errno set.
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n >= 0 || errno != EINTR) return qint64(n);
    }
}
}  // namespace

Status writeAll(int fd, const char* data, qint64 size) {
    if (putAll(data, size, [fd](const char* d, size_t n) { return ::write(fd, d, n); })) return {};
    return lastError();
}

Result<qint64> readSome(int fd, char* data, qint64 size) {
    const qint64 n = rawRead(fd, data, size);
    if (n < 0) return lastError();
    return n;
}

Status sync(int fd) {
    if (const Error e = injectedFailure(Call::Sync); e.failed()) return e;
    const int r = ::fsync(fd);
    // Pipes and some special files cannot be synced; there is nothing to lose there.
    return r != 0 && errno == EINVAL ? Status() : statusOf(r);
}

Status changeMode(int fd, unsigned mode) { return statusOf(::fchmod(fd, mode_t(mode))); }

// Non-blocking: a lock held elsewhere fails at once with Busy. flock locks belong to the open
// file, so they last until every descriptor sharing it is closed.
Status lockExclusive(int fd) { return statusOf(::flock(fd, LOCK_EX | LOCK_NB)); }

Status linkUnnamed(int fd, int dirFd, const QByteArray& name) {
    if (const Error e = injectedFailure(Call::Link); e.failed()) return e;
    char proc[64];
    // The /proc name lets linkat with AT_SYMLINK_FOLLOW give a name in dirFd to a file made with
    // O_TMPFILE.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return statusOf(::linkat(AT_FDCWD, proc, at(dirFd), name.constData(), AT_SYMLINK_FOLLOW));
}

Status link(const QByteArray& from, const QByteArray& to) {
    if (const Error e = injectedFailure(Call::Link); e.failed()) return e;
    return statusOf(::link(from.constData(), to.constData()));
}

Status linkAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (const Error e = injectedFailure(Call::Link); e.failed()) return e;
    // Flags 0: a link at `from` is linked itself, not the file it leads to.
    return statusOf(::linkat(at(fromDir), from.constData(), at(toDir), to.constData(), 0));
}

Status rename(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (const Error e = injectedFailure(Call::Rename); e.failed()) return e;
    return statusOf(::renameat(at(fromDir), from.constData(), at(toDir), to.constData()));
}

Status renameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (const Error e = injectedFailure(Call::Rename); e.failed()) return e;
    // Fails with Exists when `to` already exists, instead of replacing it as rename does.
    return statusOf(::renameat2(at(fromDir), from.constData(), at(toDir), to.constData(), RENAME_NOREPLACE));
}

Status removeAt(int dirFd, const QByteArray& name) {
    if (const Error e = injectedFailure(Call::Remove); e.failed()) return e;
    // Flag 0 removes names that are not folders; a folder makes the call fail.
    return statusOf(::unlinkat(at(dirFd), name.constData(), 0));
}

Status remove(const QByteArray& path) { return removeAt(-1, path); }

// Unwrapped and never injected: returns -1 and leaves errno as the system call does, as does
// unlinkAtRaw.
int unlinkRaw(const char* path) { return ::unlink(path); }

int unlinkAtRaw(int dirFd, const char* name) { return ::unlinkat(at(dirFd), name, 0); }

Status makeFolderAt(int dirFd, const QByteArray& name, unsigned mode) {
    if (const Error e = injectedFailure(Call::MakeFolder); e.failed()) return e;
    return statusOf(::mkdirat(at(dirFd), name.constData(), mode_t(mode)));
}

Status makeFolders(const QByteArray& path, unsigned mode) {
    // An empty path names nothing and is reported as NotFound.
    if (path.isEmpty()) return Error(Error::Kind::NotFound);
    if (const Error e = injectedFailure(Call::MakeFolder); e.failed()) return e;
    // Each level from the top: made when missing, gone through when a folder (or a link to
    // one) is there.
    struct stat st {};
    // An absolute path starts past its leading slash, so for "/a/b" the first part made is "/a".
    qsizetype pos = path.startsWith('/') ? 1 : 0;
    while (pos <= path.size()) {
        qsizetype next = path.indexOf('/', pos);
        if (next < 0) next = path.size();
        // Empty pieces are skipped: for "a//b" the parts are "a" and then "a//b", each prefix of
        // the path made in turn.
        if (next > pos) {
            const QByteArray part = path.left(next);
            // An existing prefix is accepted when stat, which follows links, finds a folder there;
            // anything else gives Exists at the last part and NotFolder above it.
            if (::mkdir(part.constData(), mode_t(mode)) != 0) {
                const int err = errno;
                if (err != EEXIST) return Error::fromCode(err);
                if (::stat(part.constData(), &st) != 0) return lastError();
                if (!S_ISDIR(st.st_mode)) return Error::fromCode(next == path.size() ? EEXIST : ENOTDIR);
            }
        }
        pos = next + 1;
    }
    return {};
}

Status removeFolderAt(int dirFd, const QByteArray& name) {
    if (const Error e = injectedFailure(Call::Remove); e.failed()) return e;
    // AT_REMOVEDIR removes only an empty folder; one with entries fails with NotEmpty.
    return statusOf(::unlinkat(at(dirFd), name.constData(), AT_REMOVEDIR));
}

// Write and search permission on the folder, both needed to create a file in it, checked against
// the real user's ids.
bool canWriteInto(const QByteArray& folder) { return ::access(folder.constData(), W_OK | X_OK) == 0; }

qint64 nameMax(const QByteArray& folder) {
    const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
    // 255 when the system gives no limit or cannot answer.
    return max > 0 ? qint64(max) : 255;
}

quint64 userId() { return quint64(::getuid()); }

QByteArray userDatabaseHome() {
    const passwd* pw = ::getpwuid(::getuid());
    // Empty when the user has no entry in the user database or it has no home.
    return pw && pw->pw_dir ? QByteArray(pw->pw_dir) : QByteArray();
}

// Raises the soft descriptor limit toward wanted, never past the hard limit, and returns the limit
// in force afterwards; e.g. soft 1024, hard 4096, wanted 8192 sets and returns 4096. A limit
// already at or above wanted is left as it is and returned; -1 when the limit cannot be read.
qint64 raiseOpenFileLimit(qint64 wanted) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
    if (lim.rlim_cur == RLIM_INFINITY) return wanted;
    if (rlim_t(wanted) > lim.rlim_cur) {
        struct rlimit raised = lim;
        // Without a hard limit, the kernel's own ceiling is still there.
        const rlim_t ceiling = lim.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_max;
        raised.rlim_cur = std::min(ceiling, rlim_t(wanted));
        // When setrlimit fails, lim is unchanged and the old soft limit is returned.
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

// ---- Listing folders -------------------------------------------------------------------

namespace {
// Every name of an open stream but "." and "..", until `each` says stop; closes the stream.
void walk(DIR* dir, const NameVisitor& each) {
    // Names come in the file system's own order, unsorted.
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (!each(name)) break;
    }
    ::closedir(dir);
}
}  // namespace

Status listNames(const QByteArray& path, const NameVisitor& each) {
    DIR* dir = ::opendir(path.constData());
    if (!dir) return lastError();
    walk(dir, each);
    return {};
}

Status listNamesAt(int dirFd, const NameVisitor& each) {
    // The stream takes its own descriptor: the caller's stays open and keeps its place.
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return lastError();
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        const Error e = lastError();
        ::close(own);
        return e;
    }
    ::rewinddir(dir);
    // walk closes the stream and with it the duplicate descriptor.
    walk(dir, each);
    return {};
}

// Collects every name into a list; a folder that cannot be opened gives its error and no names.
Result<QList<QByteArray>> folderNames(const QByteArray& path) {
    QList<QByteArray> names;
    const Status listed = listNames(path, [&names](std::string_view name) {
        names << QByteArray(name.data(), qsizetype(name.size()));
        return true;
    });
    if (!listed) return listed.error();
    return names;
}

// ---- Child processes ------------------------------------------------------------------

QByteArray executablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminating byte and cuts a long target short without failing, so a result
    // that fills the buffer is treated as a failure and gives an empty path.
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
    // Sets the soft limit to bytes, capped at the hard limit; 0 or less leaves the limit alone,
    // and failures are ignored.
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

// Starts program with args, placing the descriptors in fds on 3, 4, ... in their order, and
// returns the child's id; only a failed fork reaches the caller, and later failures show as the
// child's exit status 127.
Result<pid_t> spawnChild(const QByteArray& program, const QList<QByteArray>& args, const QList<int>& fds,
                         const ChildLimits& limits) {
    // Everything the child needs is made before fork: between fork and exec only system
    // calls run, since other threads may hold the allocator's locks.
    std::vector<QByteArray> keep;
    keep.reserve(size_t(args.size()) + 1);
    keep.push_back(program);
    for (const QByteArray& a : args) keep.push_back(a);
    std::vector<char*> argv;
    // argv points into the buffers of keep, which must stay alive until execv.
    for (QByteArray& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int count = int(fds.size());
    // The first number above every source and every target slot: with fds {5, 9} the targets are 3
    // and 4, so above = max(5, 6, 10) = 10, and no staging copy lands on a slot still to be
    // filled.
    int above = 3 + count;
    for (int fd : fds) above = std::max(above, fd + 1);
    std::vector<int> from(fds.begin(), fds.end());
    // Taken before fork so the child can tell whether its parent has already ended.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return lastError();
    // The parent returns the child's id here; only the child goes on below.
    if (pid != 0) return pid;

    // The child. The death signal follows the thread that forked, not the process: a
    // child is used and reaped within one call of the thread that made it (a pool thread
    // does not end while it runs a task), so it never outlives its caller by this rule.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
    // execv keeps the signal mask and signals set to be ignored, so both are reset before the
    // program runs.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM}) ::signal(sig, SIG_DFL);
    // No core files from the child.
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    setLimit(RLIMIT_STACK, limits.stackBytes);
    // AddressSanitizer reserves large address ranges, so the address-space limit is skipped in
    // such builds.
    if (!kAddressSanitizer) setLimit(RLIMIT_AS, limits.addressSpaceBytes);
    setLimit(RLIMIT_CPU, limits.cpuSeconds);
    // Out of the way first, then into place: the sources may sit on 3, 4, ...
    for (int i = 0; i < count; ++i) {
        // The copies go to `above` or higher with close-on-exec, so a swap such as a source on 4
        // bound for 3 and a source on 3 bound for 4 cannot overwrite a source before it is copied;
        // any failure ends the child through _exit, which skips the exit handlers and buffers
        // copied from the parent.
        from[size_t(i)] = ::fcntl(from[size_t(i)], F_DUPFD_CLOEXEC, above);
        if (from[size_t(i)] < 0) ::_exit(127);
    }
    for (int i = 0; i < count; ++i) {
        // After the loop close_range shuts every descriptor from 3 + count up, the staging copies
        // included, so the program gets only 0 to 2 and the placed ones.
        if (::dup2(from[size_t(i)], 3 + i) < 0) ::_exit(127);  // dup2 clears close-on-exec
    }
    ::close_range(unsigned(3 + count), ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Only positive ids are signalled, since 0 or less would reach a process group or every process;
// -1 otherwise.
int killChild(pid_t pid) { return pid > 0 ? ::kill(pid, SIGKILL) : -1; }

ChildEnd reapChild(pid_t pid) {
    ChildEnd end;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // When waitpid fails for another reason, end keeps its defaults: neither an exit nor a signal.
    if (r == pid && WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else if (r == pid && WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

Status socketPair(int fds[2], int bufferBytes) {
    // Both ends close on exec, so a child gets one only through spawnChild; bufferBytes 0 or less
    // keeps the system's buffer sizes, and setsockopt failures are ignored.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return lastError();
    if (bufferBytes > 0) {
        for (int i = 0; i < 2; ++i) {
            ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
            ::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        }
    }
    return {};
}

bool sendAll(int fd, const char* data, qint64 size) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would end
    // the program.
    return putAll(data, size, [fd](const char* d, size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

int waitReadable(int fd, int timeoutMs) {
    struct pollfd p {fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        // 1 when poll reports the descriptor ready, 0 on timeout, -1 on failure; a negative
        // timeout waits without end, and after a signal the wait starts again with the full
        // timeout.
        if (r >= 0 || errno != EINTR) return r > 0 ? 1 : r;
    }
}

qint64 monotonicMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from a clock that never steps back, e.g. 3 s and 500000000 ns give 3500.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {
// Read from inside the signal handler, so the callback runs in signal context.
void (*g_onAlarm)() = nullptr;
void handleAlarm(int) {
    if (g_onAlarm) g_onAlarm();
}
}  // namespace

// Any earlier timer is stopped first, and ms 0 or less stops there. Otherwise one SIGALRM comes
// after ms, e.g. 1500 gives 1 s and 500000 microseconds; SA_RESTART lets calls it interrupts
// resume.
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

// Runs the callback, then restores the default action and raises the signal again, so the process
// still ends by that signal.
void handleTerminating(int sig) {
    if (g_onSignal) g_onSignal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}
}  // namespace

// The callback runs inside a signal handler, so it must keep to async-signal-safe calls.
void onTerminatingSignals(void (*onSignal)()) {
    g_onSignal = onSignal;
    struct sigaction sa {};
    sa.sa_handler = handleTerminating;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND makes the handler run once; a second signal of the same kind during the
    // callback takes the default action at once.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace glimora::sys
