// The few system calls the program makes itself, behind one small interface in its own
// terms: opening files without following links or blocking, unnamed temporaries, placing
// a file under a name without replacing it, making, listing and removing folders,
// syncing, limits, signals and helper processes. A port to another system replaces
// base/platform.cpp. A call that can fail returns a Status or a Result, which carries
// either success or an Error: a kind of failure the program acts on, and the system's
// own number kept inside for log lines. Nothing here is read from errno by a caller. Any
// thread; the signal hook only from main().
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace glimora::sys {

// Why a call failed, as the program tells failures apart.
class Error {
public:
    enum class Kind {
        None,           // no failure
        Exists,         // the name is taken
        NotFound,       // no such file or folder
        IsLink,         // a symbolic link where none is followed
        NotFolder,      // a file where a folder was wanted (also a part of the path)
        IsFolder,       // a folder where a file was wanted
        NotEmpty,       // a folder still holding names
        NoSpace,        // the disk, the user's quota or the file size limit is full
        Permission,     // access refused to this user
        NotPermitted,   // the operation is not allowed there (a hard link on a file system without)
        ReadOnly,       // a read-only file system
        NameTooLong,    // a name or path longer than the file system takes
        Busy,           // held by someone else (a lock), or it would have to wait
        Interrupted,    // a signal came first
        Unsupported,    // the file system or the system has no such operation
        Invalid,        // the file system refused the arguments (often: no such operation)
        CrossDevice,    // a rename between file systems
        TooManyLinks,   // the file has as many names as it may have
        NotOpen,        // no open descriptor to act on
        Io,             // the device failed, or the data is incomplete
        Other,          // anything else; code() says what
    };

    Error() = default;
    // A failure of that kind without a system call behind it (a file not complete, no free
    // name left); code() gives the system's usual number for it.
    explicit Error(Kind kind);
    // From the system's own error number (0: no failure).
    static Error fromCode(int code);

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    bool failed() const { return kind_ != Kind::None; }
    // The system's own number, for log lines only.
    int code() const { return code_; }
    // The system's text for it ("No space left on device"), for log lines.
    QString text() const;
    // The kind's own name ("NoSpace"), for log lines and tests.
    static const char* nameOf(Kind kind);

private:
    Kind kind_ = Kind::None;
    int code_ = 0;
};

// Success, or why not.
class Status {
public:
    Status() = default;
    Status(Error error) : error_(error) {}  // NOLINT: a failure is a status
    bool ok() const { return !error_.failed(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    bool failedWith(Error::Kind kind) const { return error_.is(kind); }

private:
    Error error_;
};

// A value, or why there is none.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT
    Result(Error error) : error_(error) {}         // NOLINT
    bool ok() const { return !error_.failed(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    bool failedWith(Error::Kind kind) const { return error_.is(kind); }
    // The value; a default one when the call failed.
    const T& value() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

private:
    T value_{};
    Error error_;
};

// How a file is opened. Every descriptor is also closed on exec and never becomes the
// controlling terminal.
enum class Open : unsigned {
    Read = 1u << 0,       // reading only
    Write = 1u << 1,      // writing only
    CreateNew = 1u << 2,  // made new; Exists when the name is taken (never through a link)
    NoFollow = 1u << 3,   // a symbolic link at the last name fails with IsLink
    Folder = 1u << 4,     // only a folder; anything else fails with NotFolder
    NoWait = 1u << 5,     // the opening never waits (a FIFO without a writer); reads wait again after
};
constexpr Open operator|(Open a, Open b) { return Open(unsigned(a) | unsigned(b)); }
constexpr bool has(Open set, Open flag) { return (unsigned(set) & unsigned(flag)) != 0; }

// What the system tells about a file.
struct FileStatus {
    bool regular = false;
    bool directory = false;
    bool link = false;  // a symbolic link (only from nameStatus/nameStatusAt, which do not follow one)
    qint64 size = 0;
    unsigned mode = 0;  // permission bits
    quint64 device = 0, inode = 0;  // which file it is
    quint64 owner = 0;              // user id
    bool sticky = false;            // a folder whose files only their owners remove
    qint64 mtimeNs = 0;             // last modification, nanoseconds since the epoch
    qint64 ctimeNs = 0;             // last change of content or status, likewise
    quint64 links = 0;              // hard links to the file

    // Whether both describe the same, unchanged file: a file removed and another made in
    // its place may get the same inode number, but not also its size and times.
    bool sameFileAs(const FileStatus& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs &&
               ctimeNs == o.ctimeNs;
    }
};

// ---- Files -----------------------------------------------------------------------------

// `path` relative to the folder `dirFd` (-1: the working directory).
Result<int> openAt(int dirFd, const QByteArray& path, Open how, unsigned mode = 0);
Result<int> open(const QByteArray& path, Open how, unsigned mode = 0);
// A file to read, without waiting (a FIFO gives no writer); a link at its last name is
// followed only when asked. The descriptor reads blocking.
Result<int> openToRead(const QByteArray& path, bool followLink = true);
// `name` in the folder `dirFd` to read, never through a link.
Result<int> openToReadAt(int dirFd, const QByteArray& name);
// A folder; a link at its last name is followed only when asked (else IsLink or
// NotFolder).
Result<int> openFolder(const QByteArray& path, bool followLink = true);
// A folder below `dirFd` (-1: the working directory), never through a link: a link at
// `name` fails with IsLink or NotFolder.
Result<int> openFolderAt(int dirFd, const QByteArray& name);
// A second descriptor of the same open file (close-on-exec).
Result<int> duplicate(int fd);
// An unnamed file in the folder; Unsupported, IsFolder or Invalid where the file system
// has none.
Result<int> openUnnamed(int dirFd, const QByteArray& folder);
Status close(int fd);
// A stdio stream reading `fd` from where it stands; fclose closes fd. Null on failure.
FILE* readStream(int fd);
// A name under which others (a decoder that opens by name) reach the very file open on
// `fd`, whatever happens to its own name meanwhile; valid while fd stays open.
QByteArray descriptorPath(int fd);
// The soft limit on open files now.
qint64 openFileLimit();

// fstat: the open file.
Result<FileStatus> status(int fd);
// What the path leads to, links followed. NotFound when nothing is there.
Result<FileStatus> pathStatus(const QByteArray& path);
// The name itself, a link as a link (FileStatus::link). NotFound when nothing is there.
Result<FileStatus> nameStatus(const QByteArray& path);
// The same for a name in the folder `dirFd`.
Result<FileStatus> nameStatusAt(int dirFd, const QByteArray& name);

// Bytes this user may still write on the file system of `fd`; -1 when unknown.
qint64 freeBytes(int fd);
// A short tag of the program's own stored with the file (an extended attribute). Fails
// where the file system keeps none; fileTag is empty then, and for untagged files.
Status setFileTag(int fd, const QByteArray& tag);
QByteArray fileTag(int fd);
void clearFileTag(int fd);
// Every byte, retried when a signal interrupts.
Status writeAll(int fd, const char* data, qint64 size);
// Up to `size` bytes; 0 at the end of the file.
Result<qint64> readSome(int fd, char* data, qint64 size);
Status sync(int fd);
Status changeMode(int fd, unsigned mode);
// An exclusive lock without waiting, on a folder's descriptor too; Busy when held.
Status lockExclusive(int fd);

// Gives the unnamed file `fd` the name `name` in `dirFd`; Exists when the name exists.
Status linkUnnamed(int fd, int dirFd, const QByteArray& name);
// A second name for an existing file; Exists when the name exists.
Status link(const QByteArray& from, const QByteArray& to);
Status linkAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
// A rename that replaces what has the name; renameNoReplace fails with Exists instead
// (Invalid or Unsupported where the file system cannot refuse).
Status rename(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
Status renameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
// A name that is not a folder removed (a link as the link).
Status removeAt(int dirFd, const QByteArray& name);
Status remove(const QByteArray& path);
// unlink(2) on a plain C string: safe in a signal handler.
int unlinkRaw(const char* path);
// unlinkat(2) on a plain C string: safe in a signal handler.
int unlinkAtRaw(int dirFd, const char* name);
Status makeFolderAt(int dirFd, const QByteArray& name, unsigned mode = 0777);
// The folder and every missing folder above it; links on the way are followed. Success
// when the path is a folder afterwards (also when it was before); Exists or NotFolder
// when a file stands in the way.
Status makeFolders(const QByteArray& path, unsigned mode = 0777);
// An empty folder `name` in `dirFd` removed.
Status removeFolderAt(int dirFd, const QByteArray& name);
// Files may be made and removed in the folder by this user.
bool canWriteInto(const QByteArray& folder);
// The longest name the folder takes.
qint64 nameMax(const QByteArray& folder);
// This user's id, and home folder from the user database (empty when unknown).
quint64 userId();
QByteArray userDatabaseHome();

// The soft limit on open files raised towards the hard one so that `wanted` fit; what
// it is afterwards.
qint64 raiseOpenFileLimit(qint64 wanted);
// Keeps large freed buffers in the heap for the next picture; once, at start-up.
void tuneHeap();

bool isTerminal(int fd);

// ---- Listing folders -------------------------------------------------------------------

// Calls `each` with every name of the folder as the file system holds it (bytes), "."
// and ".." left out, in listing order, without copying the names; `each` returns false
// to stop.
using NameVisitor = std::function<bool(std::string_view name)>;
Status listNames(const QByteArray& path, const NameVisitor& each);
// The same for the folder open on `dirFd` (which stays open and usable).
Status listNamesAt(int dirFd, const NameVisitor& each);
// Every name of the folder, in listing order.
Result<QList<QByteArray>> folderNames(const QByteArray& path);

// ---- Tests only: system calls made to fail, as a full, broken or limited file system
// would make them fail, to see what the program does then. `code` is the system's own
// error number, so that a test sees the kind the platform makes of it. Any thread.
enum class Call {
    Sync,        // sync
    Link,        // linkUnnamed, link, linkAt
    Open,        // every open of a file or folder by name (not openUnnamed)
    Unnamed,     // openUnnamed
    Rename,      // rename, renameNoReplace
    Remove,      // removeAt, remove, removeFolderAt
    MakeFolder,  // makeFolderAt, makeFolders
    Count
};
// The next `times` calls of `call` fail with `code` (times < 0: every call, until
// cleared with code 0).
void failCall(Call call, int code, int times = -1);

// Calls `onSignal` (which must be async-signal-safe) on SIGINT, SIGTERM and SIGHUP, then
// ends the process as the signal would have.
void onTerminatingSignals(void (*onSignal)());

// ---- Child processes ------------------------------------------------------------------

// The path of the running executable (/proc/self/exe), empty when unknown.
QByteArray executablePath();

// What a helper process may use, set between fork and exec so that they hold from its
// first instruction on. 0 leaves a limit as it is.
struct ChildLimits {
    qint64 stackBytes = 0;         // RLIMIT_STACK
    qint64 addressSpaceBytes = 0;  // RLIMIT_AS (ignored in AddressSanitizer builds, which reserve terabytes)
    qint64 cpuSeconds = 0;         // RLIMIT_CPU
};
// Starts `program` with `args` (argv[1] on) and the descriptors `fds` as its descriptors
// 3, 4, ...; every other descriptor of this process is closed in the child, no core file
// is written, and the child is killed when the thread that started it ends. The pid (a
// program that cannot be run ends with status 127), or why no process was made.
Result<pid_t> spawnChild(const QByteArray& program, const QList<QByteArray>& args, const QList<int>& fds,
                 const ChildLimits& limits);
// SIGKILL to a child not yet reaped.
int killChild(pid_t pid);
// How a reaped child ended.
struct ChildEnd {
    bool exited = false;  // else killed by `signal`
    int status = 0;
    int signal = 0;
};
// Waits for the child to end (it must be ending: killed or told to go).
ChildEnd reapChild(pid_t pid);

// A connected pair of local stream sockets, closed on exec; writes to a peer that is gone
// fail instead of raising SIGPIPE (sendAll). `bufferBytes` > 0 asks for buffers that size.
Status socketPair(int fds[2], int bufferBytes = 0);
// Every byte on a socket, retried when a signal interrupts, without SIGPIPE; false when
// the peer is gone.
bool sendAll(int fd, const char* data, qint64 size);
// Waits until `fd` can be read or `timeoutMs` passes: 1 readable (or closed), 0 timed out,
// -1 failed.
int waitReadable(int fd, int timeoutMs);
// A monotonic clock in milliseconds.
qint64 monotonicMs();

// Calls `onAlarm` (async-signal-safe) once after `ms` milliseconds of real time on this
// process's SIGALRM; 0 cancels a pending one. One at a time per process.
void setAlarm(qint64 ms, void (*onAlarm)());

}  // namespace glimora::sys
