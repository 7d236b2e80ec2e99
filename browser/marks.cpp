// Deletion marks, the trash run and favourites copies.
#include "browser/marks.h"

#include "app/helpers.h"
#include "app/seams.h"
#include "app/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace glimora {

// Returns true when the path is now marked and false when it was marked and is now unmarked;
// removeAll drops every copy, so a path listed twice is fully unmarked by one call.
bool toggleMark(AppState& st, const QString& path) {
    if (st.pic_del.removeAll(path) > 0)
        return false;
    st.pic_del.append(path);
    return true;
}

bool isMarked(const AppState& st, const QString& path) {
    return st.pic_del.contains(path);
}

// A dangling symlink counts as something: exists() follows the link and says false, isSymLink
// still says true, so nothing is copied over it or left behind in the trash run.
bool somethingAt(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// Returns how many pictures reached the trash; paths that no longer exist are skipped silently and
// failed moves are only logged. clear_pic is set even when some moves failed, and pic_del itself
// is left as it was.
int delpic_ok(AppState& st) {
    int moved = 0;
    // A copy: the list belongs to the wall, and nothing here may change it midway.
    const QStringList marks = st.pic_del;
    for (const QString& path : marks) {
        if (!somethingAt(path))
            continue;
        QString error;
        if (moveToTrash(QDir::toNativeSeparators(path), &error))
            ++moved;
        else
            qCWarning(lcGlimora) << "not moved to the trash:" << path << error;
    }
    st.clear_pic = 1;
    return moved;
}

// "/a/b.jpg" cuts at 2 and gives "/a"; "/b.jpg" cuts at 0 and gives "/"; "b.jpg" has no separator
// and gives the working directory. On Windows the later of '/' and '\\' wins.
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

QString favouritesFolder(const AppState& st) {
    return joinNative(QDir::toNativeSeparators(QDir::currentPath()), st.likepath);
}

QString favouritesTarget(const AppState& st, const QString& picturePath) {
    return joinNative(favouritesFolder(st), QFileInfo(picturePath).fileName());
}

// The extension starts at the last dot: "a.b.jpg" gives stem "a.b" and ext ".jpg", a name without
// a dot gets no extension, and ".x" gives an empty stem.
QString timestampedName(const QString& fileName, const QDateTime& time) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString ext = dot < 0 ? QString() : fileName.mid(dot);
    return stem + QStringLiteral("_重命名") + timeStamp(time) + ext;
}

namespace {

// Finishes a copy: gives the complete temporary file the target name unless something
// is there already. The temporary file is gone afterwards in every case.
CopyOutcome settle(const QString& temp, const QString& target) {
#ifdef Q_OS_UNIX
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    // link() refuses an existing target with EEXIST, so the complete file gets its name without
    // ever replacing one; any other error falls through to the rename path.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return CopyOutcome::Copied;
    }
    if (errno == EEXIST) {
        ::unlink(from.constData());
        return CopyOutcome::Exists;
    }
    // File systems without hard links: QFile::rename never replaces an existing file.
#endif
    if (somethingAt(target)) {
        QFile::remove(temp);
        return CopyOutcome::Exists;
    }
    // Something may appear between the check and the rename, so after a failed rename the target
    // is checked again to tell Exists from Failed.
    if (QFile::rename(temp, target))
        return CopyOutcome::Copied;
    QFile::remove(temp);
    return somethingAt(target) ? CopyOutcome::Exists : CopyOutcome::Failed;
}

}  // namespace

// The data goes to a hidden ".NAME.partN" file in the target's own folder, so the final link or
// rename stays on one file system and the target never appears half written.
CopyOutcome copyWithoutReplacing(const QString& source, const QString& target) {
    if (somethingAt(target))
        return CopyOutcome::Exists;
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        qCWarning(lcGlimora) << "cannot read" << source << in.errorString();
        return CopyOutcome::Failed;
    }
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    QFile out;
    // NewOnly fails on a taken name, which moves on to the next N; after 999 taken names the file
    // stays closed.
    for (int n = 1; n < 1000; ++n) {
        out.setFileName(QDir(folder).filePath(
            QStringLiteral(".%1.part%2").arg(targetInfo.fileName()).arg(n)));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !out.exists())
            break;  // opened, or failed for another reason than a taken name
    }
    if (!out.isOpen()) {
        qCWarning(lcGlimora) << "cannot write in" << folder << out.errorString();
        return CopyOutcome::Failed;
    }
    bool ok = true;
    QByteArray buf;
    while (ok && !in.atEnd()) {
        // Reads in 1 MiB chunks; an empty read counts as a failure only when the device reports an
        // error.
        buf = in.read(1 << 20);
        if (buf.isEmpty() && in.error() != QFileDevice::NoError)
            ok = false;
        else if (out.write(buf) != buf.size())
            ok = false;
    }
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
#ifdef Q_OS_UNIX
    // The data is on disk before the file gets its final name.
    ok = ok && ::fsync(out.handle()) == 0;
#endif
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    out.close();
    ok = ok && out.error() == QFileDevice::NoError;
    if (!ok) {
        qCWarning(lcGlimora) << "copy failed:" << source << "->" << target << out.errorString();
        out.remove();
        return CopyOutcome::Failed;
    }
    return settle(out.fileName(), target);
}

CopyOutcome copyToFavourites(const AppState& st, const QString& picturePath) {
    // The folder is made first, since the temporary file is opened inside it.
    glimora::mkdir(favouritesFolder(st));
    return copyWithoutReplacing(picturePath, favouritesTarget(st, picturePath));
}

CopyOutcome copyToFavouritesRenamed(const AppState& st, const QString& picturePath,
                                    const QDateTime& time, QString* written) {
    const QString folder = favouritesFolder(st);
    glimora::mkdir(folder);
    const QString name = timestampedName(QFileInfo(picturePath).fileName(), time);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    // For "a.jpg" the candidates are "a_重命名" plus the stamp plus ".jpg", then the same stem with
    // "_2", "_3" and so on before ".jpg"; only Exists moves on, and Failed ends the search at
    // once.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate =
            n == 1 ? name : stem + QLatin1Char('_') + QString::number(n) + ext;
        const QString target = joinNative(folder, candidate);
        const CopyOutcome outcome = copyWithoutReplacing(picturePath, target);
        if (outcome == CopyOutcome::Exists)
            continue;
        if (outcome == CopyOutcome::Copied && written)
            *written = target;
        return outcome;
    }
    return CopyOutcome::Failed;
}

}  // namespace glimora
