#include "base/instancelock.h"

#include "base/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace glimora {

namespace {

// A lock file that cannot be read as one is taken over once it is this old: younger, it
// may be one that another copy is writing at this very moment.
constexpr qint64 kBrokenLockSeconds = 10;
// A lock file holds a process id, a program name and a host name.
constexpr qint64 kLockFileMaxBytes = 4096;

QString lockPath(const QString& dir) {
    return QDir(dir.isEmpty() ? QDir::currentPath() : dir).absoluteFilePath(InstanceLock::kFileName);
}

}  // namespace

const QString InstanceLock::kFileName = QStringLiteral("glimora.lock");

InstanceLock::InstanceLock(const QString& dir) : path_(lockPath(dir)), lock_(path_) {
    // A live lock is never old enough to be taken: only a dead owner frees it.
    lock_.setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;  // QLockFile removes a lock it holds

void InstanceLock::takeOverBrokenLock() {
    // QLockFile treats a lock whose owner has died as stale and takes it. A lock file that
    // names no owner it can check (cut short, garbage, written before a restart of the
    // machine) would block every later copy: it is removed once it has stood long enough
    // not to be another copy's lock in the making.
    if (readRegularFile(path_, kLockFileMaxBytes)) {
        qint64 pid = 0;
        QString host, app;
        if (lock_.getLockInfo(&pid, &host, &app) && pid > 0) return;  // a lock with an owner
    }
    const sys::Result<sys::FileStatus> st = sys::nameStatus(QFile::encodeName(path_));
    if (!st) return;  // gone meanwhile
    const qint64 age =
        QDateTime::fromMSecsSinceEpoch(st->mtimeNs / 1000000).secsTo(QDateTime::currentDateTime());
    if (std::llabs(age) < kBrokenLockSeconds) return;
    qCWarning(lcGlimora) << "taking over a broken lock file:" << path_;
    if (!lock_.removeStaleLockFile()) qCWarning(lcGlimora) << "cannot remove" << path_;
}

InstanceLock::Result InstanceLock::acquire() {
    error_.clear();
    // Only a regular file can be a lock: a folder, a FIFO (whose reading would block) or a
    // symbolic link in its place is left alone.
    const sys::Result<sys::FileStatus> st = sys::nameStatus(QFile::encodeName(path_));
    if (st && (st->link || !st->regular)) {
        error_ = QStringLiteral("%1 is not a regular file").arg(path_);
        return Result::Unavailable;
    }
    if (st) takeOverBrokenLock();
    if (lock_.tryLock(0)) return Result::Acquired;
    switch (lock_.error()) {
    case QLockFile::LockFailedError:
        return Result::HeldByAnother;
    case QLockFile::PermissionError:
        error_ = QStringLiteral("no permission to create %1").arg(path_);
        return Result::Unavailable;
    default:
        error_ = QStringLiteral("cannot create %1").arg(path_);
        return Result::Unavailable;
    }
}

}  // namespace glimora
