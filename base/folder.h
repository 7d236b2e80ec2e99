// A folder held open by its descriptor. Every later write, link, removal and listing in
// it goes relative to that descriptor, so a folder swapped for a link (or for another
// folder) after it was opened is never written through: the program keeps writing into
// the folder it opened. Any thread; one object per thread at a time.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string_view>

#include "base/platform.h"

namespace glimora {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // A folder the user named (a save folder, the favourites folder): a link there is
    // the user's own choice and is followed.
    static Folder open(const QString& path);
    // The folder `name` in this one, made when missing and `create` is set; never
    // through a link (a link there fails with IsLink or NotFolder, a file with NotFolder).
    Folder child(const QString& name, bool create) const;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The folder's path as it was opened, for messages and for handing on to readers.
    const QString& path() const { return path_; }
    // Why the open failed.
    const sys::Error& error() const { return error_; }
    // path/name with the native separator.
    QString pathOf(const QString& name) const;

    // An exclusive lock on the folder, held while this object lives; false at once when
    // another holder (this process or another) has it.
    bool tryLock();

    // Calls `each` with every name in the folder ("." and ".." left out).
    sys::Status forEachName(const std::function<bool(std::string_view name)>& each) const;
    // Removes the file `name` from this folder (never a folder).
    sys::Status removeFile(const QString& name) const;
    // Removes this folder's empty subfolder `name`.
    sys::Status removeEmptyFolder(const QString& name) const;

private:
    int fd_ = -1;
    sys::Error error_;
    QString path_;
};

}  // namespace glimora
