#include "base/atomicfile.h"

#include "base/files.h"
#include "base/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cstring>
#include <mutex>

namespace glimora {

namespace {

constexpr char kTempPrefix[] = ".glimora-";
constexpr char kTempSuffix[] = ".tmp";

std::atomic<bool> g_unnamedAllowed{true};

std::mutex g_nameSourceLock;
std::function<QByteArray()> g_nameSource;  // tests only

QString tempName() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray random;
    {
        const std::lock_guard<std::mutex> lock(g_nameSourceLock);
        if (g_nameSource) random = g_nameSource();
    }
    if (random.isEmpty())
        for (int i = 0; i < 8; ++i) random += alphabet[QRandomGenerator::global()->bounded(36)];
    return QLatin1String(kTempPrefix) + QString::fromLatin1(random) + QLatin1String(kTempSuffix);
}

bool isTempName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^\\.glimora-[a-z0-9]{8}\\.tmp$"));
    return re.match(name).hasMatch();
}

// The named temporaries of the process, for a signal handler to remove: fixed slots of
// a folder descriptor and a plain name, taken and given back with atomics only.
constexpr int kSlots = 64;
constexpr int kSlotBytes = 256;
char g_slotNames[kSlots][kSlotBytes];
int g_slotFolders[kSlots];
std::atomic<int> g_slotState[kSlots];  // 0 free, 1 being filled, 2 holds a name

int registerName(int dirFd, const QByteArray& name) {
    if (name.size() >= kSlotBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_slotState[i].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_slotNames[i], name.constData(), size_t(name.size()) + 1);
        g_slotFolders[i] = dirFd;
        g_slotState[i].store(2);
        return i;
    }
    return -1;
}

void unregisterName(int slot) {
    if (slot >= 0) g_slotState[slot].store(0);
}

// In a signal handler: only unlinkat(2).
void removeRegisteredNames() {
    for (int i = 0; i < kSlots; ++i) {
        if (g_slotState[i].load() == 2) sys::unlinkAtRaw(g_slotFolders[i], g_slotNames[i]);
    }
}

// The tag of a named temporary: which file it is. A copy, or another file given the
// name later, has another inode and so no valid tag.
QByteArray temporaryTag(const sys::FileStatus& st) {
    return "temporary " + QByteArray::number(st.device) + ":" + QByteArray::number(st.inode);
}

// "{base}_{n}{.ext}" for "{folder}/{base}{.ext}", the extension being the last one.
QString numberedName(const QString& target, int n) {
    const QFileInfo fi(target);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    return joinNative(fi.path(), QStringLiteral("%1_%2%3").arg(base).arg(n).arg(ext));
}

}  // namespace

TempFile::TempFile(const QString& dir, Kind kind) : dir_(dir.isEmpty() ? QStringLiteral(".") : dir) {
    const sys::Result<int> folder = sys::openFolder(QFile::encodeName(dir_), true);
    if (!folder) {
        fail(QStringLiteral("cannot create a temporary file in %1").arg(dir_), folder.error());
        return;
    }
    dirFd_ = *folder;
    create(kind);
}

TempFile::TempFile(const Folder& folder, Kind kind) : dir_(folder.path()) {
    if (!folder.isOpen()) {
        fail(QStringLiteral("cannot create a temporary file in %1").arg(dir_),
             folder.error().failed() ? folder.error() : sys::Error(sys::Error::Kind::NotOpen));
        return;
    }
    const sys::Result<int> own = sys::duplicate(folder.fd());
    if (!own) {
        fail(QStringLiteral("cannot create a temporary file in %1").arg(dir_), own.error());
        return;
    }
    dirFd_ = *own;
    create(kind);
}

void TempFile::create(Kind kind) {
    if (kind == Kind::Unnamed && g_unnamedAllowed.load()) {
        const sys::Result<int> unnamed = sys::openUnnamed(dirFd_, ".");
        if (unnamed) {
            fd_ = *unnamed;
            return;
        }
        // Only a file system without unnamed files takes a named temporary; a folder
        // that is read-only fails here as it would there.
        using K = sys::Error::Kind;
        const sys::Error& why = unnamed.error();
        if (!why.is(K::Unsupported) && !why.is(K::IsFolder) && !why.is(K::Invalid)) {
            fail(QStringLiteral("cannot create a temporary file in %1").arg(dir_), why);
            return;
        }
    }
    sys::Error why;
    for (int attempt = 0; attempt < 100; ++attempt) {
        native_ = QFile::encodeName(tempName());
        // The mode is left to the umask, as for any new file of the user.
        const sys::Result<int> made = sys::openAt(dirFd_, native_, sys::Open::Write | sys::Open::CreateNew, 0666);
        if (made) {
            fd_ = *made;
            break;
        }
        why = made.error();
        if (!why.is(sys::Error::Kind::Exists)) break;
    }
    if (fd_ < 0) {
        fail(QStringLiteral("cannot create a temporary file in %1").arg(dir_), why);
        native_.clear();
        return;
    }
    path_ = joinNative(dir_, QFile::decodeName(native_));
    slot_ = registerName(dirFd_, native_);
    // Marks the file as in use; a failing lock (some network file systems) only means
    // that a cleanup elsewhere could not tell.
    sys::lockExclusive(fd_);
    // The proof, for a later cleanup, that this program made the file.
    if (const sys::Result<sys::FileStatus> st = sys::status(fd_)) (void)sys::setFileTag(fd_, temporaryTag(*st));
}

