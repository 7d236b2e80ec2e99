#include "base/atomicfile.h"

#include "base/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimora {

namespace {

constexpr char kTempPrefix[] = ".glimora-";
constexpr char kTempSuffix[] = ".tmp";

QString tempName() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1String(kTempPrefix);
    for (int i = 0; i < 8; ++i) name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]);
    return name + QLatin1String(kTempSuffix);
}

bool isTempName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^\\.glimora-[a-z0-9]{8}\\.tmp$"));
    return re.match(name).hasMatch();
}

}  // namespace

TempFile::TempFile(const QString& dir) {
    const QString folder = dir.isEmpty() ? QStringLiteral(".") : dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = joinNative(folder, tempName());
        native_ = QFile::encodeName(path_);
        // The mode is left to the umask, as for any new file of the user.
        fd_ = ::open(native_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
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
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !native_.isEmpty()) ::unlink(native_.constData());
}

bool TempFile::fail(const QString& what, int err) {
    error_ = what + QStringLiteral(": ") + errnoText(err);
    return false;
}

bool TempFile::write(const char* data, qint64 size) {
    if (fd_ < 0) return false;
    while (size > 0) {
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
    if (fd_ >= 0 && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd_, st.st_mode & 07777);
}

bool TempFile::finish() {
    if (fd_ < 0) return false;
    if (::fsync(fd_) != 0) return fail(QStringLiteral("cannot write %1 to the disk").arg(path_), errno);
    finished_ = true;
    return true;
}

bool TempFile::replace(const QString& target) {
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
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
        // A file system without hard links: a rename that refuses to replace.
        if (::renameat2(AT_FDCWD, native_.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            return Placed::Done;
        }
        err = errno;
        if (err == EEXIST) return Placed::Exists;
    }
    fail(QStringLiteral("cannot name %1 %2").arg(path_, target), err);
    return Placed::Failed;
}

int removeStaleTemporaries(const QString& dir, const QString& alsoMatching) {
    const QRegularExpression also(alsoMatching);
    int removed = 0;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (!isTempName(name) && (alsoMatching.isEmpty() || !also.match(name).hasMatch())) continue;
        const QByteArray native = QFile::encodeName(joinNative(dir, name));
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
    TempFile tmp(QFileInfo(path).path());
    tmp.copyModeFrom(path);
    if (tmp.isOpen() && tmp.write(data) && tmp.finish() && tmp.replace(path)) return true;
    if (error) *error = tmp.errorString();
    return false;
}

}  // namespace glimora
