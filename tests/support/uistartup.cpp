// The start-up of the widget tests, as the program's main makes it: the picture library's
// one set-up and the tools' process-wide settings, once the application object exists
// (whatever main the test has, QTEST_MAIN's or its own).
#include "library/picture.h"
#include "library/toolsettings.h"
#include "library/video.h"

#include <QCoreApplication>

namespace {

void setUpLikeTheProgram() {
    glimora::initPictureLibrary();
    glimora::chooseMediaBackend();
    glimora::applyToolSettings();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(setUpLikeTheProgram)
