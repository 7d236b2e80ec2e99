#include "app/cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/atomicfile.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/seams.h"
#include "library/imagelist.h"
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

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kMainHelp =
    "用法：glimora                     打开 Glimora 的窗口\n"
    "      glimora convert 文档 ...    文档转图片（glimora convert --help）\n"
    "      glimora merge 图片或目录 ... 图片合并（glimora merge --help）\n"
    "      glimora --help | --version\n"
    "退出状态：0 完成；1 文件无法读取或写入、转换或合并失败；2 命令行有误。\n";

QString convertHelp() {
    return QStringLiteral(
               "用法：glimora convert 文档 [--zoom %1] [--images] --out 保存目录\n"
               "把 PDF、XPS、EPUB 等文档的每一页转换为 PNG 图片：保存目录/文档名/0.png、1.png……\n"
               "  --zoom Z       页面缩放：1 原始大小（每英寸 72 像素，默认）、2 放大一倍、0.5 缩小1/2\n"
               "  --images       只保留图像：提取 PDF 中嵌入的图片，写入 保存目录/文档名/图片元素/0.png……\n"
               "                 （小于 %2 字节的图片不提取；不能与 --zoom 同用）\n"
               "  --out 目录     保存目录，必须已经存在\n"
               "  -h, --help     显示本帮助\n"
               "同名文件被覆盖，此前转换留下的多余页面被删除；转换中断时已写入的图片保留。\n"
               "文档名为空或只有点时，输出目录为“%3”。完成后在标准输出打印输出目录。\n")
        .arg(QString(zoomChoicesText()).replace(QStringLiteral("、"), QStringLiteral("|")).replace(QStringLiteral(" 或 "), QStringLiteral("|")))
        .arg(kMinImageObjectSize)
        .arg(kUnnamedStem);
}

QString mergeHelp() {
    return QStringLiteral(
    "用法：glimora merge 图片或目录... [--row] [--fit-screen | --width N] [--fill] [--shuffle] --out 保存目录\n"
    "把图片合并为一张 PNG 图片：保存目录/Glimora_图片合并_单列_时间.png（--row 时为 单行）。\n"
    "  --row          单行：图片左右并排（默认单列：上下排列）\n"
    "  --fit-screen   适应屏幕：列宽（单行时为行高）取主显示器的宽（高），需要显示器\n"
    "  --width N      自定义宽/高：列宽（单行时为行高）为 N 像素\n"
    "                 （两者都不给时为原始大小）\n"
    "  --fill         输出结果优先：每张图片都缩放到列宽（行高）；默认清晰度优先，只缩小不放大\n"
    "  --shuffle      随机顺序\n"
    "  --out 目录     保存目录，必须已经存在\n"
    "  -h, --help     显示本帮助\n"
    "同一秒内的合并或已有同名文件时，不覆盖，改用 …_1.png、…_2.png 等下一个空闲的文件名。\n"
    "只给一个目录时与窗口中选择目录相同：取该目录（不含子目录）中的图片，至少 %1 张，文件名都是数字时按数字排序。\n"
    "给出图片文件时与拖入窗口相同：按给出的顺序，至少 %2 张。文件与目录混合时按参数顺序依次排列，\n"
    "每个目录的图片在该处按其自身顺序（文件名都是数字时按数字）插入。完成后在标准输出打印合并图片的路径。\n")
        .arg(kMinFolderPictures)
        .arg(kMinListedPictures);
}

QString command(int argc, char** argv) { return argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(); }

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
        fail(QString(), QStringLiteral("无法启动：%1").arg(msg.section(QLatin1Char('\n'), 0, 0)), kFailed);
        std::_Exit(kFailed);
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

// Parses the arguments after the command; false with the status to return.
bool parse(QCommandLineParser& parser, const QStringList& args, const QString& cmd, int* status) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    if (parser.parse(args)) return true;
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // As it was given: "-x.pdf" stays "-x.pdf".
        const QString name = unknown.first();
        QString given = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        for (const QString& a : args.mid(1)) {
            for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")}) {
                if (a == dashes + name || a.startsWith(dashes + name + QLatin1Char('='))) given = a;
            }
        }
        *status = fail(cmd, QStringLiteral("未知选项：%1（见 glimora %2 --help）").arg(given, cmd), kUsage);
    } else {
        *status = fail(cmd, QStringLiteral("命令行有误：%1").arg(parser.errorText()), kUsage);
    }
    return false;
}

// --out: an existing folder, as an absolute path.
bool outputFolder(const QCommandLineParser& parser, const QString& cmd, QString* folder, int* status) {
    if (!parser.isSet(QStringLiteral("out"))) {
        *status = fail(cmd, QStringLiteral("缺少 --out 保存目录"), kUsage);
        return false;
    }
    const QString given = parser.value(QStringLiteral("out"));
    const QString wrong = saveFolderProblem(given);
    if (!wrong.isEmpty()) {
        *status = fail(cmd, wrong, kFailed);
        return false;
    }
    *folder = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    return true;
}

