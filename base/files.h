// Folders and small files: creating and emptying folders, joining names, opening with
// the desktop, reading a small state file safely. Any thread except open_fp (GUI thread).
#pragma once

#include "base/failure.h"
#include "base/folder.h"
#include "base/log.h"
#include "base/platform.h"

#include <QByteArray>
#include <QString>

namespace glimora {

// Creates the folder and its parents when nothing of that name exists. Blanks at both
// ends and trailing separators are removed first. False when something exists already.
bool mkdir(const QString& path);

// Makes path a folder of the program's own: a link there (to a folder or dangling) is
// removed, never followed, and the folder made. True when path is a real folder then.
bool ownFolder(const QString& path);

// Removes every removable file below path (at any depth) and then every subfolder that
// is empty; failures are ignored. path itself stays.
void delete_dirs(const QString& path);

// Opens a file or folder with the desktop's associated program. Separators are made
// native first. Returns false when the desktop refused.
bool open_fp(const QString& fp);

// Joins a folder and a name with the native separator.
QString joinNative(const QString& dir, const QString& name);

// Why something failed, for the user, in Chinese: the common reasons by name, others by
// the system's text.
QString userErrorText(const sys::Error& err);

// Reads a small state file whole: only a regular file (never a FIFO, device or folder,
// which could block or mislead the reader), and only when it holds at most maxBytes.
// A failure when it is missing (NotFound), not a regular file (Unsupported), larger than
// maxBytes (TooLarge) or unreadable (the system's kind), its subject the file. The buffer
// is sized by the file, not by maxBytes.
Outcome<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);
// The same for the file `name` in an open folder, never through a link.
Outcome<QByteArray> readRegularFileIn(const Folder& folder, const QString& name, qint64 maxBytes);

}  // namespace glimora
