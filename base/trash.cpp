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
// The one rule throughout: the file is never lost. The .trashinfo is created first with
// O_EXCL, which reserves the name; when the move fails, the info is removed again and
// the file stays where it was.
#include "base/trash.h"

#include "base/values.h"
#include "base/files.h"
#include "base/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#define GLIMORA_FREEDESKTOP_TRASH 1
#endif

namespace glimora {

#ifdef GLIMORA_FREEDESKTOP_TRASH
namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QString errnoText(const char* what, const QByteArray& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

bool lstatOk(const QByteArray& path, struct stat* st) {
    return ::lstat(path.constData(), st) == 0;
}

bool isRealDir(const QByteArray& path) {
    struct stat st;
    return lstatOk(path, &st) && S_ISDIR(st.st_mode);
}

// Creates every missing folder of an absolute path with mode 0700 (the XDG rule for
// folders the program has to make in the user's data folder).
bool makePath0700(const QByteArray& path) {
    if (path.isEmpty() || path[0] != '/')
        return false;
    struct stat st;
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    qsizetype pos = 1;
    while (pos <= path.size()) {
        qsizetype next = path.indexOf('/', pos);
        if (next < 0)
            next = path.size();
        const QByteArray part = path.left(next);
        if (!part.isEmpty() && ::stat(part.constData(), &st) != 0) {
            if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        pos = next + 1;
    }
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a trash with its files/ and info/ folders, created when missing.
bool prepareTrash(const QByteArray& trash) {
    if (!makePath0700(trash))
        return false;
    for (const char* sub : {"/files", "/info"}) {
        const QByteArray p = trash + sub;
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return ::access((trash + "/files").constData(), W_OK | X_OK) == 0
        && ::access((trash + "/info").constData(), W_OK | X_OK) == 0;
}

QByteArray homeFolder() {
    QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/')) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir ? QByteArray(pw->pw_dir) : QByteArray();
    }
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
bool deviceOf(QByteArray path, dev_t* dev) {
    struct stat st;
    for (;;) {
        if (::stat(path.constData(), &st) == 0) {
            *dev = st.st_dev;
            return true;
        }
        if (path == "/" || path.isEmpty())
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
    }
}

// The mount point of the file system that holds `dir` (an existing absolute folder).
QByteArray topDirOf(const QByteArray& dir, dev_t dev) {
    QByteArray top = dir;
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat st;
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != dev)
            break;
        top = parent;
    }
    return top;
}

// A usable trash on the file system of the file, or empty.
QByteArray topDirTrash(const QByteArray& top, dev_t dev) {
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    auto onDevice = [dev](const QByteArray& p) {
        struct stat st;
        return ::stat(p.constData(), &st) == 0 && st.st_dev == dev;
    };
    // $topdir/.Trash made by an administrator: a real folder with the sticky bit.
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (lstatOk(shared, &st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray mine = shared + '/' + uid;
        if ((::mkdir(mine.constData(), 0700) == 0 || errno == EEXIST) && isRealDir(mine)
            && prepareTrash(mine) && onDevice(mine))
            return mine;
    }
    // $topdir/.Trash-$uid, made by us when missing; must be our own real folder.
    const QByteArray own = base + "/.Trash-" + uid;
    if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && lstatOk(own, &st)
        && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && prepareTrash(own) && onDevice(own))
        return own;
    return {};
}

// Writes all of data to fd.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies a regular file to a new file `to` (which must not exist) and syncs it.
bool copyRegularFile(const QByteArray& from, const QByteArray& to, mode_t mode) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buf, n)) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.constData());
    return ok;
}

constexpr char kInfoSuffix[] = ".trashinfo";

// The longest name the folder takes.
qsizetype nameMax(const QByteArray& dir) {
    const long max = ::pathconf(dir.constData(), _PC_NAME_MAX);
    return max > 0 ? qsizetype(max) : 255;
}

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

