// Deletion marks, the trash run and favourites copies.
#include "library/marks.h"

#include "base/settings.h"

#include <utility>

#include "base/atomicfile.h"
#include "base/platform.h"
#include "base/values.h"
#include "base/files.h"
#include "base/seams.h"
#include "base/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace glimora {

bool toggleMark(Browsing& b, const QString& path) {
    if (b.pic_del.removeAll(path) > 0)
        return false;
    b.pic_del.append(path);
    return true;
}

bool isMarked(const Browsing& b, const QString& path) {
    return b.pic_del.contains(path);
}

bool somethingAt(const QString& path) {
    if (path.isEmpty())
        return false;
    // A dangling link counts too: it does not follow.
    return bool(sys::nameStatus(QFile::encodeName(path)));
}

namespace {
std::function<void(const QString&)> g_beforeTrash;
}  // namespace

void setBeforeTrash(std::function<void(const QString& path)> hook) {
    g_beforeTrash = std::move(hook);
}

QStringList delpic_ok(Browsing& b) {
    b.clear_pic = 1;
    return std::exchange(b.pic_del, {});
}

int trashPictures(const QStringList& marks) {
    int moved = 0;
    for (const QString& path : marks) {
        if (!somethingAt(path))
            continue;
        if (g_beforeTrash)
            g_beforeTrash(path);
        const Failure failure = moveToTrash(QDir::toNativeSeparators(path));
        if (!failure)
            ++moved;
        else
            qCWarning(lcGlimora) << "not moved to the trash:" << path << failure.detail;
    }
    return moved;
}

QString pictureFolder(const QString& picturePath) {
    qsizetype cut = picturePath.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut = std::max(cut, picturePath.lastIndexOf(QLatin1Char('\\')));
#endif
    if (cut < 0)
        return QDir::currentPath();
    if (cut == 0)
        return picturePath.left(1);  // a picture in the root folder
    return picturePath.left(cut);
}

QString favouritesFolder() {
    return joinNative(QDir::toNativeSeparators(QDir::currentPath()), likepath);
}

QString favouritesTarget(const QString& picturePath) {
    return joinNative(favouritesFolder(), QFileInfo(picturePath).fileName());
}

QString timestampedName(const QString& fileName, const QDateTime& time) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString ext = dot < 0 ? QString() : fileName.mid(dot);
    return stem + QStringLiteral("_重命名") + timeStamp(time) + ext;
}

namespace {

std::function<void(const QString&)> g_beforeCopyNamed;

// Names of a file system entry are at most this many bytes on the systems we run on.
constexpr qsizetype kMaxNameBytes = 255;

// The content of source in a new temporary file of `folder`, synced to the disk; nothing
// (with the reason logged) when the source cannot be read or the copy cannot be written.
std::unique_ptr<TempFile> copyToTemporary(const QString& source, const QString& folder) {
    // Opened without waiting: a FIFO with a picture's name must not hang the wall.
    const sys::Result<int> opened = sys::openToRead(QFile::encodeName(source));
    if (!opened) {
        qCWarning(lcGlimora).noquote() << "cannot read" << source + QStringLiteral(":") << opened.error().text();
        return nullptr;
    }
    const int in = *opened;
    struct InCloser {
        int fd;
        ~InCloser() { sys::close(fd); }
    } closer{in};
    const sys::Result<sys::FileStatus> st = sys::status(in);
    if (!st || !st->regular) {
        qCWarning(lcGlimora).noquote() << "cannot copy" << source + QStringLiteral(": not a regular file");
        return nullptr;
    }

    auto tmp = std::make_unique<TempFile>(folder);
    if (!tmp->isOpen()) {
        qCWarning(lcGlimora).noquote() << "copy of" << source << "failed:" << tmp->errorString();
        return nullptr;
    }
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const sys::Result<qint64> got = sys::readSome(in, buf.data(), buf.size());
        if (!got) {
            qCWarning(lcGlimora).noquote() << "cannot read" << source + QStringLiteral(":") << got.error().text();
            return nullptr;
        }
        const qint64 n = *got;
        if (n == 0) break;
        if (!tmp->write(buf.constData(), n)) {
            qCWarning(lcGlimora).noquote() << "copy of" << source << "failed:" << tmp->errorString();
            return nullptr;
        }
    }
    if (!tmp->finish()) {
        qCWarning(lcGlimora).noquote() << "copy of" << source << "failed:" << tmp->errorString();
        return nullptr;
    }
    return tmp;
}

