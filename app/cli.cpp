#include "app/cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/atomicfile.h"
#include "base/background.h"
#include "base/platform.h"
#include "base/seams.h"
#include "library/commandline.h"
#include "library/picture.h"
#include "library/toolrequests.h"
#include "library/toolsettings.h"

// glib names struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <glib.h>
#pragma pop_macro("signals")

namespace glimora {

namespace {

// A text that holds control characters (a line feed in a document's name), in the
// shell's $'...' quoting with C escapes, as coreutils print such names: one line, and a
// script can still take the name back. Other texts as they are.
QString oneLine(const QString& text) {
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    if (std::none_of(text.begin(), text.end(), isControl)) return text;
    QString quoted = QStringLiteral("$'");
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\n': quoted += QStringLiteral("\\n"); break;
            case '\r': quoted += QStringLiteral("\\r"); break;
            case '\t': quoted += QStringLiteral("\\t"); break;
            case '\\': quoted += QStringLiteral("\\\\"); break;
            case '\'': quoted += QStringLiteral("\\'"); break;
            default:
                if (isControl(c))
                    quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
                else
                    quoted += c;
        }
    }
    return quoted + QLatin1Char('\'');
}

// One line on stderr, whatever the message holds: its own line breaks become blanks,
// control characters in the names it quotes are escaped.
int fail(const QString& cmd, const QString& message, int status) {
    QStringList parts = message.split(QLatin1Char('\n'));
    for (QString& part : parts) part = oneLine(part);
    const QString line = parts.join(QLatin1Char(' '));
    const QString prefix = cmd.isEmpty() ? QStringLiteral("glimora") : QStringLiteral("glimora ") + cmd;
    std::fprintf(stderr, "%s：错误：%s\n", prefix.toLocal8Bit().constData(), line.toLocal8Bit().constData());
    return status;
}

// A remark on stderr that does not stop the command, one line as fail's.
void note(const QString& cmd, const QString& message) {
    const QString prefix = cmd.isEmpty() ? QStringLiteral("glimora") : QStringLiteral("glimora ") + cmd;
    std::fprintf(stderr, "%s：注意：%s\n", prefix.toLocal8Bit().constData(), oneLine(message).toLocal8Bit().constData());
}

void out(const QString& text) {
    std::fprintf(stdout, "%s\n", oneLine(text).toLocal8Bit().constData());
    std::fflush(stdout);
}

// The progress line: rewritten in place on a terminal, silent otherwise.
class ProgressLine {
public:
    explicit ProgressLine(const char* what) : what_(what), terminal_(sys::isTerminal(2)) {}
    ~ProgressLine() {
        if (shown_) std::fputs("\n", stderr);
    }
    void show(int done, int total) {
        if (!terminal_) return;
        if (total > 0)
            std::fprintf(stderr, "\r%s %d/%d   ", what_, done, total);
        else
            std::fprintf(stderr, "\r%s %d   ", what_, done);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    const char* what_;
    bool terminal_;
    bool shown_ = false;
};

// Library chatter (Qt categories, libvips' glib warnings) would break the one-line
// errors; it is shown only with GLIMORA_VERBOSE set. A fatal Qt error (no display for
// --fit-screen) becomes one line and status 1 instead of an abort.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtFatalMsg) {
        fail(QString(), QStringLiteral("无法启动：%1").arg(msg.section(QLatin1Char('\n'), 0, 0)), kExitFailed);
        std::_Exit(kExitFailed);
    }
}

void verboseMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtFatalMsg) quietMessages(type, ctx, msg);
    std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