// Moves `source` into `trash`, copying across file systems when allowed.
bool moveInto(const QByteArray& trash, const QByteArray& source, const struct stat& srcStat,
              bool allowCopy, QString* error) {
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray name = source.mid(slash + 1);
    const QByteArray info = trashInfo(source);
    // Both names must fit: the file's, and the info's with its suffix.
    const qsizetype maxBytes =
        std::min(nameMax(trash + "/files"), nameMax(trash + "/info") - qsizetype(sizeof kInfoSuffix - 1));
    for (int n = 1; n < 10000; ++n) {
        const QByteArray cand = candidateName(name, n, maxBytes);
        const QByteArray infoPath = trash + "/info/" + cand + kInfoSuffix;
        const QByteArray filesPath = trash + "/files/" + cand;
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            setError(error, errnoText("cannot write", infoPath));
            return false;
        }
        struct stat st;
        if (lstatOk(filesPath, &st)) {  // a stray file without its info: leave it alone
            ::close(fd);
            ::unlink(infoPath.constData());
            continue;
        }
        bool written = writeAll(fd, info.constData(), info.size()) && ::fsync(fd) == 0;
        written = (::close(fd) == 0) && written;
        if (!written) {
            setError(error, errnoText("cannot write", infoPath));
            ::unlink(infoPath.constData());
            return false;
        }
        if (::rename(source.constData(), filesPath.constData()) == 0)
            return true;
        const int renameErr = errno;
        if (renameErr == EXDEV && allowCopy && S_ISREG(srcStat.st_mode)) {
            if (copyRegularFile(source, filesPath, srcStat.st_mode)) {
                if (::unlink(source.constData()) == 0)
                    return true;
                // The original cannot go: take the copy back, the file stays in place.
                setError(error, errnoText("cannot remove", source));
                ::unlink(filesPath.constData());
                ::unlink(infoPath.constData());
                return false;
            }
        }
        errno = renameErr;
        setError(error, errnoText("cannot move", source));
        ::unlink(infoPath.constData());
        return false;
    }
    setError(error, QStringLiteral("no free name in the trash"));
    return false;
}

}  // namespace

bool moveToTrash(const QString& path, QString* error) {
    if (path.isEmpty()) {
        setError(error, QStringLiteral("empty path"));
        return false;
    }
    // The absolute path without resolving a link at its end: a link goes to the trash as
    // the link itself.
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray source = QFile::encodeName(abs);
    struct stat srcStat;
    if (!lstatOk(source, &srcStat)) {
        setError(error, errnoText("cannot find", source));
        return false;
    }
    if (source == "/") {
        setError(error, QStringLiteral("cannot trash the root folder"));
        return false;
    }

    const QByteArray home = homeTrashPath();
    dev_t homeDev = 0;
    const bool haveHome = !home.isEmpty() && deviceOf(home, &homeDev);

    if (haveHome && homeDev == srcStat.st_dev) {
        if (!prepareTrash(home)) {
            setError(error, QStringLiteral("cannot create the trash %1").arg(QFile::decodeName(home)));
            return false;
        }
        return moveInto(home, source, srcStat, true, error);
    }

    // Another file system: its own trash first.
    const QByteArray parent = source.left(std::max<qsizetype>(source.lastIndexOf('/'), 1));
    const QByteArray top = topDirOf(parent, srcStat.st_dev);
    const QByteArray topTrash = topDirTrash(top, srcStat.st_dev);
    if (!topTrash.isEmpty())
        return moveInto(topTrash, source, srcStat, false, error);

    // Last resort: copy into the home trash, then remove the original.
    if (!haveHome || !prepareTrash(home)) {
        setError(error, QStringLiteral("no usable trash for %1").arg(abs));
        return false;
    }
    return moveInto(home, source, srcStat, true, error);
}

#else

bool moveToTrash(const QString& path, QString* error) {
    QFile file(path);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        if (error)
            *error = QStringLiteral("cannot find %1").arg(path);
        return false;
    }
    if (file.moveToTrash())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

#endif

}  // namespace glimora
