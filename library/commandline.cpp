/*
 * Turns the program's raw arguments into a ParsedCommand. parseCommandLine checks that each
 * argument after the command survives the file-name encoding, decodes them, and then dispatches on
 * the first word to convert, merge, help or version, or returns a problem. convert and merge each
 * build their own QCommandLineParser and run it through parse, which turns any parse failure into
 * a usage problem. They then check which options may go together and read --out through readOut.
 * Every failure returns early as a Problem carrying one of the header's exit statuses. pathsToOpen
 * stands apart: it decides whether plain arguments are paths for the windows.
 */
#include "library/commandline.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/settings.h"
#include "library/docconvert.h"

namespace glimora {

namespace {

// Only kind, command, problem and status are set; every other field keeps its default.
ParsedCommand problemOf(const QString& command, const QString& problem, int status) {
    ParsedCommand p;
    p.kind = ParsedCommand::Kind::Problem;
    p.command = command;
    p.problem = problem;
    p.status = status;
    return p;
}

ParsedCommand helpOf(const QString& command, const QString& text) {
    ParsedCommand p;
    p.kind = ParsedCommand::Kind::Help;
    p.command = command;
    p.text = text;
    return p;
}

// Reads the arguments after the command into `parser`; the problem when they are wrong.
std::optional<ParsedCommand> parse(QCommandLineParser& parser, const QStringList& args, const QString& cmd) {
    // A single-dash word such as -out is read as --out. Options after the document are still
    // options, so "doc.pdf --out x" parses.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The parser skips a program name first: the command stands in for it.
    if (parser.parse(QStringList{cmd} + args)) return std::nullopt;
    // Only the first unknown option is reported.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // As it was given: "-x.pdf" stays "-x.pdf".
        const QString name = unknown.first();
        // One dash for a one-letter name, two otherwise, unless an argument matches below. A
        // matching argument, with its =value, replaces it, and the last match wins: "--zom=2"
        // gives name "zom" and is reported as "--zom=2".
        QString given = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        for (const QString& a : args) {
            for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")}) {
                if (a == dashes + name || a.startsWith(dashes + name + QLatin1Char('='))) given = a;
            }
        }
        // Unknown options and other parse failures both end with kExitUsage (2).
        return problemOf(cmd, QStringLiteral("未知选项：%1（见 glimora %2 --help）").arg(given, cmd), kExitUsage);
    }
    // Other failures, such as an option missing its value, are reported in Qt's own error text.
    return problemOf(cmd, QStringLiteral("命令行有误：%1").arg(parser.errorText()), kExitUsage);
}

// --out: given, or the problem.
std::optional<ParsedCommand> readOut(const QCommandLineParser& parser, const QString& cmd, const QString& workingFolder,
                                     ParsedCommand& into, QString* folder) {
    // Both commands require --out. Nothing here checks that the folder exists.
    if (!parser.isSet(QStringLiteral("out")))
        return problemOf(cmd, QStringLiteral("缺少 --out 保存目录"), kExitUsage);
    // outGiven keeps the text as typed for messages. The folder is resolved against workingFolder,
    // not the process's current folder, and cleaned: with /home/a, "../b/" becomes /home/b.
    into.outGiven = parser.value(QStringLiteral("out"));
    *folder = QDir::cleanPath(QFileInfo(QDir(workingFolder), into.outGiven).absoluteFilePath());
    return std::nullopt;
}

// Each command builds its own parser, so the options are made fresh per call. The descriptions are
// empty because the help comes from the hand-written texts below.
QCommandLineOption helpOption() { return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()); }
QCommandLineOption outOption() { return QCommandLineOption(QStringLiteral("out"), QString(), QStringLiteral("FOLDER")); }