TempFile::~TempFile() {
    if (fd_ >= 0) sys::close(fd_);
    if (!placed_ && !native_.isEmpty()) sys::removeAt(dirFd_, native_);
    unregisterName(slot_);
    if (dirFd_ >= 0) sys::close(dirFd_);
}

void TempFile::placed() {
    placed_ = true;
    forgetName();
    // The file is a temporary no longer.
    if (!native_.isEmpty()) sys::clearFileTag(fd_);
}

void TempFile::forgetName() {
    unregisterName(slot_);
    slot_ = -1;
}

bool TempFile::fail(const QString& what, const sys::Error& err) {
    failure_ = err;
    error_ = what + QStringLiteral(": ") + err.text();
    return false;
}

bool TempFile::write(const char* data, qint64 size) {
    if (fd_ < 0) return false;
    if (const sys::Status w = sys::writeAll(fd_, data, size); !w)
        return fail(QStringLiteral("cannot write a file in %1").arg(dir_), w.error());
    return true;
}

void TempFile::copyModeFrom(const QString& target) {
    if (fd_ < 0) return;
    const sys::Result<sys::FileStatus> st = sys::nameStatusAt(dirFd_, QFile::encodeName(QFileInfo(target).fileName()));
    if (st && !st->link && st->regular) sys::changeMode(fd_, st->mode);
}

bool TempFile::finish() {
    if (fd_ < 0) return false;
    if (const sys::Status synced = sys::sync(fd_); !synced)
        return fail(QStringLiteral("cannot write a file in %1 to the disk").arg(dir_), synced.error());
    finished_ = true;
    return true;
}

bool TempFile::replace(const QString& target) {
    using K = sys::Error::Kind;
    if (!finished_) return fail(QStringLiteral("the file for %1 is not complete").arg(target), sys::Error(K::Io));
    if (!isNamed()) {
        // A name of its own first (linkat never replaces), then renamed over the target.
        for (int attempt = 0; attempt < 100; ++attempt) {
            native_ = QFile::encodeName(tempName());
            slot_ = registerName(dirFd_, native_);
            // Named for a moment only; tagged like any named temporary meanwhile.
            if (const sys::Result<sys::FileStatus> st = sys::status(fd_)) (void)sys::setFileTag(fd_, temporaryTag(*st));
            const sys::Status linked = sys::linkUnnamed(fd_, dirFd_, native_);
            if (linked) break;
            forgetName();
            native_.clear();
            if (!linked.failedWith(K::Exists))
                return fail(QStringLiteral("cannot name the file for %1").arg(target), linked.error());
        }
        if (native_.isEmpty()) return fail(QStringLiteral("cannot name the file for %1").arg(target), sys::Error(K::Exists));
        path_ = joinNative(dir_, QFile::decodeName(native_));
    }
    const QByteArray to = QFile::encodeName(QFileInfo(target).fileName());
    if (const sys::Status renamed = sys::rename(dirFd_, native_, dirFd_, to); !renamed)
        return fail(QStringLiteral("cannot rename %1 to %2").arg(path_, target), renamed.error());
    placed();
    return true;
}

