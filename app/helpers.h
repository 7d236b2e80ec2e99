// Small shared helpers: resource lookup, folder creation and emptying, shell open,
// whole-file writes. Safe to call from any thread except open_fp (GUI thread).
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcGlimora)

namespace glimora {

// Runs a handler so that no exception leaves it (slots must not throw): a failure is
// logged and the window that ran it stays usable.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcGlimora) << what << "failed";
    }
}

// Full path of a resource such as "gmimg/k.png": next to the program when it is there,
// else in the installed data folder ../share/glimora beside the program's folder, else
// under the working directory.
QString resourcePath(const QString& relative_path);

// Every file the windows read from gmimg.
QStringList resourceTable();
// The resource files that cannot be found; empty when all are there.
QStringList missingResources();

// Creates the folder and its parents when nothing of that name exists. Blanks at both
// ends and trailing separators are removed first. False when something exists already.
bool mkdir(const QString& path);

// Removes every removable file below path (at any depth) and then every subfolder that
// is empty; failures are ignored. path itself stays.
void delete_dirs(const QString& path);

// Opens a file or folder with the desktop's associated program. Separators are made
// native first. Returns false when the desktop refused.
bool open_fp(const QString& fp);

// Joins a folder and a name with the native separator.
QString joinNative(const QString& dir, const QString& name);

// Writes the whole file or nothing: a temporary file in the same folder, then a rename.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a small state file whole: only a regular file (never a FIFO, device or folder,
// which could block or mislead the reader), and only when it holds at most maxBytes.
// Nothing when it is missing, not a regular file, too large or unreadable (error says
// which). The buffer is sized by the file, not by maxBytes.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error = nullptr);

// True when the lower-cased name ends with one of the accepted picture extensions.
bool hasPictureSuffix(const QString& name);

}  // namespace glimora
