#include "base/folder.h"

#include "base/files.h"
#include "base/platform.h"

#include <QFile>

#include <cerrno>
#include <utility>

namespace glimora {

Folder::~Folder() {
    if (fd_ >= 0) sys::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), errno_(other.errno_), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) sys::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        errno_ = other.errno_;
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder Folder::open(const QString& path) {
    Folder f;
    f.path_ = path.isEmpty() ? QStringLiteral(".") : path;
    f.fd_ = sys::openFolder(QFile::encodeName(f.path_), true);
    if (f.fd_ < 0) f.errno_ = errno;
    return f;
}

Folder Folder::child(const QString& name, bool create) const {
    Folder f;
    f.path_ = pathOf(name);
    if (fd_ < 0) {
        f.errno_ = errno_ ? errno_ : EBADF;
        return f;
    }
    const QByteArray native = QFile::encodeName(name);
    f.fd_ = sys::openFolderAt(fd_, native);
    if (f.fd_ < 0 && errno == ENOENT && create) {
        if (sys::makeFolderAt(fd_, native) == 0 || errno == EEXIST) f.fd_ = sys::openFolderAt(fd_, native);
    }
    if (f.fd_ < 0) f.errno_ = errno;
    return f;
}

QString Folder::pathOf(const QString& name) const { return joinNative(path_, name); }

bool Folder::tryLock() { return fd_ >= 0 && sys::lockExclusive(fd_) == 0; }

bool Folder::forEachName(const std::function<bool(std::string_view name)>& each) const {
    return fd_ >= 0 && sys::forEachNameAt(fd_, each);
}

bool Folder::removeFile(const QString& name) const {
    return fd_ >= 0 && sys::unlinkAt(fd_, QFile::encodeName(name)) == 0;
}

bool Folder::removeEmptyFolder(const QString& name) const {
    return fd_ >= 0 && sys::removeFolderAt(fd_, QFile::encodeName(name)) == 0;
}

}  // namespace glimora