ParsedCommand convert(const QStringList& args, const QString& workingFolder) {
    const QString cmd = QStringLiteral("convert");
    QCommandLineParser parser;
    const QCommandLineOption zoomOption(QStringLiteral("zoom"), QString(), QStringLiteral("Z"));
    const QCommandLineOption images(QStringLiteral("images"), QString());
    parser.addOptions({helpOption(), zoomOption, images, outOption()});
    // Parse errors win over --help, so "convert --help --bad" reports the unknown option.
    if (auto wrong = parse(parser, args, cmd)) return *wrong;
    if (parser.isSet(QStringLiteral("help"))) return helpOf(cmd, convertHelpText());

    const QStringList documents = parser.positionalArguments();
    // Exactly one document is allowed: none gives kMissingDocument, and two or more give their own
    // message.
    if (documents.size() != 1)
        return problemOf(cmd, documents.isEmpty() ? kMissingDocument : QStringLiteral("只能给出一个文档"), kExitUsage);
    ParsedCommand p;
    p.kind = ParsedCommand::Kind::Convert;
    p.command = cmd;
    ConvertRequest& request = p.convert;
    request.extract = parser.isSet(images);
    if (parser.isSet(zoomOption)) {
        // This is refused before the zoom text is read, so even a valid zoom fails together with
        // --images.
        if (request.extract)
            return problemOf(cmd, QStringLiteral("--zoom 只用于整页转换，不能与 --images 同用"), kExitUsage);
        // An unreadable value yields nothing here; zoomProblem then supplies the reason shown
        // after "--zoom:".
        const std::optional<double> zoom = zoomOfText(parser.value(zoomOption));
        if (!zoom) return problemOf(cmd, QStringLiteral("--zoom：%1").arg(zoomProblem(parser.value(zoomOption))), kExitUsage);
        request.zoom = *zoom;
    }
    // --out is read last, so its absence is reported only after the document count and zoom have
    // passed.
    if (auto wrong = readOut(parser, cmd, workingFolder, p, &request.saveFolder)) return *wrong;
    // Made absolute against workingFolder, but unlike the save folder it is neither cleaned nor
    // checked for existence.
    request.document = QFileInfo(QDir(workingFolder), documents.first()).absoluteFilePath();
    return p;
}

ParsedCommand merge(const QStringList& args, const QString& workingFolder) {
    const QString cmd = QStringLiteral("merge");
    QCommandLineParser parser;
    const QCommandLineOption row(QStringLiteral("row"), QString());
    const QCommandLineOption fitScreen(QStringLiteral("fit-screen"), QString());
    const QCommandLineOption width(QStringLiteral("width"), QString(), QStringLiteral("N"));
    const QCommandLineOption fill(QStringLiteral("fill"), QString());
    const QCommandLineOption shuffle(QStringLiteral("shuffle"), QString());
    parser.addOptions({helpOption(), row, fitScreen, width, fill, shuffle, outOption()});
    if (auto wrong = parse(parser, args, cmd)) return *wrong;
    if (parser.isSet(QStringLiteral("help"))) return helpOf(cmd, mergeHelpText());

    ParsedCommand p;
    p.kind = ParsedCommand::Kind::Merge;
    p.command = cmd;
    MergeOptions& options = p.merge.options;
    // Without flags: column, sharpness first, and the order as given.
    options.axis = parser.isSet(row) ? MergeAxis::Row : MergeAxis::Column;
    options.scaling = parser.isSet(fill) ? MergeScaling::Result : MergeScaling::Sharpness;
    options.random = parser.isSet(shuffle);
    // Checked before --width's value, so a bad width given with --fit-screen gets this message
    // instead.
    if (parser.isSet(fitScreen) && parser.isSet(width))
        return problemOf(cmd, QStringLiteral("--fit-screen 与 --width 只能选一个"), kExitUsage);
    if (parser.isSet(width)) {
        // The raw text is kept; pixelFieldProblem returns an empty string when it is acceptable.
        options.sizing = MergeSizing::Custom;
        options.pixelField = parser.value(width);
        const QString wrong = pixelFieldProblem(options.pixelField);
        if (!wrong.isEmpty()) return problemOf(cmd, QStringLiteral("--width：%1").arg(wrong), kExitUsage);
    }
    if (parser.isSet(fitScreen)) {
        options.sizing = MergeSizing::FitScreen;
        // The screen size is not read here; the flag tells the caller to supply it.
        p.fitScreen = true;
    }
    // Paths are kept as given, relative ones included and in order; the source is built from them
    // later.
    p.mergePaths = parser.positionalArguments();
    if (p.mergePaths.isEmpty()) return problemOf(cmd, QStringLiteral("缺少要合并的图片或目录"), kExitUsage);
    if (auto wrong = readOut(parser, cmd, workingFolder, p, &p.merge.saveFolder)) return *wrong;
    return p;
}

}  // namespace

