// Moving a file to the user's trash, recoverably: the freedesktop trash on Linux (the
// file under Trash/files with its .trashinfo), the system trash elsewhere.
#pragma once

#include <QString>

namespace glimora {

bool moveToTrash(const QString& path, QString* error = nullptr);

}  // namespace glimora