int convert(const QStringList& args) {
    const QString cmd = QStringLiteral("convert");
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption zoomOption(QStringLiteral("zoom"), QString(), QStringLiteral("Z"));
    const QCommandLineOption images(QStringLiteral("images"), QString());
    const QCommandLineOption outOption(QStringLiteral("out"), QString(), QStringLiteral("FOLDER"));
    parser.addOptions({help, zoomOption, images, outOption});
    int status = kUsage;
    if (!parse(parser, args, cmd, &status)) return status;
    if (parser.isSet(help)) {
        std::fputs(convertHelp().toLocal8Bit().constData(), stdout);
        return kDone;
    }

    const QStringList documents = parser.positionalArguments();
    if (documents.size() != 1)
        return fail(cmd, documents.isEmpty() ? kMissingDocument : QStringLiteral("只能给出一个文档"), kUsage);
    ConvertRequest request;
    request.extract = parser.isSet(images);
    if (parser.isSet(zoomOption)) {
        if (request.extract)
            return fail(cmd, QStringLiteral("--zoom 只用于整页转换，不能与 --images 同用"), kUsage);
        const std::optional<double> zoom = zoomOfText(parser.value(zoomOption));
        if (!zoom) return fail(cmd, QStringLiteral("--zoom：%1").arg(zoomProblem(parser.value(zoomOption))), kUsage);
        request.zoom = *zoom;
    }
    if (!outputFolder(parser, cmd, &request.saveFolder, &status)) return status;
    request.document = QFileInfo(documents.first()).absoluteFilePath();

    QString why;
    bool locked = false;
    const std::optional<int> pages = pdf_page_num(request.document, &why, &locked);
    if (locked) return fail(cmd, QStringLiteral("%1：%2").arg(kPdfEncrypted, request.document), kFailed);
    if (!pages) return fail(cmd, why, kFailed);
    if (*pages == 0) return fail(cmd, QStringLiteral("文档没有页面：%1").arg(request.document), kFailed);

    ConvertResult r;
    {
        ProgressLine line(request.extract ? "图片" : "页面");
        r = request.run([&line](int done, int maximum) { line.show(done, maximum); });
    }
    if (!r.ok) return fail(cmd, convertFailureText(r, request.extract), kFailed);
    if (!r.note.isEmpty()) std::fprintf(stderr, "glimora convert：提示：%s\n", r.note.toLocal8Bit().constData());
    out(r.folder);
    return kDone;
}

int merge(const QStringList& args) {
    const QString cmd = QStringLiteral("merge");
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption row(QStringLiteral("row"), QString());
    const QCommandLineOption fitScreen(QStringLiteral("fit-screen"), QString());
    const QCommandLineOption width(QStringLiteral("width"), QString(), QStringLiteral("N"));
    const QCommandLineOption fill(QStringLiteral("fill"), QString());
    const QCommandLineOption shuffle(QStringLiteral("shuffle"), QString());
    const QCommandLineOption outOption(QStringLiteral("out"), QString(), QStringLiteral("FOLDER"));
    parser.addOptions({help, row, fitScreen, width, fill, shuffle, outOption});
    int status = kUsage;
    if (!parse(parser, args, cmd, &status)) return status;
    if (parser.isSet(help)) {
        std::fputs(mergeHelp().toLocal8Bit().constData(), stdout);
        return kDone;
    }

    MergeOptions options;
    options.axis = parser.isSet(row) ? MergeAxis::Row : MergeAxis::Column;
    options.scaling = parser.isSet(fill) ? MergeScaling::Result : MergeScaling::Sharpness;
    options.random = parser.isSet(shuffle);
    if (parser.isSet(fitScreen) && parser.isSet(width))
        return fail(cmd, QStringLiteral("--fit-screen 与 --width 只能选一个"), kUsage);
    if (parser.isSet(width)) {
        options.sizing = MergeSizing::Custom;
        options.pixelField = parser.value(width);
        const QString wrong = pixelFieldProblem(options.pixelField);
        if (!wrong.isEmpty()) return fail(cmd, QStringLiteral("--width：%1").arg(wrong), kUsage);
    }
    const QStringList given = parser.positionalArguments();
    if (given.isEmpty()) return fail(cmd, QStringLiteral("缺少要合并的图片或目录"), kUsage);
    QString s_path;
    if (!outputFolder(parser, cmd, &s_path, &status)) return status;
    if (parser.isSet(fitScreen)) {
        options.sizing = MergeSizing::FitScreen;
        options.screen = fitScreenSize();
        if (options.screen.isEmpty())
            return fail(cmd, QStringLiteral("--fit-screen 需要显示器，但没有可用的显示器"), kFailed);
    }

    // One folder alone is the window's folder source; anything else is a list of paths.
    // The program's own clock and randomness, as the window's merge takes them.
    QRandomGenerator generator(rng().generate());
    MergeSource source;
    int folders = 0;
    for (const QString& arg : given) {
        const QFileInfo info(arg);
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (info.isDir()) {
            ++folders;
            const MergeFolderScan scan = scanMergeFolder(path);
            // A name that cannot be named stops the run; left-out videos are only said.
            if (!scan.undecodable.isEmpty()) return fail(cmd, scan.remark(), kFailed);
            if (!scan.remark().isEmpty()) note(cmd, scan.remark());
            const QStringList names = hb_sx(scan.pictures, false, generator);
            for (const QString& name : names) source.entries << joinNative(path, name);
            if (given.size() == 1) source = {path, names};
        } else if (!info.exists()) {
            return fail(cmd, QStringLiteral("文件不存在：%1").arg(arg), kFailed);
        } else if (!hasPictureSuffix(path)) {
            return fail(cmd, notAPictureText(arg), kFailed);
        } else {
            source.entries << QDir::toNativeSeparators(path);
        }
    }
    const MergeRequest request{source, options, s_path};
    if (!request.hasEnoughPictures()) return fail(cmd, request.problem(), kFailed);

    MergeResult r;
    {
        ProgressLine line("合并");
        r = request.run(
            generator, [] { return now(); },
            [&line](int placed, int total) { line.show(placed, total); });
    }
    if (!r.ok) return fail(cmd, mergeFailureText(r), kFailed);
    out(r.output);
    return kDone;
}

