/*
 * Finds resources beside the program, in the installed share folder or in the working directory,
 * and creates and empties folders. Files are written whole through TempFile: the file is created
 * under a unique, locked name, write and then finish put its content on the disk, and replace or
 * placeNew give it its final name. removeStaleTemporaries deletes such files when no lock is held
 * on them. The other helpers read bounded regular files, cut UTF-8 without splitting a character,
 * and turn JSON doubles into checked integers.
 */
#include "app/helpers.h"

#include "app/seams.h"
#include "resources/generator/resourcetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGlimora, "glimora")

namespace glimora {

namespace {

// The folder a resource is read from: beside the program (a build or an unpacked copy),
// then the installed data folder relative to the program (bin/../share/glimora, wherever
// the prefix is), else the working directory.
QString resourceBase(const QString& relative_path) {
    // Without an application object there is no program folder to ask about, so the lookup goes
    // straight to the working directory.
    if (QCoreApplication::instance()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        // The first base that holds the file wins; for a program in /usr/bin the second base
        // cleans to /usr/share/glimora.
        for (const QString& base : {appDir.absolutePath(), appDir.absoluteFilePath(QStringLiteral("../share/glimora"))}) {
            if (QFileInfo::exists(QDir(base).filePath(relative_path))) return QDir::cleanPath(base);
        }
    }
    return QDir::currentPath();
}

}  // namespace

QString resourcePath(const QString& relative_path) {
    // cleanPath also folds any ".." in the relative path, so "gmimg/../k.png" under /opt/g gives
    // /opt/g/k.png.
    return QDir::cleanPath(QDir(resourceBase(relative_path)).absoluteFilePath(relative_path));
}

QStringList resourceTable() {
    QStringList files;
    // Each name is converted with its given length.
    for (const auto& f : gmimg::kResourceFiles) files << QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
    return files;
}

QStringList missingResources() {
    QStringList missing;
    for (const QString& f : resourceTable()) {
        // Table entries are relative to gmimg, and the names reported here keep that prefix.
        const QString rel = QStringLiteral("gmimg/") + f;
        // A folder at that path counts as missing, just like an absent file.
        if (!QFileInfo(resourcePath(rel)).isFile()) missing << rel;
    }
    return missing;
}

bool mkdir(const QString& path) {
    QString p = path.trimmed();
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) p.chop(1);
    if (p.isEmpty()) return false;
    QFileInfo fi(p);
    // isSymLink also catches a dangling link, which exists() reports as absent, so such a link
    // makes this return false.
    if (fi.exists() || fi.isSymLink()) return false;
    return QDir().mkpath(p);
}

void delete_dirs(const QString& path) {
    QDir top(path);
    if (!top.exists()) return;
    // Top down: in each folder first the files, then the subfolders that are empty by
    // then; the walk goes on into the subfolders that remain.
    QStringList queue = {top.absolutePath()};
    // A breadth-first walk using a queue of absolute paths.
    while (!queue.isEmpty()) {
        QDir d(queue.takeFirst());
        const auto files = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        // Removal failures are not checked; a file that stays keeps its folder from being removed.
        for (const QFileInfo& f : files) QFile::remove(f.absoluteFilePath());
        const auto subs = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& s : subs) {
            // A link to a folder is removed as a link, so the walk never enters or empties what it
            // points to.
            if (s.isSymLink()) {
                QFile::remove(s.absoluteFilePath());
                continue;
            }
            // rmdir succeeds only on an empty folder; a folder that still has entries is queued so
            // its contents are handled in a later round.
            if (!d.rmdir(s.fileName())) queue << s.absoluteFilePath();
        }
    }
}

bool open_fp(const QString& fp) {
    return desktopOpen(QDir::toNativeSeparators(fp), false);
}