// Gives a complete copy its name, never over an existing file.
CopyOutcome place(TempFile& tmp, const QString& target) {
    if (g_beforeCopyNamed) g_beforeCopyNamed(target);
    switch (tmp.placeNew(target)) {
        case TempFile::Placed::Done:
            return CopyOutcome::Copied;
        case TempFile::Placed::Exists:
            return CopyOutcome::Exists;
        case TempFile::Placed::Failed:
            break;
    }
    qCWarning(lcGlimora).noquote() << "copy not finished:" << tmp.errorString();
    return CopyOutcome::Failed;
}

// The favourites folder, made when missing and cleared of temporaries that an earlier,
// interrupted copy left behind.
const QString& preparedFavouritesFolder(const QString& folder) {
    glimora::mkdir(folder);
    removeStaleTemporaries(folder);
    return folder;
}

// stem + tail, with the stem cut (never inside a character) so that the name fits.
QString fittedName(const QString& stem, const QString& tail) {
    const QByteArray tailBytes = QFile::encodeName(tail);
    return QFile::decodeName(utf8Prefix(QFile::encodeName(stem), kMaxNameBytes - tailBytes.size()) + tailBytes);
}

}  // namespace

void setBeforeCopyNamed(std::function<void(const QString& target)> hook) {
    g_beforeCopyNamed = std::move(hook);
}

CopyOutcome copyWithoutReplacing(const QString& source, const QString& target) {
    if (somethingAt(target))
        return CopyOutcome::Exists;
    const std::unique_ptr<TempFile> tmp = copyToTemporary(source, QFileInfo(target).absolutePath());
    if (!tmp)
        return CopyOutcome::Failed;
    return place(*tmp, target);
}

CopyOutcome copyToFavourites(const QString& folder, const QString& picturePath) {
    preparedFavouritesFolder(folder);
    return copyWithoutReplacing(picturePath, joinNative(folder, QFileInfo(picturePath).fileName()));
}

CopyOutcome copyToFavouritesRenamed(const QString& folder, const QString& picturePath, const QDateTime& time,
                                    QString* written) {
    preparedFavouritesFolder(folder);
    const QString fileName = QFileInfo(picturePath).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString ext = dot < 0 ? QString() : fileName.mid(dot);
    const QString stamped = QStringLiteral("_重命名") + timeStamp(time);
    auto target = [&](int n) {
        const QString variant = n == 1 ? QString() : QLatin1Char('_') + QString::number(n);
        return joinNative(folder, fittedName(stem, stamped + variant + ext));
    };
    constexpr int kVariants = 10000;
    int n = 1;
    while (n < kVariants && somethingAt(target(n)))
        ++n;
    if (n == kVariants)
        return CopyOutcome::Failed;
    const std::unique_ptr<TempFile> tmp = copyToTemporary(picturePath, folder);
    if (!tmp)
        return CopyOutcome::Failed;
    // A name taken while the copy was made: the copy goes under the next free one.
    for (; n < kVariants; ++n) {
        const CopyOutcome outcome = place(*tmp, target(n));
        if (outcome == CopyOutcome::Exists)
            continue;
        if (outcome == CopyOutcome::Copied && written)
            *written = target(n);
        return outcome;
    }
    return CopyOutcome::Failed;
}

}  // namespace glimora