// The exit statuses listed match kExitDone, kExitFailed and kExitUsage.
QString mainHelpText() {
    return QStringLiteral(
        "用法：glimora                     打开 Glimora 的窗口\n"
        "      glimora convert 文档 ...    文档转图片（glimora convert --help）\n"
        "      glimora merge 图片或目录 ... 图片合并（glimora merge --help）\n"
        "      glimora --help | --version\n"
        "退出状态：0 完成；1 文件无法读取或写入、转换或合并失败；2 命令行有误。\n");
}

QString convertHelpText() {
    QStringList zooms;
    // The zoom choices come from kConvertZooms and are joined with '|', so the help follows that
    // list.
    for (double z : kConvertZooms) zooms << QString::number(z);
    // The first .arg fills %1 to %3 at once, then %4 and %5 get one call each.
    return QStringLiteral(
               "用法：glimora convert 文档 [--zoom %1] [--images] --out 保存目录\n"
               "把 %2 等文档的每一页转换为 PNG 图片：保存目录/文档名/0.png、1.png……\n"
               "  --zoom Z       页面缩放：1 原始大小（每英寸 72 像素，默认）、2 放大一倍、0.5 缩小1/2\n"
               "  --images       只保留图像：提取 PDF 中嵌入的图片，写入 保存目录/文档名/%3/0.png……\n"
               "                 （小于 %4 字节的图片不提取；不能与 --zoom 同用）\n"
               "  --out 目录     保存目录，必须已经存在\n"
               "  -h, --help     显示本帮助\n"
               "同名文件被覆盖，此前转换留下的多余页面被删除；转换中断时已写入的图片保留。\n"
               "文档名为空或只有点时，输出目录为“%5”。完成后在标准输出打印输出目录。\n")
        .arg(zooms.join(QLatin1Char('|')), documentKindsText(), kImagesFolder)
        .arg(kMinImageObjectSize)
        .arg(kUnnamedStem);
}

QString mergeHelpText() {
    // %1 and %2 take the minimum picture counts for a single folder and for listed files.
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

ParsedCommand parseCommandLine(const QList<QByteArray>& arguments, const QString& workingFolder) {
    // The command word is decoded with the local 8-bit codec and is not checked like the arguments
    // after it. An empty list gives an empty command, which falls through to the unknown-command
    // problem.
    const QString cmd = arguments.isEmpty() ? QString() : QString::fromLocal8Bit(arguments.first());
    // A name that is no UTF-8 cannot be given back to the file system once read as text.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& raw = arguments[i];
        // An argument that changes on decode then encode is refused with kExitFailed (1), not a
        // usage status.
        if (QFile::encodeName(QFile::decodeName(raw)) != raw)
            return problemOf(cmd, undecodableNameText(QFile::decodeName(raw)), kExitFailed);
    }
    QStringList args;
    for (qsizetype i = 1; i < arguments.size(); ++i) args << QFile::decodeName(arguments[i]);

    // Matching is exact and case-sensitive; "help" is accepted without dashes.
    if (cmd == QLatin1String("convert")) return convert(args, workingFolder);
    if (cmd == QLatin1String("merge")) return merge(args, workingFolder);
    if (cmd == QLatin1String("--help") || cmd == QLatin1String("-h") || cmd == QLatin1String("help"))
        return helpOf(cmd, mainHelpText());
    if (cmd == QLatin1String("--version") || cmd == QLatin1String("-v")) {
        ParsedCommand p;
        p.kind = ParsedCommand::Kind::Version;
        p.command = cmd;
        p.text = QStringLiteral("Glimora ") + ver;
        return p;
    }
    // The command is left empty, since an unknown command cannot be named as one.
    return problemOf(QString(), QStringLiteral("未知命令：%1（见 glimora --help）").arg(cmd), kExitUsage);
}

// All or nothing: one empty, option-like or missing argument discards the whole list.
QStringList pathsToOpen(const QStringList& arguments) {
    if (arguments.isEmpty()) return {};
    const QString first = arguments.first();
    // These words belong to parseCommandLine. "--help" and "--version" fall to the dash check
    // below.
    if (first == QLatin1String("convert") || first == QLatin1String("merge") || first == QLatin1String("help"))
        return {};
    QStringList paths;
    for (const QString& a : arguments) {
        if (a.isEmpty() || a.startsWith(QLatin1Char('-'))) return {};
        const QFileInfo fi(a);
        // Existence is checked against the process's current folder, not a given working folder.
        if (!fi.exists()) return {};
        paths << fi.absoluteFilePath();
    }
    return paths;
}

}  // namespace glimora
