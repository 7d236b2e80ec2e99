// config.ini: fifteen lines, UTF-8 without BOM, CR LF between lines and none after the
// last. Loaded tolerantly (a malformed file falls back to the defaults) and always
// replaced whole. GUI thread only (it reads and writes the program state).
#pragma once

#include "base/appstate.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace glimora {

inline const QString kConfigFile = QStringLiteral("config.ini");

// The file's bytes for the given values.
QByteArray serializeSettings(const Settings& s);

// Parses the file's bytes. Returns nothing (with the reason) when the text is not a
// well-formed settings file: fewer than 15 lines, a non-integer, a value out of range.
// Line 1 is returned as read; whether it names something is for the loader to decide.
std::optional<Settings> parseSettings(const QByteArray& bytes, QString* why = nullptr);

// Reads config.ini into the state (creating or repairing it) and returns the values in
// line order. scanDue tells whether the folder of line 1 is to be rescanned now (a
// readable, well-formed file); the image list's loadconf does that.
Settings loadSettings(AppState& st, bool* scanDue);

// Makes pic_dir the program-wide folder and writes the file with it and the count.
bool savepath(AppState& st, const QString& pic_dir, int pics_len);

// Writes the file with the program-wide pic_dir and pics_len and the given values for
// lines 3 to 15. Changes no program-wide value.
bool saveconf(const AppState& st, const Settings& values);

// Sets bgcolor from the colour index and returns it.
QString s_color(AppState& st, int color);

// Page size for a column count: 1 -> 15, 2 -> 30, 3..5 -> 45.
int pageSizeForColumns(int lie);

}  // namespace glimora
