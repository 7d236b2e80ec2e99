// Moving a file to the user's trash, recoverably: the freedesktop trash on Linux (the
// file under Trash/files with its .trashinfo), the system trash elsewhere.
// GUI thread (the deletion date comes from the clock seam).
#pragma once

#include <QString>

namespace glimora {

// True when the file (or folder, or link) is in the trash; false leaves it where it was,
// with the reason in `error`.
bool moveToTrash(const QString& path, QString* error = nullptr);

}  // namespace glimora