bool hasArgument(int argc, char** argv, const char* what) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], what) == 0) return true;
    return false;
}

}  // namespace

QStringList pathsToOpen(const QStringList& arguments) {
    if (arguments.isEmpty()) return {};
    const QString first = arguments.first();
    if (first == QLatin1String("convert") || first == QLatin1String("merge") || first == QLatin1String("help"))
        return {};
    QStringList paths;
    for (const QString& a : arguments) {
        if (a.isEmpty() || a.startsWith(QLatin1Char('-'))) return {};
        const QFileInfo fi(a);
        if (!fi.exists()) return {};
        paths << fi.absoluteFilePath();
    }
    return paths;
}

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
    const QString cmd = command(argc, argv);
    // Only the size of the primary display needs a display; without any, merge says so
    // once the rest of its command line has been checked.
    const bool display = cmd == QLatin1String("merge") && hasArgument(argc, argv, "--fit-screen") &&
                         !hasArgument(argc, argv, "--help") && !hasArgument(argc, argv, "-h") &&
                         !(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
                           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qtSwitches.contains("-platform"));
    // Qt's own switches reach only an application that opens the display; the command's
    // arguments are read from argv, without them.
    static QList<QByteArray> guiArguments;
    static std::vector<char*> guiArgv;
    static int guiArgc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (display) {
        guiArguments = QList<QByteArray>{QByteArray(argv[0])} + qtSwitches;
        for (QByteArray& a : guiArguments) guiArgv.push_back(a.data());
        guiArgv.push_back(nullptr);
        guiArgc = int(guiArgv.size()) - 1;
        app = std::make_unique<QGuiApplication>(guiArgc, guiArgv.data());
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Glimora"));

    // A name that is no UTF-8 cannot be given back to the file system once read as text.
    for (int i = 2; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (QFile::encodeName(QFile::decodeName(raw)) != raw) return fail(cmd, undecodableNameText(QFile::decodeName(raw)), kFailed);
    }
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QFile::decodeName(argv[i]);
    // The parser expects a program name first: "glimora convert" stands in for it.
    if (args.size() > 1) args.removeAt(1);
    if (cmd == QLatin1String("convert")) return convert(args);
    if (cmd == QLatin1String("merge")) {
        // The command that reads pictures: the picture library's one set-up, then the
        // tools' settings, as the windows make them at start-up. Conversion reads none.
        initPictureLibrary();
        applyToolSettings();
        return merge(args);
    }
    if (cmd == QLatin1String("--help") || cmd == QLatin1String("-h") || cmd == QLatin1String("help")) {
        std::fputs(kMainHelp, stdout);
        return kDone;
    }
    if (cmd == QLatin1String("--version") || cmd == QLatin1String("-v")) {
        out(QStringLiteral("Glimora ") + ver);
        return kDone;
    }
    return fail(QString(), QStringLiteral("未知命令：%1（见 glimora --help）").arg(cmd), kUsage);
}

}  // namespace glimora
