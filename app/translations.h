// Qt's own texts in Chinese: the buttons and labels of the standard dialogs (folder and
// file dialogs, message boxes, button boxes). GUI thread, once at start-up.
#pragma once

#include <QString>

namespace glimora {

// The file with Qt's Chinese texts: qtbase_zh_CN.qm in Qt's translations folder.
QString qtTranslationsFile();

// Makes Chinese (China) the default locale, loads that file and installs it on the
// application (which must exist). False, with a line on the console, when the file is
// missing or unreadable: the dialogs then stay English.
bool installQtTranslations();

}  // namespace glimora
