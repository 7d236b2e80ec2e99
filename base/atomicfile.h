// Whole-file writes: a file is written whole or not at all, never through a link, never
// over a name it did not mean to replace. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace glimora {

// A temporary file of this program in a folder, for a file that is written whole or not
// at all. Its name is short and its own (".glimora-XXXXXXXX.tmp", so it fits beside any
// name the file system allows); it is created new, never opened through a link, and
// locked while this object lives, so that removeStaleTemporaries() leaves it alone. The
// file is removed on destruction unless it was given its final name. Any thread, one
// object per thread.
class TempFile {
public:
    explicit TempFile(const QString& dir);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }
    // What failed last, with the system's reason.
    QString errorString() const { return error_; }

    // Every byte or false.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // Gives the file the permission bits of an existing file.
    void copyModeFrom(const QString& path);
    // Forces the content to the disk; only then is the file complete.
    bool finish();

    // Gives the finished file the name `target`, replacing what is there; a symbolic
    // link at `target` is replaced as a link, never written through.
    bool replace(const QString& target);
    // Gives the finished file the name `target` only while nothing has that name; the
    // check and the naming are one step of the file system. On Exists the temporary file
    // stays, so the caller may try another name.
    enum class Placed { Done, Exists, Failed };
    Placed placeNew(const QString& target);

private:
    bool fail(const QString& what, int err);
    int fd_ = -1;
    bool finished_ = false;
    bool placed_ = false;
    QString path_;
    QByteArray native_;
    QString error_;
};

// Removes this program's temporary files in `dir` that no running writer holds (left by
// a crash or a kill during a write), and, when given, other regular files whose names
// match `alsoMatching` and that nobody holds locked. Returns how many went.
int removeStaleTemporaries(const QString& dir, const QString& alsoMatching = QString());

// Writes the whole file or nothing: a TempFile in the same folder, every write checked,
// synced to the disk, then renamed over the name (a link there is replaced, not
// followed). On failure the old file stays, the temporary is gone and `error` holds the
// system's reason.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

}  // namespace glimora