TempFile::Placed TempFile::placeNew(const QString& target) {
    using K = sys::Error::Kind;
    if (!finished_) {
        fail(QStringLiteral("the file for %1 is not complete").arg(target), sys::Error(K::Io));
        return Placed::Failed;
    }
    const QByteArray to = QFile::encodeName(QFileInfo(target).fileName());
    if (!isNamed()) {
        const sys::Status linked = sys::linkUnnamed(fd_, dirFd_, to);
        if (linked) {
            placed();
            return Placed::Done;
        }
        if (linked.failedWith(K::Exists)) return Placed::Exists;
        fail(QStringLiteral("cannot name the file %1").arg(target), linked.error());
        return Placed::Failed;
    }
    // A second name for the file, which link(2) never gives over an existing one.
    const sys::Status linked = sys::linkAt(dirFd_, native_, dirFd_, to);
    if (linked) {
        sys::removeAt(dirFd_, native_);
        placed();
        return Placed::Done;
    }
    sys::Error why = linked.error();
    if (why.is(K::Exists)) return Placed::Exists;
    if (why.is(K::NotPermitted) || why.is(K::Unsupported) || why.is(K::TooManyLinks)) {
        // A file system without hard links: a rename that refuses to replace.
        const sys::Status renamed = sys::renameNoReplace(dirFd_, native_, dirFd_, to);
        if (renamed) {
            placed();
            return Placed::Done;
        }
        why = renamed.error();
        if (why.is(K::Exists)) return Placed::Exists;
    }
    fail(QStringLiteral("cannot name %1 %2").arg(path_, target), why);
    return Placed::Failed;
}

QString TempFile::placeAtFreeName(const QString& target) {
    // Enough for every run of a busy script within one second; beyond that something is
    // wrong with the folder.
    constexpr int kTries = 10000;
    for (int n = 0; n < kTries; ++n) {
        const QString name = n == 0 ? target : numberedName(target, n);
        switch (placeNew(name)) {
            case Placed::Done:
                return name;
            case Placed::Exists:
                continue;
            case Placed::Failed:
                return QString();
        }
    }
    fail(QStringLiteral("no free name for %1").arg(target), sys::Error(sys::Error::Kind::Exists));
    return QString();
}

int removeStaleTemporaries(const Folder& folder) {
    if (!folder.isOpen()) return 0;
    QList<QByteArray> candidates;
    (void)folder.forEachName([&](std::string_view name) {
        if (isTempName(QString::fromLatin1(name.data(), qsizetype(name.size()))))
            candidates << QByteArray(name.data(), qsizetype(name.size()));
        return true;
    });
    int removed = 0;
    for (const QByteArray& name : candidates) {
        const sys::Result<int> opened = sys::openToReadAt(folder.fd(), name);
        if (!opened) continue;
        const int fd = *opened;
        // Ours beyond doubt, and held by no writer (a writer keeps its file locked); the
        // name still leads to that very file when it goes.
        const sys::Result<sys::FileStatus> st = sys::status(fd);
        const bool ours = st && st->regular && st->links == 1 && st->owner == sys::userId() &&
                          sys::fileTag(fd) == temporaryTag(*st);
        sys::Result<sys::FileStatus> now = sys::Error(sys::Error::Kind::NotFound);
        if (ours && sys::lockExclusive(fd) && (now = sys::nameStatusAt(folder.fd(), name)) &&
            now->device == st->device && now->inode == st->inode && sys::removeAt(folder.fd(), name)) {
            ++removed;
            qCInfo(lcGlimora).noquote() << "removed a temporary file left over:"
                                        << folder.pathOf(QFile::decodeName(name));
        }
        sys::close(fd);
    }
    return removed;
}

int removeStaleTemporaries(const QString& dir) { return removeStaleTemporaries(Folder::open(dir)); }

namespace {

// Why a whole-file write failed: the temporary's reason, which every failing step sets.
sys::Error writeError(const TempFile& tmp) {
    if (!tmp.error().failed()) return sys::Error(sys::Error::Kind::Other);
    qCDebug(lcGlimora).noquote() << tmp.errorString();
    return tmp.error();
}

}  // namespace

sys::Status writeFileAtomic(const QString& path, const QByteArray& data) {
    TempFile tmp(QFileInfo(path).path());
    tmp.copyModeFrom(path);
    if (tmp.isOpen() && tmp.write(data) && tmp.finish() && tmp.replace(path)) return {};
    return writeError(tmp);
}

sys::Result<QString> writeNewFile(const QString& path, const QByteArray& data) {
    TempFile tmp(QFileInfo(path).path());
    if (tmp.isOpen() && tmp.write(data) && tmp.finish()) {
        const QString placed = tmp.placeAtFreeName(path);
        if (!placed.isEmpty()) return placed;
    }
    return writeError(tmp);
}

void removeTemporariesOnSignals() { sys::onTerminatingSignals(removeRegisteredNames); }

void setUnnamedTemporariesAllowed(bool allowed) { g_unnamedAllowed.store(allowed); }

void setTemporaryNameSource(std::function<QByteArray()> source) {
    const std::lock_guard<std::mutex> lock(g_nameSourceLock);
    g_nameSource = std::move(source);
}

}  // namespace glimora
