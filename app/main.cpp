// Glimora: a full-screen picture wall. The program keeps its state in the working
// directory. Without arguments, or with pictures and folders to open, it opens its
// windows; with other arguments it runs the command line (app/cli.h) and nothing else.

#include "app/cli.h"
#include "app/cycle.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/log.h"
#include "base/platformchoice.h"
#include "base/instancelock.h"
#include "app/translations.h"
#include "library/picture.h"
#include "library/toolsettings.h"
#include "library/video.h"
#include "start/startwindow.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <vector>

int main(int argc, char* argv[]) {
    // Qt's own switches (-platform, -display, -style, ...) are Qt's business: they are set
    // aside before the program reads its own arguments, and handed to the application.
    QList<QByteArray> given;
    for (int i = 1; i < argc; ++i) given << QByteArray(argv[i]);
    const glimora::SplitArguments split = glimora::splitQtArguments(given);
    // The program's name, then Qt's switches in the form Qt reads, then the program's own.
    QList<QByteArray> parted{QByteArray(argv[0])};
    parted << split.qt << split.own;
    std::vector<char*> ownArgv{argv[0]};
    for (qsizetype i = 1 + split.qt.size(); i < parted.size(); ++i) ownArgv.push_back(parted[i].data());
    ownArgv.push_back(nullptr);
    int ownArgc = int(ownArgv.size()) - 1;

    // Before any window start-up: the command line takes no lock and no working-directory file.
    if (glimora::wantsCommandLine(ownArgc, ownArgv.data()))
        return glimora::runCommandLine(ownArgc, ownArgv.data(), split.qt);

    std::vector<char*> qtArgv;
    for (QByteArray& a : parted) qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgv.size()) - 1;
    glimora::choosePlatform(qtArgc, qtArgv.data());  // X11 in a Wayland session: windows are placed
    glimora::chooseMediaBackend();  // videos play through FFmpeg, as their tiles are read
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Glimora"));
    QApplication::setQuitOnLastWindowClosed(false);  // the window cycle decides when to end
    glimora::installQtTranslations();  // the standard dialogs in Chinese

    // One copy per working directory, before any file of it is read or written: two copies
    // would share and refill one thumbnail cache and act on each other's pictures.
    glimora::InstanceLock lock;
    switch (lock.acquire()) {
    case glimora::InstanceLock::Result::Acquired:
        break;
    case glimora::InstanceLock::Result::HeldByAnother:
        qCWarning(lcGlimora) << "another copy runs in this working directory:" << lock.path();
        glimora::dialogs().info(nullptr, QStringLiteral("提示"),
                                QStringLiteral("Glimora 已经在当前目录中运行，无需重复打开。"));
        return 0;
    case glimora::InstanceLock::Result::Unavailable:
        qCWarning(lcGlimora).noquote() << "running without the one-copy lock:" << lock.error();
        break;
    }

    glimora::initPictureLibrary();
    glimora::applyToolSettings();  // process-wide, once: libvips' tile height, open-file limit

    const QStringList missing = glimora::missingResources();
    if (!missing.isEmpty()) {
        const QString text = QStringLiteral("缺少资源文件，无法启动：\n") + missing.join(QLatin1Char('\n'));
        qCCritical(lcGlimora).noquote() << "missing resource files:" << missing.join(QStringLiteral(", "));
        glimora::dialogs().info(nullptr, QStringLiteral("Glimora"), text);
        return 1;
    }
    QApplication::setWindowIcon(QIcon(glimora::resourcePath(QStringLiteral("gmimg/gmico.ico"))));

    glimora::Cycle cycle;
    cycle.hello_s();
    // Pictures or folders handed over by the desktop ("Open with Glimora") are taken as if
    // dropped on the start window.
    QStringList arguments;
    for (const QByteArray& a : split.own) arguments << QFile::decodeName(a);
    const QStringList opened = glimora::pathsToOpen(arguments);
    if (!opened.isEmpty()) {
        if (auto* start = qobject_cast<glimora::StartWindow*>(cycle.startWindow())) start->tz_file(opened);
    }
    return app.exec();
}
