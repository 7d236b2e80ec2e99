// config.ini: fifteen lines, UTF-8 without BOM, CR LF between lines and none after the
// last. Loaded tolerantly (a malformed file falls back to the defaults) and always
// replaced whole. GUI thread only.
#pragma once

#include "base/failure.h"
#include "base/settings.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace glimora {

inline const QString kConfigFile = QStringLiteral("config.ini");

// The file's bytes for the given values.
QByteArray serializeSettings(const Settings& s);

// Parses the file's bytes. A failure (Damaged, the reason in its detail) when the text is
// not a well-formed settings file: fewer than 15 lines, a non-integer, a value out of
// range. Line 1 is returned as read; whether it names something is for the loader to
// decide.
Outcome<Settings> parseSettings(const QByteArray& bytes);

// config.ini as this run knows it: the values in use, and whether the file is to be left
// alone. The window cycle owns one and hands it to the windows.
struct ConfigFile {
    Settings settings;
    // config.ini exists but could not be read: it may hold the user's settings, so no
    // writer replaces it, and the run goes on with the defaults.
    bool config_unreadable = false;
};

// Reads config.ini (creating or repairing it) into `conf` and returns the values in line
// order. scanDue tells whether the folder of line 1 is to be rescanned now (a readable,
// well-formed file).
Settings loadSettings(ConfigFile& conf, bool* scanDue);

// Makes pic_dir the folder in use and writes the file with it and the count.
bool savepath(ConfigFile& conf, const QString& pic_dir, int pics_len);

// Writes the file with the folder and count in use and the given values for lines 3 to
// 15. Changes no value of `conf`.
bool saveconf(const ConfigFile& conf, const Settings& values);

// Page size for a column count: 1 -> 15, 2 -> 30, 3..5 -> 45.
int pageSizeForColumns(int lie);

}  // namespace glimora
