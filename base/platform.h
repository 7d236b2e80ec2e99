// The few system calls the program makes itself, behind one small interface: opening
// files without following links or blocking, unnamed temporaries, placing a file under
// a name without replacing it, syncing, limits and signals. A port to another system
// replaces base/platform.cpp. Every function returns -1 (or false) with errno set on
// failure, as the system calls do. Any thread; the signal hook only from main().
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <functional>
#include <string_view>

#include <sys/types.h>

namespace glimora::sys {

// What fstat tells about an open file.
struct FileStatus {
    bool regular = false;
    bool directory = false;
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

// open(2) relative to a folder descriptor (-1: the working directory). The descriptor is
// closed on exec and never becomes the controlling terminal.
int openAt(int dirFd, const QByteArray& path, int flags, unsigned mode = 0);
// Reads a file without waiting (a FIFO gives no writer) and without following a link
// at its last name; the descriptor is set back to blocking reads.
int openForReading(const QByteArray& path, bool followLink = true);
// The same for `name` in the folder `dirFd`, never through a link.
int openForReadingAt(int dirFd, const QByteArray& name);
// A folder, without following a link at its last name: a link there fails with ELOOP
// or ENOTDIR.
int openFolder(const QByteArray& path, bool followLink = true);
// A folder below `dirFd` (-1: the working directory), never through a link: a link at
// `name` fails with ELOOP or ENOTDIR.
int openFolderAt(int dirFd, const QByteArray& name);
// A second descriptor of the same open file (close-on-exec).
int duplicate(int fd);
// An unnamed file in the folder (O_TMPFILE); -1 with errno EOPNOTSUPP/EISDIR/EINVAL
// where the file system has none.
int openUnnamed(int dirFd, const QByteArray& folder);
int close(int fd);
// A stdio stream reading `fd` from where it stands; fclose closes fd. Null on failure.
FILE* readStream(int fd);
// A name under which others (a decoder that opens by name) reach the very file open on
// `fd`, whatever happens to its own name meanwhile; valid while fd stays open.
QByteArray descriptorPath(int fd);
// The soft limit on open files now.
qint64 openFileLimit();
bool status(int fd, FileStatus* out);
// stat(2): what the path leads to, links followed. False when nothing is there.
bool pathStatus(const QByteArray& path, FileStatus* out);
// lstat(2): the name itself, a link as a link. False when nothing is there.
bool nameStatus(const QByteArray& path, FileStatus* out, bool* isLink = nullptr);
// The same for a name in the folder `dirFd`.
bool nameStatusAt(int dirFd, const QByteArray& name, FileStatus* out, bool* isLink = nullptr);
// Bytes this user may still write on the file system of `fd`; -1 when unknown.
qint64 freeBytes(int fd);
// A short tag of the program's own stored with the file (an extended attribute). False
// where the file system keeps none; fileTag is empty then, and for untagged files.
bool setFileTag(int fd, const QByteArray& tag);
QByteArray fileTag(int fd);
void clearFileTag(int fd);
// Every byte, retried on EINTR.
bool writeAll(int fd, const char* data, qint64 size);
qint64 read(int fd, char* data, qint64 size);
int sync(int fd);
int changeMode(int fd, unsigned mode);
int lockExclusive(int fd);  // flock without waiting; on a folder's descriptor too

// Gives the unnamed file `fd` the name `name` in `dirFd`; EEXIST when the name exists.
int linkUnnamed(int fd, int dirFd, const QByteArray& name);
// A second name for an existing file; EEXIST when the name exists.
int link(const QByteArray& from, const QByteArray& to);
int linkAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
// rename(2), which replaces; renameNoReplace fails with EEXIST instead.
int rename(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
int renameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
int unlinkAt(int dirFd, const QByteArray& name);
int unlink(const QByteArray& path);
// unlink(2) on a plain C string: safe in a signal handler.
int unlinkRaw(const char* path);
// unlinkat(2) on a plain C string: safe in a signal handler.
int unlinkAtRaw(int dirFd, const char* name);
int makeFolderAt(int dirFd, const QByteArray& name, unsigned mode = 0777);
// An empty folder `name` in `dirFd` removed.
int removeFolderAt(int dirFd, const QByteArray& name);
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

// The names in a folder as the file system holds them (bytes), "." and ".." left out;
// empty when it cannot be read.
QList<QByteArray> folderNames(const QByteArray& path);
// Calls `each` with every name of the folder as the file system holds it, "." and ".."
// left out, in listing order, without copying the names; `each` returns false to stop.
// False when the folder cannot be read.
bool forEachName(const QByteArray& path, const std::function<bool(std::string_view name)>& each);
// The same for the folder open on `dirFd` (which stays open and usable).
bool forEachNameAt(int dirFd, const std::function<bool(std::string_view name)>& each);

// ---- Tests only: system calls made to fail, as a full, broken or limited file system
// would make them fail, to see what the program does then. Any thread.
enum class Call { Sync, Link, Count };
// The next `times` calls of `call` fail with `err` (times < 0: every call, until cleared
// with err 0).
void failCall(Call call, int err, int times = -1);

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
// is written, and the child is killed when the thread that started it ends. The pid, or
// -1 with errno set (a program that cannot be run ends with status 127 instead).
pid_t spawnChild(const QByteArray& program, const QList<QByteArray>& args, const QList<int>& fds,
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
// fail with EPIPE instead of raising SIGPIPE (sendAll). `bufferBytes` > 0 asks for buffers
// that size.
bool socketPair(int fds[2], int bufferBytes = 0);
// Every byte on a socket, retried on EINTR, without SIGPIPE.
bool sendAll(int fd, const char* data, qint64 size);
// Waits until `fd` can be read or `timeoutMs` passes: 1 readable (or closed), 0 timed out,
// -1 error.
int waitReadable(int fd, int timeoutMs);
// A monotonic clock in milliseconds.
qint64 monotonicMs();

// Calls `onAlarm` (async-signal-safe) once after `ms` milliseconds of real time on this
// process's SIGALRM; 0 cancels a pending one. One at a time per process.
void setAlarm(qint64 ms, void (*onAlarm)());

}  // namespace glimora::sys
