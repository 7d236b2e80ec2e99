// Moving a file to the user's trash.
//
// On Linux and the other freedesktop systems this follows the freedesktop.org trash layout:
// the file goes to $XDG_DATA_HOME/Trash/files (default ~/.local/share/Trash) with its
// description in Trash/info, or, for a file on another file system, to that file
// system's $topdir/.Trash/$uid or $topdir/.Trash-$uid. When neither top-directory trash
// can be used, the file is copied into the home trash and only then removed.
//
// QFile::moveToTrash of the Qt we build against falls back to the *working directory*
// when the data folder does not exist yet, so it is used only where the trash is the
// system's own (Windows recycle bin, macOS).
//
// The one rule throughout: the file is never lost. The .trashinfo is placed first, whole
// and without replacing anything, which reserves the name; when the move fails, the info
// is removed again and the file stays where it was.
#include "base/trash.h"

#include "base/values.h"
#include "base/files.h"
#include "base/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "base/platform.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include "base/atomicfile.h"
#include "base/folder.h"

#include <memory>
#define GLIMORA_FREEDESKTOP_TRASH 1
#endif

namespace glimora {

#ifdef GLIMORA_FREEDESKTOP_TRASH
namespace {

void setError(Failure* failure, Failure why) {
    if (failure)
        *failure = std::move(why);
}

// A system call's failure on the way to the trash: its kind, the step and the system's
// words for the log, the file being trashed as the subject.
Failure callFailed(const char* what, const QByteArray& path, const sys::Error& why, const QByteArray& source) {
    return Failure(failureKindOf(why),
                   QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), QFile::decodeName(path), why.text()),
                   QFile::decodeName(source));
}

// A whole-file writer's failure in the trash.
Failure writeFailed(const TempFile& file, const QByteArray& source) {
    return Failure(file.error().is(sys::Error::Kind::NoSpace) ? Failure::Kind::NoSpace : Failure::Kind::NotWritable,
                   file.errorString(), QFile::decodeName(source));
}

bool isRealDir(const QByteArray& path) {
    const sys::Result<sys::FileStatus> st = sys::nameStatus(path);
    return st && st->directory;
}

bool isDir(const QByteArray& path) {
    const sys::Result<sys::FileStatus> st = sys::pathStatus(path);
    return st && st->directory;
}

// A folder made, or one (or anything) of that name there already.
bool madeOrThere(const sys::Status& made) { return made || made.failedWith(sys::Error::Kind::Exists); }

// Creates every missing folder of an absolute path with mode 0700 (the XDG rule for
// folders the program has to make in the user's data folder).
bool makePath0700(const QByteArray& path) {
    if (path.isEmpty() || path[0] != '/')
        return false;
    if (const sys::Result<sys::FileStatus> st = sys::pathStatus(path))
        return st->directory;
    qsizetype pos = 1;
    while (pos <= path.size()) {
        qsizetype next = path.indexOf('/', pos);
        if (next < 0)
            next = path.size();
        const QByteArray part = path.left(next);
        if (!part.isEmpty() && !sys::pathStatus(part)) {
            if (!madeOrThere(sys::makeFolderAt(-1, part, 0700)))
                return false;
        }
        pos = next + 1;
    }
    return isDir(path);
}

// The folder of a trash with its files/ and info/ folders, created when missing.
bool prepareTrash(const QByteArray& trash) {
    if (!makePath0700(trash))
        return false;
    for (const char* sub : {"/files", "/info"}) {
        const QByteArray p = trash + sub;
        if (!madeOrThere(sys::makeFolderAt(-1, p, 0700)) || !isDir(p))
            return false;
    }
    return sys::canWriteInto(trash + "/files") && sys::canWriteInto(trash + "/info");
}

QByteArray homeFolder() {
    QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/'))
        home = sys::userDatabaseHome();
    return home.startsWith('/') ? home : QByteArray();
}

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash. A relative XDG_DATA_HOME is invalid
// and ignored; without an absolute home there is no home trash at all (never one
// relative to the working directory).
QByteArray homeTrashPath() {
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/')) {
        const QByteArray home = homeFolder();
        if (home.isEmpty())
            return {};
        data = home + "/.local/share";
    }
    while (data.size() > 1 && data.endsWith('/'))
        data.chop(1);
    return data + "/Trash";
}

// Device of the path or of its nearest existing ancestor.
bool deviceOf(QByteArray path, quint64* dev) {
    for (;;) {
        if (const sys::Result<sys::FileStatus> st = sys::pathStatus(path)) {
            *dev = st->device;
            return true;
        }
        if (path == "/" || path.isEmpty())
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
    }
}

// The mount point of the file system that holds `dir` (an existing absolute folder).
QByteArray topDirOf(const QByteArray& dir, quint64 dev) {
    QByteArray top = dir;
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        const sys::Result<sys::FileStatus> st = sys::pathStatus(parent);
        if (!st || st->device != dev)
            break;
        top = parent;
    }
    return top;
}

