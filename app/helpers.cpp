#include "app/helpers.h"

#include "app/seams.h"
#include "resources/generator/resourcetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGlimora, "glimora")

namespace glimora {

namespace {

// The folder a resource is read from: beside the program (a build or an unpacked copy),
// then the installed data folder relative to the program (bin/../share/glimora, wherever
// the prefix is), else the working directory.
QString resourceBase(const QString& relative_path) {
    if (QCoreApplication::instance()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        for (const QString& base : {appDir.absolutePath(), appDir.absoluteFilePath(QStringLiteral("../share/glimora"))}) {
            if (QFileInfo::exists(QDir(base).filePath(relative_path))) return QDir::cleanPath(base);
        }
    }
    return QDir::currentPath();
}

}  // namespace

QString resourcePath(const QString& relative_path) {
    return QDir::cleanPath(QDir(resourceBase(relative_path)).absoluteFilePath(relative_path));
}

QStringList resourceTable() {
    QStringList files;
    for (const auto& f : gmimg::kResourceFiles) files << QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
    return files;
}

QStringList missingResources() {
    QStringList missing;
    for (const QString& f : resourceTable()) {
        const QString rel = QStringLiteral("gmimg/") + f;
        if (!QFileInfo(resourcePath(rel)).isFile()) missing << rel;
    }
    return missing;
}

bool mkdir(const QString& path) {
    QString p = path.trimmed();
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) p.chop(1);
    if (p.isEmpty()) return false;
    QFileInfo fi(p);
    if (fi.exists() || fi.isSymLink()) return false;
    return QDir().mkpath(p);
}

void delete_dirs(const QString& path) {
    QDir top(path);
    if (!top.exists()) return;
    // Top down: in each folder first the files, then the subfolders that are empty by
    // then; the walk goes on into the subfolders that remain.
    QStringList queue = {top.absolutePath()};
    while (!queue.isEmpty()) {
        QDir d(queue.takeFirst());
        const auto files = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& f : files) QFile::remove(f.absoluteFilePath());
        const auto subs = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& s : subs) {
            if (s.isSymLink()) {
                QFile::remove(s.absoluteFilePath());
                continue;
            }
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
    if (!d.isEmpty() && !d.endsWith(sep) && !d.endsWith(QLatin1Char('/'))) d += sep;
    return d + name;
}

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    if (f.write(data) != data.size()) {
        if (error) *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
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
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("not a regular file"));
    if (st.st_size > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) break;
        if (data.size() + n > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
        data.append(buf, n);
    }
    return data;
}

bool hasPictureSuffix(const QString& name) {
    static const char* const suffixes[] = {".jpg", ".bmp", ".png", ".gif", ".tif", ".jpeg"};
    const QString lower = name.toLower();
    for (const char* s : suffixes) {
        if (lower.endsWith(QLatin1String(s))) return true;
    }
    return false;
}

}  // namespace glimora
