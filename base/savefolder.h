// The save folder of the tools window and its file sdir in the working directory: the
// last folder chosen with the save-folder dialog, as UTF-8 text. Widget-free; GUI thread
// (it reads and writes a file of the working directory).
#pragma once

#include "base/platform.h"

#include <QString>
#include <optional>

namespace glimora {

inline const QString kSaveFolderFile = QStringLiteral("sdir");
// sdir holds one path; anything longer is not ours.
inline constexpr qint64 kSaveFolderMaxBytes = 16 * 1024;

// True when path is an absolute path naming an existing folder (a link to one counts).
// The start window's status texts ("请选择图片目录" and the like) are relative names and
// never count, even when a folder of that name lies in the working directory.
bool isSaveFolder(const QString& path);

// The folder remembered in `file`, or nothing when the file is missing, not a regular
// file, too large, unreadable, empty, not UTF-8, or does not name an existing folder.
std::optional<QString> readSaveFolder(const QString& file = kSaveFolderFile);

// Remembers folder in `file`, whole or not at all. A link planted under the file's name
// is replaced, never written through. The system's reason when it could not be written.
sys::Status writeSaveFolder(const QString& folder, const QString& file = kSaveFolderFile);

// show_dir: the save folder when the tools window opens: the remembered folder when sdir
// names an existing folder, else the start window's folder label text as it stands.
QString show_dir(const QString& folderLabel, const QString& file = kSaveFolderFile);

}  // namespace glimora