// A usable trash on the file system of the file, or empty.
QByteArray topDirTrash(const QByteArray& top, quint64 dev) {
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(sys::userId()));
    auto onDevice = [dev](const QByteArray& p) {
        const sys::Result<sys::FileStatus> st = sys::pathStatus(p);
        return st && st->device == dev;
    };
    // $topdir/.Trash made by an administrator: a real folder with the sticky bit.
    const QByteArray shared = base + "/.Trash";
    const sys::Result<sys::FileStatus> sharedStatus = sys::nameStatus(shared);
    if (sharedStatus && sharedStatus->directory && sharedStatus->sticky) {
        const QByteArray mine = shared + '/' + uid;
        if (madeOrThere(sys::makeFolderAt(-1, mine, 0700)) && isRealDir(mine)
            && prepareTrash(mine) && onDevice(mine))
            return mine;
    }
    // $topdir/.Trash-$uid, made by us when missing; must be our own real folder.
    const QByteArray own = base + "/.Trash-" + uid;
    if (!madeOrThere(sys::makeFolderAt(-1, own, 0700)))
        return {};
    const sys::Result<sys::FileStatus> ownStatus = sys::nameStatus(own);
    if (ownStatus && ownStatus->directory && ownStatus->owner == sys::userId() && prepareTrash(own)
        && onDevice(own))
        return own;
    return {};
}

// A complete, synced copy of the regular file `from` in a temporary of `folder`, with the
// given permission bits; nothing when it cannot be read or written whole (`why` says why).
std::unique_ptr<TempFile> copyToTemporary(const QByteArray& from, const Folder& folder, unsigned mode,
                                          sys::Error* why) {
    const sys::Result<int> in = sys::openToRead(from);
    if (!in) {
        *why = in.error();
        return nullptr;
    }
    auto out = std::make_unique<TempFile>(folder);
    bool ok = out->isOpen();
    if (!ok) *why = out->error();
    char buf[1 << 16];
    while (ok) {
        const sys::Result<qint64> n = sys::readSome(*in, buf, sizeof buf);
        if (!n) {
            *why = n.error();
            ok = false;
            break;
        }
        if (*n == 0)
            break;
        ok = out->write(buf, *n);
        if (!ok) *why = out->error();
    }
    sys::close(*in);
    if (ok) sys::changeMode(out->fd(), mode & 07777);
    if (ok && !out->finish()) {
        *why = out->error();
        ok = false;
    }
    if (!ok) return nullptr;
    return out;
}

constexpr char kInfoSuffix[] = ".trashinfo";

// The longest name the folder takes.
qsizetype nameMax(const QByteArray& dir) { return qsizetype(sys::nameMax(dir)); }

// "name", "name.2.ext", "name.3.ext" ... for the n-th try, cut in its stem (never inside
// a character) to at most maxBytes. The info file keeps the original path, so a
// shortened name restores to the original one.
QByteArray candidateName(const QByteArray& name, int n, qsizetype maxBytes) {
    const qsizetype dot = name.lastIndexOf('.');
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    QByteArray ext = dot > 0 ? name.mid(dot) : QByteArray();
    if (ext.size() > maxBytes / 2) {  // not an extension but most of the name
        stem = name;
        ext.clear();
    }
    const QByteArray suffix = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
    return utf8Prefix(stem, maxBytes - suffix.size() - ext.size()) + suffix + ext;
}

