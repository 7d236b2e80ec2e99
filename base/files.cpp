#include "base/files.h"

#include "base/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/platform.h"

#include <cerrno>
#include <cstring>

namespace glimora {

bool mkdir(const QString& path) {
    QString p = path.trimmed();
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) p.chop(1);
    if (p.isEmpty()) return false;
    QFileInfo fi(p);
    if (fi.exists() || fi.isSymLink()) return false;
    return QDir().mkpath(p);
}

bool ownFolder(const QString& path) {
    if (QFileInfo(path).isSymLink()) {
        qCWarning(lcGlimora) << path << "is a symbolic link: the link is replaced by a folder";
        if (!QFile::remove(path)) qCWarning(lcGlimora) << "cannot remove the link" << path;
    }
    mkdir(path);
    const QFileInfo after(path);
    return !after.isSymLink() && after.isDir();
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

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString userErrorText(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return QStringLiteral("磁盘空间不足");
        case EACCES:
        case EPERM: return QStringLiteral("没有写入权限");
        case EROFS: return QStringLiteral("只读的文件系统");
        case ENOENT: return QStringLiteral("目录不存在");
        case ENOTDIR: return QStringLiteral("路径中有同名的文件");
        case EISDIR: return QStringLiteral("已有同名的文件夹");
        case EEXIST: return QStringLiteral("文件已存在");
        case ENAMETOOLONG: return QStringLiteral("文件名过长");
        case EIO: return QStringLiteral("读写出错");
        default: return QStringLiteral("系统错误：%1").arg(errnoText(err));
    }
}

namespace {

// The reading behind readRegularFile and readRegularFileIn, on a descriptor it closes.
std::optional<QByteArray> readRegularDescriptor(int fd, qint64 maxBytes, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (fd < 0) return fail(errnoText(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { sys::close(fd); }
    } closer{fd};
    // Unblocked again for the reads; the type is checked on the open descriptor, so a
    // file swapped in between cannot slip through.
    sys::FileStatus st;
    if (!sys::status(fd, &st)) return fail(errnoText(errno));
    if (!st.regular) return fail(QStringLiteral("not a regular file"));
    if (st.size > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    QByteArray data;
    data.reserve(qsizetype(st.size));
    char buf[16384];
    for (;;) {
        const qint64 n = sys::read(fd, buf, sizeof buf);
        if (n < 0) return fail(errnoText(errno));
        if (n == 0) break;
        if (data.size() + n > maxBytes) return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
        data.append(buf, n);
    }
    return data;
}

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error) {
    // Opened without waiting (a FIFO gives no writer).
    return readRegularDescriptor(sys::openForReading(QFile::encodeName(path)), maxBytes, error);
}

std::optional<QByteArray> readRegularFileIn(const Folder& folder, const QString& name, qint64 maxBytes,
                                            QString* error) {
    const int fd = folder.isOpen() ? sys::openForReadingAt(folder.fd(), QFile::encodeName(name)) : -1;
    return readRegularDescriptor(fd, maxBytes, error);
}

}  // namespace glimora
