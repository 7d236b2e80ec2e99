// Deletion marks, the trash run and favourites copies, without widgets. GUI thread only,
// but for the copies that take their folder.
#pragma once

#include "library/browsing.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace glimora {

// Toggles the deletion mark of a path; true when it is marked afterwards.
bool toggleMark(Browsing& b, const QString& path);
bool isMarked(const Browsing& b, const QString& path);

// Leaving the wall with marks, confirmed: the marks are taken out of `b` (pic_del emptied)
// and clear_pic set to 1, so that the start window asks for a new scan. Returns the marks
// in marking order, for trashPictures to run on a worker.
QStringList delpic_ok(Browsing& b);
// The deletion run: every marked path where something exists goes to the trash, in
// marking order; failures are skipped. Returns how many moved. Any thread.
int trashPictures(const QStringList& marks);
// Test seam: called with each path just before it goes to the trash. An empty function
// removes the hook.
void setBeforeTrash(std::function<void(const QString& path)> hook);

// True when something is at the path: a file, a folder, or a link (even a dangling one).
bool somethingAt(const QString& path);

// The folder part of a picture path: everything before its last separator.
QString pictureFolder(const QString& picturePath);

// Favourites: the absolute favourites folder and the target for a picture's own name.
// (likepath in the working directory).
QString favouritesFolder();
QString favouritesTarget(const QString& picturePath);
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

// Test seam: called with the target name once a copy is complete, just before it is
// given that name. An empty function removes the hook.
void setBeforeCopyNamed(std::function<void(const QString& target)> hook);

}  // namespace glimora