QByteArray trashInfo(const QByteArray& originalPath) {
    // The path as a URL path (RFC 2396 escaping, '/' kept); the date in local time.
    return "[Trash Info]\nPath=" + originalPath.toPercentEncoding("/") + "\nDeletionDate="
        + now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

// Moves `source` into `trash`, copying across file systems when allowed. Every name in
// the trash is given without replacing anything: the info file is written whole and then
// placed under the first free name; the file follows under the same name (moved by a
// rename that never replaces, or copied whole and placed likewise), and only then is the
// original removed. A killed run leaves at most an info file without its file, never a
// half-written copy or an info file cut short.
bool moveInto(const QByteArray& trash, const QByteArray& source, const sys::FileStatus& srcStat,
              bool allowCopy, Failure* error) {
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray name = source.mid(slash + 1);
    const QByteArray info = trashInfo(source);
    const Folder infoDir = Folder::open(QFile::decodeName(trash + "/info"));
    const Folder filesDir = Folder::open(QFile::decodeName(trash + "/files"));
    if (!infoDir.isOpen() || !filesDir.isOpen()) {
        setError(error, callFailed("cannot open", trash, infoDir.isOpen() ? filesDir.error() : infoDir.error(), source));
        return false;
    }
    // Both names must fit: the file's, and the info's with its suffix.
    const qsizetype maxBytes =
        std::min(nameMax(trash + "/files"), nameMax(trash + "/info") - qsizetype(sizeof kInfoSuffix - 1));
    std::unique_ptr<TempFile> copy;  // made once, when a move across file systems needs it
    for (int n = 1; n < 10000; ++n) {
        const QByteArray cand = candidateName(name, n, maxBytes);
        const QString infoName = QFile::decodeName(cand + kInfoSuffix);
        // A stray file without its info: leave it alone.
        if (sys::nameStatusAt(filesDir.fd(), cand)) continue;
        TempFile infoFile(infoDir);
        if (!infoFile.isOpen() || !infoFile.write(info) || !infoFile.finish()) {
            setError(error, writeFailed(infoFile, source));
            return false;
        }
        sys::changeMode(infoFile.fd(), 0600);
        const TempFile::Placed placed = infoFile.placeNew(infoDir.pathOf(infoName));
        if (placed == TempFile::Placed::Exists) continue;
        if (placed == TempFile::Placed::Failed) {
            setError(error, writeFailed(infoFile, source));
            return false;
        }
        const auto dropInfo = [&] { infoDir.removeFile(infoName); };

        using K = sys::Error::Kind;
        sys::Status moved = sys::renameNoReplace(-1, source, filesDir.fd(), cand);
        if (moved) return true;
        if (moved.failedWith(K::Invalid) || moved.failedWith(K::Unsupported)) {
            // A file system without the rename that refuses to replace: the name was
            // free a moment ago, and the info file now holds it for this program.
            moved = sys::rename(-1, source, filesDir.fd(), cand);
            if (moved) return true;
        }
        if (moved.failedWith(K::Exists)) {  // taken meanwhile: the next name
            dropInfo();
            continue;
        }
        if (moved.failedWith(K::CrossDevice) && allowCopy && srcStat.regular) {
            sys::Error why;
            if (!copy) copy = copyToTemporary(source, filesDir, srcStat.mode, &why);
            if (!copy) {
                dropInfo();
                setError(error, callFailed("cannot copy", source, why, source));
                return false;
            }
            const TempFile::Placed done = copy->placeNew(filesDir.pathOf(QFile::decodeName(cand)));
            if (done == TempFile::Placed::Exists) {
                dropInfo();
                continue;
            }
            if (done == TempFile::Placed::Done) {
                const sys::Status removed = sys::remove(source);
                if (removed) return true;
                // The original cannot go: take the copy back, the file stays in place.
                setError(error, callFailed("cannot remove", source, removed.error(), source));
                filesDir.removeFile(QFile::decodeName(cand));
                dropInfo();
                return false;
            }
            setError(error, writeFailed(*copy, source));
            dropInfo();
            return false;
        }
        setError(error, callFailed("cannot move", source, moved.error(), source));
        dropInfo();
        return false;
    }
    setError(error, Failure(Failure::Kind::Other, QStringLiteral("no free name in the trash"), QFile::decodeName(source)));
    return false;
}

}  // namespace

Failure moveToTrash(const QString& path) {
    if (path.isEmpty()) return Failure(Failure::Kind::NotFound, QStringLiteral("empty path"));
    // The absolute path without resolving a link at its end: a link goes to the trash as
    // the link itself.
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray source = QFile::encodeName(abs);
    const sys::Result<sys::FileStatus> found = sys::nameStatus(source);
    if (!found) return callFailed("cannot find", source, found.error(), source);
    const sys::FileStatus& srcStat = *found;
    if (source == "/") return Failure(Failure::Kind::Unsupported, QStringLiteral("cannot trash the root folder"), abs);

    const QByteArray home = homeTrashPath();
    quint64 homeDev = 0;
    const bool haveHome = !home.isEmpty() && deviceOf(home, &homeDev);

    Failure failure;
    if (haveHome && homeDev == srcStat.device) {
        if (!prepareTrash(home)) {
            return Failure(Failure::Kind::NotWritable,
                           QStringLiteral("cannot create the trash %1").arg(QFile::decodeName(home)), abs);
        }
        moveInto(home, source, srcStat, true, &failure);
        return failure;
    }

    // Another file system: its own trash first.
    const QByteArray parent = source.left(std::max<qsizetype>(source.lastIndexOf('/'), 1));
    const QByteArray top = topDirOf(parent, srcStat.device);
    const QByteArray topTrash = topDirTrash(top, srcStat.device);
    if (!topTrash.isEmpty()) {
        moveInto(topTrash, source, srcStat, false, &failure);
        return failure;
    }

    // Last resort: copy into the home trash, then remove the original.
    if (!haveHome || !prepareTrash(home))
        return Failure(Failure::Kind::NotWritable, QStringLiteral("no usable trash for %1").arg(abs), abs);
    moveInto(home, source, srcStat, true, &failure);
    return failure;
}

#else

Failure moveToTrash(const QString& path) {
    QFile file(path);
    if (const sys::Result<sys::FileStatus> found = sys::nameStatus(QFile::encodeName(path)); !found)
        return failureOf(found.error(), path);
    if (file.moveToTrash())
        return {};
    return Failure(Failure::Kind::Other, file.errorString(), path);
}

#endif

}  // namespace glimora
