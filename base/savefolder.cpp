/*
 * Remembers the tools window's save folder in a small file. readSaveFolder caps the file's size,
 * strips trailing line ends, rejects NUL bytes and bad UTF-8, and then keeps the text only when
 * isSaveFolder finds an existing absolute folder. show_dir falls back to the label text when
 * nothing valid is remembered, and writeSaveFolder replaces the file whole.
 */
#include "base/savefolder.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "base/atomicfile.h"
#include "base/files.h"

namespace glimora {

bool isSaveFolder(const QString& path) {
    if (path.trimmed().isEmpty()) return false;
    if (!QFileInfo(path).isAbsolute()) return false;
    const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(path));
    return st && st->directory;
}

std::optional<QString> readSaveFolder(const QString& file) {
    const Outcome<QByteArray> bytes = readRegularFile(file, kSaveFolderMaxBytes);
    if (!bytes) {
        // A warning is logged only when something exists under the name, so an sdir that was never
        // written gives nothing, silently.
        if (sys::nameStatus(QFile::encodeName(file)))
            qCWarning(lcGlimora) << "save folder file" << file << "ignored:" << bytes.failure().detail;
        return std::nullopt;
    }
    QByteArray raw = *bytes;
    // A line end after the path (an edited file) is not part of it.
    while (raw.endsWith('\n') || raw.endsWith('\r')) raw.chop(1);
    // An empty file names no folder, and a NUL byte cannot be part of a path.
    if (raw.isEmpty() || raw.contains('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString folder = utf8.decode(raw);
    if (utf8.hasError()) {
        qCWarning(lcGlimora) << "save folder file" << file << "ignored: not UTF-8";
        return std::nullopt;
    }
    if (!isSaveFolder(folder)) return std::nullopt;
    return folder;
}

sys::Status writeSaveFolder(const QString& folder, const QString& file) {
    // A link planted under the name is replaced as a link, never written through.
    return writeFileAtomic(file, folder.toUtf8());
}

QString show_dir(const QString& folderLabel, const QString& file) {
    if (const std::optional<QString> remembered = readSaveFolder(file)) return *remembered;
    return folderLabel;
}

}  // namespace glimora
