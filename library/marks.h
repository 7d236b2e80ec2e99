// Deletion marks, the trash run and favourites copies, without widgets. GUI thread only,
// but for the copies that take their folder.
#pragma once

#include "base/appstate.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace glimora {

// Toggles the deletion mark of a path; true when it is marked afterwards.
bool toggleMark(AppState& st, const QString& path);
bool isMarked(const AppState& st, const QString& path);

// The deletion run: every marked path where something exists goes to the trash, in
// marking order; failures are skipped. Sets clear_pic to 1. Returns how many moved.
int delpic_ok(AppState& st);
// The run itself, for the given paths. Any thread.
int trashPictures(const QStringList& marks);
// Test seam: called with each path just before it goes to the trash. An empty function
// removes the hook.
void setBeforeTrash(std::function<void(const QString& path)> hook);

// True when something is at the path: a file, a folder, or a link (even a dangling one).
bool somethingAt(const QString& path);

// The folder part of a picture path: everything before its last separator.
QString pictureFolder(const QString& picturePath);

// Favourites: the absolute favourites folder and the target for a picture's own name.
QString favouritesFolder(const AppState& st);
QString favouritesTarget(const AppState& st, const QString& picturePath);
// "{stem}_重命名{yyyyMMdd_HHmmss}{ext}" for a file name.
QString timestampedName(const QString& fileName, const QDateTime& time);

enum class CopyOutcome { Copied, Exists, Failed };
// Copies the content of source to target, whole or not at all (a temporary file in the
// target's folder, synced, then the name), and never over something that exists at
// target, also when it appears while the copy is being made.
CopyOutcome copyWithoutReplacing(const QString& source, const QString& target);
// Copies the picture into the favourites folder under its own name when nothing exists
// there (wall button). The folder is made when missing; temporary files that an earlier,
// interrupted copy left in it are removed first. Any thread.
CopyOutcome copyToFavourites(const QString& folder, const QString& picturePath);
// Copies under the time-stamped name of `time` (its stem shortened when the name would
// pass the file system's limit); never overwrites: when that name is taken, also while
// copying, a free variant of it is used. `written` gets the file written. Any thread.
CopyOutcome copyToFavouritesRenamed(const QString& folder, const QString& picturePath, const QDateTime& time,
                                    QString* written = nullptr);
// The same into the favourites folder of the program state.
inline CopyOutcome copyToFavourites(const AppState& st, const QString& picturePath) {
    return copyToFavourites(favouritesFolder(st), picturePath);
}
inline CopyOutcome copyToFavouritesRenamed(const AppState& st, const QString& picturePath,
                                           const QDateTime& time, QString* written = nullptr) {
    return copyToFavouritesRenamed(favouritesFolder(st), picturePath, time, written);
}

// Test seam: called with the target name once a copy is complete, just before it is
// given that name. An empty function removes the hook.
void setBeforeCopyNamed(std::function<void(const QString& target)> hook);

}  // namespace glimora
