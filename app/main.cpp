// Glimora: a full-screen picture wall. The program keeps its state in the working
// directory. Without arguments it opens its windows; with arguments it runs the command
// line (app/cli.h) and nothing else.

#include "app/cli.h"
#include "app/cycle.h"
#include "app/dialogs.h"
#include "app/helpers.h"
#include "library/picture.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    // Before any window start-up: the command line takes no lock and no working-directory file.
    if (glimora::wantsCommandLine(argc, argv)) return glimora::runCommandLine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glimora"));
    QApplication::setQuitOnLastWindowClosed(false);  // the window cycle decides when to end
    glimora::initPictureLibrary();

    const QStringList missing = glimora::missingResources();
    if (!missing.isEmpty()) {
        const QString text = QStringLiteral("缺少资源文件，无法启动：\n") + missing.join(QLatin1Char('\n'));
        qCCritical(lcGlimora).noquote() << "missing resource files:" << missing.join(QStringLiteral(", "));
        glimora::dialogs().info(nullptr, QStringLiteral("Glimora"), text);
        return 1;
    }
    QApplication::setWindowIcon(QIcon(glimora::resourcePath(QStringLiteral("gmimg/gmico.ico"))));

    glimora::hello_s();
    return app.exec();
}
