// Whole-file writes, the program's one way to write a file: a file is written whole or
// not at all, never through a link, never over a name it did not mean to replace. Any
// thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "base/folder.h"
#include "base/platform.h"

namespace glimora {

// A file being written for a final name in a folder. Where the file system allows it,
// it has no name at all until it is complete (an unnamed temporary): a killed
// run leaves nothing. Elsewhere it is a short named temporary of this program
// (".glimora-XXXXXXXX.tmp", so it fits beside any name the file system allows), created
// new, never through a link, tagged as this program's temporary (see
// removeStaleTemporaries), locked while this object lives, removed at once when the
// process gets SIGINT, SIGTERM or SIGHUP (see removeTemporariesOnSignals), and otherwise
// by removeStaleTemporaries() in the next run into that folder. The file is removed on
// destruction unless it was given its final name.
// The folder is opened once, when the object is made; the final name is given in that
// folder, whatever happens to its path meanwhile. Targets are names in that folder (a
// path's folder part is not looked at again). Any thread, one object per thread.
class TempFile {
public:
    enum class Kind { Unnamed, Named };  // Unnamed falls back to Named where refused
    explicit TempFile(const QString& dir, Kind kind = Kind::Unnamed);
    // In a folder already open (its descriptor is duplicated).
    explicit TempFile(const Folder& folder, Kind kind = Kind::Unnamed);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The descriptor, for writers that write themselves (libvips, a PNG encoder).
    int fd() const { return fd_; }
    // The temporary's name; empty while it has none (unnamed).
    QString path() const { return path_; }
    bool isNamed() const { return !path_.isEmpty(); }
    // What failed last, with the system's reason.
    QString errorString() const { return error_; }
    // Why the last failure happened (NoSpace tells a full disk).
    const sys::Error& error() const { return failure_; }

    // Every byte or false.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // Gives the file the permission bits of the file now at `target` (a name in this
    // folder), when one is there.
    void copyModeFrom(const QString& target);
    // Forces the content to the disk; only then is the file complete.
    bool finish();
    // Counts the file as complete without waiting for the disk: only for files that are
    // made again when lost (cache files).
    void finishUnsynced() { finished_ = fd_ >= 0; }

    // Gives the finished file the name `target`, replacing what is there; a symbolic
    // link at `target` is replaced as a link, never written through.
    bool replace(const QString& target);
    // Gives the finished file the name `target` only while nothing has that name; the
    // check and the naming are one step of the file system. On Exists the temporary file
    // stays, so the caller may try another name.
    enum class Placed { Done, Exists, Failed };
    Placed placeNew(const QString& target);
    // placeNew at `target`, else at the next free name "{base}_1{.ext}", "{base}_2{.ext}"...
    // The name actually given, or empty on failure.
    QString placeAtFreeName(const QString& target);

private:
    void create(Kind kind);
    bool fail(const QString& what, const sys::Error& err);
    void forgetName();
    void placed();
    int fd_ = -1;
    int dirFd_ = -1;  // the folder, open for the object's life
    int slot_ = -1;  // in the list of names removed on a signal
    bool finished_ = false;
    bool placed_ = false;
    QString dir_;
    QString path_;      // the named temporary's path, for messages
    QByteArray native_; // its name in the folder
    QString error_;
    sys::Error failure_;
};

// Removes this program's named temporaries in the folder that no running writer holds
// (left by a crash or a kill during a write). A name of that shape is no proof: only a
// regular file of this user with one link, carrying the tag its writer gave it (an
// extended attribute naming the file's own device and inode, so that a copy or a file
// made later in its place does not carry a valid one) and locked by nobody goes. Where
// the file system keeps no tags, leftovers stay. Returns how many went.
int removeStaleTemporaries(const Folder& folder);
int removeStaleTemporaries(const QString& dir);

// Writes the whole file or nothing: a TempFile in the same folder, every write checked,
// synced to the disk, then renamed over the name (a link there is replaced, not
// followed). On failure the old file stays, the temporary is gone and the status holds
// the system's reason.
sys::Status writeFileAtomic(const QString& path, const QByteArray& data);

// Writes a new file under `path`, or under the next free name when `path` exists
// ("{base}_1{.ext}"...): never over an existing file. The name written, or the system's
// reason.
sys::Result<QString> writeNewFile(const QString& path, const QByteArray& data);

// SIGINT, SIGTERM and SIGHUP remove every named temporary of the process before it ends
// (for the command line; the windows end through their own cycle). Once, from main().
void removeTemporariesOnSignals();

// Tests only: whether unnamed temporaries are tried (true by default).
void setUnnamedTemporariesAllowed(bool allowed);
// Tests only: where the random part of named temporaries' names comes from (eight
// characters of [a-z0-9] each call); an empty function restores the random one.
void setTemporaryNameSource(std::function<QByteArray()> source);

}  // namespace glimora
