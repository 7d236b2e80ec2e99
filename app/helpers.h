// Small shared helpers: resource lookup, folder creation and emptying, shell open,
// whole-file writes. Safe to call from any thread except open_fp (GUI thread).
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcGlimora)

namespace glimora {

// Runs a handler so that no exception leaves it (slots must not throw): a failure is
// logged and the window that ran it stays usable.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcGlimora) << what << "failed";
    }
}

// Full path of a resource such as "gmimg/k.png": next to the program when it is there,
// else in the installed data folder ../share/glimora beside the program's folder, else
// under the working directory.
QString resourcePath(const QString& relative_path);

// Every file the windows read from gmimg.
QStringList resourceTable();
// The resource files that cannot be found; empty when all are there.
QStringList missingResources();

// Creates the folder and its parents when nothing of that name exists. Blanks at both
// ends and trailing separators are removed first. False when something exists already.
bool mkdir(const QString& path);

// Removes every removable file below path (at any depth) and then every subfolder that
// is empty; failures are ignored. path itself stays.
void delete_dirs(const QString& path);

// Opens a file or folder with the desktop's associated program. Separators are made
// native first. Returns false when the desktop refused.
bool open_fp(const QString& fp);

// Joins a folder and a name with the native separator.
QString joinNative(const QString& dir, const QString& name);

// The system's text for an error number ("No space left on device").
QString errnoText(int err);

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

// The longest start of UTF-8 bytes that fits in maxBytes without cutting a character.
QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes);

// A whole number in [min, max] read as a double (from JSON), checked before it is
// converted: out-of-range values such as 1e300 and fractions give nothing.
std::optional<int> wholeNumber(double value, int min, int max);
// The same for 64-bit values (sizes, times): only doubles within ±2^53, where every whole
// number is exact, are taken.
std::optional<qint64> wholeNumber64(double value, qint64 min, qint64 max);

// Reads a small state file whole: only a regular file (never a FIFO, device or folder,
// which could block or mislead the reader), and only when it holds at most maxBytes.
// Nothing when it is missing, not a regular file, too large or unreadable (error says
// which). The buffer is sized by the file, not by maxBytes.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error = nullptr);

// True when the lower-cased name ends with one of the accepted picture extensions.
bool hasPictureSuffix(const QString& name);

}  // namespace glimora