QString joinNative(const QString& dir, const QString& name) {
    QString d = dir;
    const QChar sep = QDir::separator();
    // A separator is added only between a non-empty folder and the name: ("a", "b") gives "a/b",
    // ("a/", "b") gives "a/b", ("", "b") gives "b".
    if (!d.isEmpty() && !d.endsWith(sep) && !d.endsWith(QLatin1Char('/'))) d += sep;
    return d + name;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

namespace {

// The prefix and suffix must agree with the pattern in isTempName, or removeStaleTemporaries would
// pass over these files.
constexpr char kTempPrefix[] = ".glimora-";
constexpr char kTempSuffix[] = ".tmp";

QString tempName() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1String(kTempPrefix);
    // 36 choices for each of eight positions gives 36^8, about 2.8e12, possible names.
    for (int i = 0; i < 8; ++i) name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]);
    return name + QLatin1String(kTempSuffix);
}

bool isTempName(const QString& name) {
    // The pattern is anchored, so a name with extra characters at either end is not taken for one
    // of these files.
    static const QRegularExpression re(QStringLiteral("^\\.glimora-[a-z0-9]{8}\\.tmp$"));
    return re.match(name).hasMatch();
}

}  // namespace

TempFile::TempFile(const QString& dir) {
    // An empty folder means the working directory.
    const QString folder = dir.isEmpty() ? QStringLiteral(".") : dir;
    // Up to 100 names are tried; only a name clash (EEXIST) leads to another try, and any other
    // error ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = joinNative(folder, tempName());
        native_ = QFile::encodeName(path_);
        // The mode is left to the umask, as for any new file of the user.
        fd_ = ::open(native_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // errno still holds the last open's failure here; clearing the names means the destructor
        // unlinks nothing.
        fail(QStringLiteral("cannot create a temporary file in %1").arg(folder), errno);
        path_.clear();
        native_.clear();
        return;
    }
    // Marks the file as in use; a failing lock (some network file systems) only means
    // that a cleanup elsewhere could not tell.
    ::flock(fd_, LOCK_EX | LOCK_NB);
}

TempFile::~TempFile() {
    // Closing the descriptor also drops the lock; the file is then unlinked unless replace or
    // placeNew gave it its final name.
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !native_.isEmpty()) ::unlink(native_.constData());
}

bool TempFile::fail(const QString& what, int err) {
    // Only the latest failure is kept.
    error_ = what + QStringLiteral(": ") + errnoText(err);
    return false;
}

bool TempFile::write(const char* data, qint64 size) {
    if (fd_ < 0) return false;
    while (size > 0) {
        // A write may take fewer bytes than asked; the loop moves on by what was written and
        // retries after an interrupting signal.
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("cannot write %1").arg(path_), errno);
        }
        data += n;
        size -= n;
    }
    return true;
}

void TempFile::copyModeFrom(const QString& path) {
    struct stat st {};
    // lstat does not follow a link at the target; the permission bits (07777) are copied only from
    // a regular file, and otherwise the umask's mode stays.
    if (fd_ >= 0 && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd_, st.st_mode & 07777);
}

bool TempFile::finish() {
    if (fd_ < 0) return false;
    // The content reaches the disk before any final name can point at it.
    if (::fsync(fd_) != 0) return fail(QStringLiteral("cannot write %1 to the disk").arg(path_), errno);
    finished_ = true;
    return true;
}