void silenceLibraries() {
    const bool verbose = !qEnvironmentVariableIsEmpty("GLIMORA_VERBOSE");
    qInstallMessageHandler(verbose ? verboseMessages : quietMessages);
    if (!verbose) {
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
}


// The conversion: the save folder and the document are checked first (an encrypted
// document, no document, no pages: nothing is written), then the pages are drawn here
// and encoded on a lane of the run's background, as wide as the machine allows.
int convert(const ParsedCommand& parsed, Background& background) {
    const QString& cmd = parsed.command;
    const QString wrongFolder = saveFolderProblem(parsed.outGiven);
    if (!wrongFolder.isEmpty()) return fail(cmd, wrongFolder, kExitFailed);
    ConvertRequest request = parsed.convert;
    const DocumentPages pages = countDocumentPages(request.document);
    if (!pages.convertible()) return fail(cmd, pages.problem(request.document), kExitFailed);

    Lane encoders(background, "convert encoders", qBound(1, QThread::idealThreadCount(), 8));
    request.encoders = &encoders;
    ConvertResult r;
    {
        ProgressLine line(request.extract ? "图片" : "页面");
        r = request.run([&line](int done, int maximum) { line.show(done, maximum); });
    }
    if (!r.ok) return fail(cmd, convertFailureText(r, request.extract), kExitFailed);
    if (!r.note.isEmpty()) std::fprintf(stderr, "glimora convert：提示：%s\n", r.note.toLocal8Bit().constData());
    out(convertedFolder(request, r));
    return kExitDone;
}

// The merge: the save folder, the display for --fit-screen, then the source from the
// given paths; the order and the time stamp come from the program's randomness and clock.
int merge(const ParsedCommand& parsed) {
    const QString& cmd = parsed.command;
    const QString wrongFolder = saveFolderProblem(parsed.outGiven);
    if (!wrongFolder.isEmpty()) return fail(cmd, wrongFolder, kExitFailed);
    MergeRequest request = parsed.merge;
    if (parsed.fitScreen) {
        request.options.screen = fitScreenSize();
        if (request.options.screen.isEmpty())
            return fail(cmd, QStringLiteral("--fit-screen 需要显示器，但没有可用的显示器"), kExitFailed);
    }

    QRandomGenerator generator(rng().generate());
    const PathsMergeSource given = mergeSourceOfPaths(parsed.mergePaths, QDir::currentPath());
    for (const QString& remark : given.remarks) note(cmd, remark);
    if (!given.problem.isEmpty()) return fail(cmd, given.problem, kExitFailed);
    request.source = given.source;
    if (!request.hasEnoughPictures()) return fail(cmd, request.problem(), kExitFailed);

    MergeResult r;
    {
        ProgressLine line("合并");
        r = request.run(
            generator, [] { return now(); }, [&line](int placed, int total) { line.show(placed, total); });
    }
    if (!r.ok) return fail(cmd, mergeFailureText(r), kExitFailed);
    out(r.output);
    return kExitDone;
}

int execute(const ParsedCommand& parsed, Background& background) {
    switch (parsed.kind) {
        case ParsedCommand::Kind::Problem:
            return fail(parsed.command, parsed.problem, parsed.status);
        case ParsedCommand::Kind::Help:
            std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
            return kExitDone;
        case ParsedCommand::Kind::Version:
            out(parsed.text);
            return kExitDone;
        case ParsedCommand::Kind::Convert:
            return convert(parsed, background);
        case ParsedCommand::Kind::Merge:
            // The command that reads pictures: the picture library's one set-up, then the
            // tools' settings, as the windows make them at start-up. Conversion reads none.
            initPictureLibrary();
            applyToolSettings();
            return merge(parsed);
    }
    return fail(parsed.command, QStringLiteral("未知命令"), kExitUsage);
}

// Whether a display can be asked for: the user named a platform, or a session has one.
bool displayAvailable(const QList<QByteArray>& qtSwitches) {
    return !(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
             qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qtSwitches.contains("-platform"));
}

}  // namespace

bool wantsCommandLine(int argc, char** argv) {
    if (argc <= 1) return false;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QFile::decodeName(argv[i]);
    return pathsToOpen(args).isEmpty();
}

int runCommandLine(int argc, char** argv, const QList<QByteArray>& qtSwitches) {
    silenceLibraries();
    // Ctrl-C, a closed terminal or a kill: the run's named temporary goes at once (an
    // unnamed one needs nothing).
    removeTemporariesOnSignals();
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
    const ParsedCommand parsed = parseCommandLine(arguments, QDir::currentPath());

    // Only the size of the primary display needs a display; without any, merge says so
    // once the rest of its command line has been checked.
    const bool display = parsed.kind == ParsedCommand::Kind::Merge && parsed.fitScreen && displayAvailable(qtSwitches);
    // Qt's own switches reach only an application that opens the display; the command's
    // arguments were read from argv, without them.
    static QList<QByteArray> guiArguments;
    static std::vector<char*> guiArgv;
    static int guiArgc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (display) {
        guiArguments = QList<QByteArray>{QByteArray(argv[0])} + qtSwitches;
        guiArgv.clear();
        for (QByteArray& a : guiArguments) guiArgv.push_back(a.data());
        guiArgv.push_back(nullptr);
        guiArgc = int(guiArgv.size()) - 1;
        app = std::make_unique<QGuiApplication>(guiArgc, guiArgv.data());
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Glimora"));

    // The run's one owner of background work, ended before the application object.
    int status = kExitDone;
    {
        Background background;
        status = execute(parsed, background);
        background.shutdown();
    }
    return status;
}

}  // namespace glimora
