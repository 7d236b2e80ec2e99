/*
 * Folder owns one directory descriptor: open and child each yield a Folder holding either a
 * descriptor or the error that kept it from opening, and every other member acts relative to that
 * descriptor or returns NotOpen when there is none. Moves hand the descriptor over and leave -1
 * behind, so each descriptor is closed once, by whichever object holds it last. A child of a
 * failed folder carries the parent's error, so the first failure along a chain of child calls is
 * the one callers see.
 */
#include "base/folder.h"

#include "base/files.h"
#include "base/platform.h"

#include <QFile>

#include <utility>

namespace glimora {

namespace {
// The status returned by members called on a folder that holds no descriptor.
const sys::Error kNotOpen(sys::Error::Kind::NotOpen);
}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) sys::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) sys::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder Folder::open(const QString& path) {
    Folder f;
    // An empty path is taken as the working directory, so pathOf joins names onto "." instead of
    // giving a bare name.
    f.path_ = path.isEmpty() ? QStringLiteral(".") : path;
    const sys::Result<int> fd = sys::openFolder(QFile::encodeName(f.path_), true);
    if (fd) f.fd_ = *fd;
    else f.error_ = fd.error();
    return f;
}

Folder Folder::child(const QString& name, bool create) const {
    Folder f;
    f.path_ = pathOf(name);
    if (fd_ < 0) {
        f.error_ = error_.failed() ? error_ : kNotOpen;
        return f;
    }
    const QByteArray native = QFile::encodeName(name);
    sys::Result<int> fd = sys::openFolderAt(fd_, native);
    // Only a missing name is created; Exists from makeFolderAt means another opener made it in
    // between, so the open is simply tried again, and any other failure to make it becomes the
    // result.
    if (!fd && fd.failedWith(sys::Error::Kind::NotFound) && create) {
        const sys::Status made = sys::makeFolderAt(fd_, native);
        fd = made || made.failedWith(sys::Error::Kind::Exists) ? sys::openFolderAt(fd_, native)
                                                              : sys::Result<int>(made.error());
    }
    if (fd) f.fd_ = *fd;
    else f.error_ = fd.error();
    return f;
}

QString Folder::pathOf(const QString& name) const { return joinNative(path_, name); }

bool Folder::tryLock() { return fd_ >= 0 && sys::lockExclusive(fd_).ok(); }

sys::Status Folder::forEachName(const std::function<bool(std::string_view name)>& each) const {
    if (fd_ < 0) return kNotOpen;
    return sys::listNamesAt(fd_, each);
}

sys::Status Folder::removeFile(const QString& name) const {
    if (fd_ < 0) return kNotOpen;
    return sys::removeAt(fd_, QFile::encodeName(name));
}

sys::Status Folder::removeEmptyFolder(const QString& name) const {
    if (fd_ < 0) return kNotOpen;
    return sys::removeFolderAt(fd_, QFile::encodeName(name));
}

}  // namespace glimora
