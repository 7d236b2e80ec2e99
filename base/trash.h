// Moving a file to the user's trash, recoverably: the freedesktop trash on Linux (the
// file under Trash/files with its .trashinfo), the system trash elsewhere.
// GUI thread (the deletion date comes from the clock seam).
#pragma once

#include "base/failure.h"

#include <QString>

namespace glimora {

// No failure when the file (or folder, or link) is in the trash; a failure leaves it
// where it was: NotFound when nothing is there, NoSpace, NotWritable (no trash can take
// it), or the kind of the system call that refused; its subject the file.
[[nodiscard]] Failure moveToTrash(const QString& path);

}  // namespace glimora
