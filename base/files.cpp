#include "base/files.h"

#include "base/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/platform.h"


namespace glimora {

bool mkdir(const QString& path) {
    QString p = path.trimmed();
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) p.chop(1);
    if (p.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(p);
    // Anything of that name, a dangling link too, is left as it is.
    if (sys::nameStatus(native)) return false;
    return sys::makeFolders(native).ok();
}

bool ownFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const sys::Result<sys::FileStatus> before = sys::nameStatus(native);
    if (before && before->link) {
        qCWarning(lcGlimora) << path << "is a symbolic link: the link is replaced by a folder";
        if (const sys::Status removed = sys::remove(native); !removed)
            qCWarning(lcGlimora) << "cannot remove the link" << path << "-" << removed.error().text();
    }
    mkdir(path);
    const sys::Result<sys::FileStatus> after = sys::nameStatus(native);
    return after && !after->link && after->directory;
}

void delete_dirs(const QString& path) {
    const sys::Result<sys::FileStatus> top = sys::pathStatus(QFile::encodeName(path));
    if (!top || !top->directory) return;
    // Top down: in each folder first everything that is not a folder of its own (files,
    // links, whatever they lead to, and special files), then the subfolders that are
    // empty by then; the walk goes on into the subfolders that remain.
    QList<QByteArray> queue = {QFile::encodeName(path)};
    while (!queue.isEmpty()) {
        const QByteArray dir = queue.takeFirst();
        const sys::Result<QList<QByteArray>> names = sys::folderNames(dir);
        QList<QByteArray> subfolders;
        for (const QByteArray& name : *names) {
            const QByteArray entry = dir + '/' + name;
            const sys::Result<sys::FileStatus> st = sys::nameStatus(entry);
            if (!st) continue;
            if (st->directory) subfolders << name;
            else (void)sys::remove(entry);
        }
        for (const QByteArray& name : subfolders) {
            if (!sys::removeFolderAt(-1, dir + '/' + name)) queue << dir + '/' + name;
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


QString userErrorText(const sys::Error& err) {
    using K = sys::Error::Kind;
    switch (err.kind()) {
        case K::NoSpace: return QStringLiteral("磁盘空间不足");
        case K::Permission:
        case K::NotPermitted: return QStringLiteral("没有写入权限");
        case K::ReadOnly: return QStringLiteral("只读的文件系统");
        case K::NotFound: return QStringLiteral("目录不存在");
        case K::NotFolder: return QStringLiteral("路径中有同名的文件");
        case K::IsFolder: return QStringLiteral("已有同名的文件夹");
        case K::Exists: return QStringLiteral("文件已存在");
        case K::NameTooLong: return QStringLiteral("文件名过长");
        case K::Io: return QStringLiteral("读写出错");
        default: return QStringLiteral("系统错误：%1").arg(err.text());
    }
}

namespace {

// The reading behind readRegularFile and readRegularFileIn, on a descriptor it closes.
Outcome<QByteArray> readRegularDescriptor(const sys::Result<int>& opened, qint64 maxBytes, const QString& subject) {
    auto fail = [&](const sys::Error& why) { return Failure(failureOf(why, subject)); };
    auto tooLarge = [&] {
        return Failure(Failure::Kind::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes), subject);
    };
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    struct FdCloser {
        int fd;
        ~FdCloser() { sys::close(fd); }
    } closer{fd};
    // Unblocked again for the reads; the type is checked on the open descriptor, so a
    // file swapped in between cannot slip through.
    const sys::Result<sys::FileStatus> st = sys::status(fd);
    if (!st) return fail(st.error());
    if (!st->regular) return Failure(Failure::Kind::Unsupported, QStringLiteral("not a regular file"), subject);
    if (st->size > maxBytes) return tooLarge();
    QByteArray data;
    data.reserve(qsizetype(st->size));
    char buf[16384];
    for (;;) {
        const sys::Result<qint64> got = sys::readSome(fd, buf, sizeof buf);
        if (!got) return fail(got.error());
        const qint64 n = *got;
        if (n == 0) break;
        if (data.size() + n > maxBytes) return tooLarge();
        data.append(buf, n);
    }
    return data;
}

}  // namespace

Outcome<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    // Opened without waiting (a FIFO gives no writer).
    return readRegularDescriptor(sys::openToRead(QFile::encodeName(path)), maxBytes, path);
}

Outcome<QByteArray> readRegularFileIn(const Folder& folder, const QString& name, qint64 maxBytes) {
    const QString subject = folder.pathOf(name);
    if (!folder.isOpen())
        return readRegularDescriptor(folder.error().failed() ? folder.error() : sys::Error(sys::Error::Kind::NotOpen),
                                     maxBytes, subject);
    return readRegularDescriptor(sys::openToReadAt(folder.fd(), QFile::encodeName(name)), maxBytes, subject);
}

}  // namespace glimora