bool TempFile::replace(const QString& target) {
    // EIO only supplies the system's text for the message.
    if (!finished_) return fail(QStringLiteral("%1 is not complete").arg(path_), EIO);
    if (::rename(native_.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("cannot rename %1 to %2").arg(path_, target), errno);
    placed_ = true;
    return true;
}

TempFile::Placed TempFile::placeNew(const QString& target) {
    if (!finished_) {
        fail(QStringLiteral("%1 is not complete").arg(path_), EIO);
        return Placed::Failed;
    }
    const QByteArray to = QFile::encodeName(target);
    // A second name for the file, which link(2) never gives over an existing one.
    if (::link(native_.constData(), to.constData()) == 0) {
        ::unlink(native_.constData());
        placed_ = true;
        return Placed::Done;
    }
    int err = errno;
    if (err == EEXIST) return Placed::Exists;
    // These errors mean the file system offers no hard links here, so a different way of placing
    // the file is tried.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
        // A file system without hard links: a rename that refuses to replace.
        if (::renameat2(AT_FDCWD, native_.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            return Placed::Done;
        }
        err = errno;
        if (err == EEXIST) return Placed::Exists;
    }
    // Any other error leaves the temporary in place and reports Failed.
    fail(QStringLiteral("cannot name %1 %2").arg(path_, target), err);
    return Placed::Failed;
}

int removeStaleTemporaries(const QString& dir, const QString& alsoMatching) {
    const QRegularExpression also(alsoMatching);
    int removed = 0;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        // A name is taken if it fits the temporary pattern, or if alsoMatching is given and
        // matches it; an empty pattern would match everything, which is why emptiness is tested
        // first.
        if (!isTempName(name) && (alsoMatching.isEmpty() || !also.match(name).hasMatch())) continue;
        const QByteArray native = QFile::encodeName(joinNative(dir, name));
        // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW skips links.
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A writer holds its file locked; a file nobody holds is left over.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(native.constData()) == 0) {
                ++removed;
                qCInfo(lcGlimora).noquote() << "removed a temporary file left over:" << QFile::decodeName(native);
            }
        }
        ::close(fd);
    }
    return removed;
}

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error) {
    // The temporary goes in the target's own folder, so the later rename stays within one file
    // system.
    TempFile tmp(QFileInfo(path).path());
    // This runs before any write, so the new file keeps the old one's permissions; without an old
    // file the umask decides.
    tmp.copyModeFrom(path);
    // Each step runs only when the one before succeeded; on any failure the TempFile destructor
    // removes the temporary.
    if (tmp.isOpen() && tmp.write(data) && tmp.finish() && tmp.replace(path)) return true;
    if (error) *error = tmp.errorString();
    return false;
}

QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes) {
    if (bytes.size() <= maxBytes) return bytes;
    if (maxBytes <= 0) return {};
    qsizetype cut = maxBytes;
    // Back to the first byte of the character that would be cut.
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) --cut;
    return bytes.left(cut);
}

std::optional<int> wholeNumber(double value, int min, int max) {
    // Comparisons first: a conversion of an out-of-range double is undefined.
    if (!(value >= double(min) && value <= double(max))) return std::nullopt;
    const int i = static_cast<int>(value);
    // Fractions are rejected: 2.5 converts to 2, which differs, so nothing is returned.
    if (double(i) != value) return std::nullopt;
    return i;
}

std::optional<qint64> wholeNumber64(double value, qint64 min, qint64 max) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // Within ±2^53 every whole number is exact, and the conversion below is defined; NaN fails
    // this test too.
    if (!(value >= -kExact && value <= kExact)) return std::nullopt;
    const qint64 i = static_cast<qint64>(value);
    if (double(i) != value || i < min || i > max) return std::nullopt;
    return i;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked on the
    // open descriptor, so a file swapped in between cannot slip through.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errnoText(errno));
    // Closes the descriptor on every return path below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errnoText(errno));
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("not a regular file"));
    // A first refusal by the size the file claims, before anything is read.
    if (st.st_size > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    const int flags = ::fcntl(fd, F_GETFL);
    // The descriptor is made blocking again for the reads, now that the file is known to be
    // regular; a failing fcntl is ignored.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoText(errno));
        }
        if (n == 0) break;
        // Checked again while reading, since the file may have grown after fstat.
        if (data.size() + n > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
        data.append(buf, n);
    }
    return data;
}

bool hasPictureSuffix(const QString& name) {
    static const char* const suffixes[] = {".jpg", ".bmp", ".png", ".gif", ".tif", ".jpeg"};
    // Matching uses the lower-cased name, so "A.JPG" counts, but "x.tiff" does not end with
    // ".tif".
    const QString lower = name.toLower();
    for (const char* s : suffixes) {
        if (lower.endsWith(QLatin1String(s))) return true;
    }
    return false;
}

}  // namespace glimora
