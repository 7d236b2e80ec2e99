// The command line's words without the command line: arguments read into a request or a
// problem with its exit status, the help texts, the paths the desktop hands over, and
// the checks of files that follow (the merge's source from paths, a document's pages,
// the conversion's output folder).
#include "base/files.h"
#include "library/commandline.h"
#include "support/pdfbuilders.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace glimora;
using namespace glimora::test;

QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

const QString kWork = QStringLiteral("/home/u/work");

QString joined(const QList<QByteArray>& args) {
    QStringList texts;
    for (const QByteArray& a : args) texts << QString::fromUtf8(a);
    return texts.join(QLatin1Char(' '));
}

}  // namespace

// ---- Problems: text, status, and the command the error names -------------------------

// Each wrong command line earns its own text; the checks run in a fixed order, so a
// line with two faults names the first (the zoom before --out, the pair of sizes before
// the width's value).
TEST(CommandLineParse, EveryWrongLineEarnsItsTextAndStatus) {
    struct Case {
        QList<QByteArray> args;
        QString command;
        QString problem;
        int status;
    };
    const Case cases[] = {
        {{}, {}, QStringLiteral("未知命令：（见 glimora --help）"), kExitUsage},
        {{"frobnicate", "a.pdf"}, {}, QStringLiteral("未知命令：frobnicate（见 glimora --help）"), kExitUsage},
        {{"convert", "--out", "o"}, QStringLiteral("convert"), kMissingDocument, kExitUsage},
        {{"convert", "a.pdf", "b.pdf", "--out", "o"}, QStringLiteral("convert"), QStringLiteral("只能给出一个文档"), kExitUsage},
        {{"convert", "a.pdf", "--zoom", "3"},
         QStringLiteral("convert"), QStringLiteral("--zoom：缩放比例只能是 1、2 或 0.5：3"), kExitUsage},
        {{"convert", "a.pdf", "--zoom", "abc", "--out", "o"},
         QStringLiteral("convert"), QStringLiteral("--zoom：缩放比例只能是 1、2 或 0.5：abc"), kExitUsage},
        {{"convert", "a.pdf", "--images", "--zoom", "2", "--out", "o"},
         QStringLiteral("convert"), QStringLiteral("--zoom 只用于整页转换，不能与 --images 同用"), kExitUsage},
        {{"convert", "a.pdf"}, QStringLiteral("convert"), QStringLiteral("缺少 --out 保存目录"), kExitUsage},
        // An unknown option is named as it was given, with its value.
        {{"convert", "-x.pdf", "--out", "o"},
         QStringLiteral("convert"), QStringLiteral("未知选项：-x.pdf（见 glimora convert --help）"), kExitUsage},
        {{"convert", "a.pdf", "--dpi=300", "--out", "o"},
         QStringLiteral("convert"), QStringLiteral("未知选项：--dpi=300（见 glimora convert --help）"), kExitUsage},
        {{"merge", "a.png", "--colour", "--out", "o"},
         QStringLiteral("merge"), QStringLiteral("未知选项：--colour（见 glimora merge --help）"), kExitUsage},
        {{"merge", "pics", "--width", "10", "--fit-screen", "--out", "o"},
         QStringLiteral("merge"), QStringLiteral("--fit-screen 与 --width 只能选一个"), kExitUsage},
        {{"merge", "pics", "--width", "0", "--out", "o"},
         QStringLiteral("merge"), QStringLiteral("--width：像素值必须是大于0的整数：0"), kExitUsage},
        {{"merge", "pics", "--width", " 1.5 ", "--out", "o"},
         QStringLiteral("merge"), QStringLiteral("--width：像素值必须是大于0的整数：1.5"), kExitUsage},
        {{"merge", "--row", "--out", "o"}, QStringLiteral("merge"), QStringLiteral("缺少要合并的图片或目录"), kExitUsage},
        {{"merge", "pics"}, QStringLiteral("merge"), QStringLiteral("缺少 --out 保存目录"), kExitUsage},
        // A name that is no UTF-8 is refused before anything else, even help, as a file
        // that cannot be handled; the error names the command as given, known or not.
        {{"convert", "--help", "bad\xff.pdf"},
         QStringLiteral("convert"), undecodableNameText(QFile::decodeName("bad\xff.pdf")), kExitFailed},
        {{"frob", "\xfe"}, QStringLiteral("frob"), undecodableNameText(QFile::decodeName("\xfe")), kExitFailed},
    };
    for (const Case& c : cases) {
        const ParsedCommand p = parseCommandLine(c.args, kWork);
        SCOPED_TRACE(joined(c.args).toStdString());
        EXPECT_EQ(p.kind, ParsedCommand::Kind::Problem);
        EXPECT_EQ(p.problem, c.problem);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.command, c.command);
    }
}

// Qt's parser's own complaints (an option without its value) keep its text behind ours.
TEST(CommandLineParse, AnOptionWithoutItsValueIsAUsageError) {
    for (const QList<QByteArray>& args : {QList<QByteArray>{"convert", "a.pdf", "--out"},
                                          QList<QByteArray>{"merge", "a.png", "b.png", "--out", "o", "--width"}}) {
        const ParsedCommand p = parseCommandLine(args, kWork);
        EXPECT_EQ(p.kind, ParsedCommand::Kind::Problem) << joined(args).toStdString();
        EXPECT_TRUE(p.problem.startsWith(QStringLiteral("命令行有误："))) << p.problem.toStdString();
        EXPECT_GT(p.problem.size(), QStringLiteral("命令行有误：").size());
        EXPECT_EQ(p.status, kExitUsage);
    }
}

// ---- Requests ------------------------------------------------------------------------

// A conversion's request: the document and --out made absolute from the working folder
// (--out cleaned, as given kept for its messages), options anywhere on the line, single
// dashes for long options, "=" for values.
TEST(CommandLineParse, ConvertLinesBecomeTheirRequests) {
    struct Case {
        QList<QByteArray> args;
        QString document, saveFolder, outGiven;
        double zoom;
        bool extract;
    };
    const Case cases[] = {
        {{"convert", "annual.report.pdf", "--out", "out"},
         kWork + "/annual.report.pdf", kWork + "/out", "out", 1, false},
        {{"convert", "--zoom", "2", "docs/a.pdf", "--out", "/srv/pages/"}, kWork + "/docs/a.pdf", "/srv/pages", "/srv/pages/", 2, false},
        {{"convert", "/d/a.pdf", "--out=../o", "-zoom", " 0.5"}, "/d/a.pdf", "/home/u/o", "../o", 0.5, false},
        {{"convert", "a.pdf", "-images", "--out", "."}, kWork + "/a.pdf", kWork, ".", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args).toStdString());
        const ParsedCommand p = parseCommandLine(c.args, kWork);
        ASSERT_EQ(p.kind, ParsedCommand::Kind::Convert) << p.problem.toStdString();
        EXPECT_EQ(p.command, QStringLiteral("convert"));
        EXPECT_EQ(p.convert.document, c.document);
        EXPECT_EQ(p.convert.saveFolder, c.saveFolder);
        EXPECT_EQ(p.outGiven, c.outGiven);
        EXPECT_EQ(p.convert.zoom, c.zoom);
        EXPECT_EQ(p.convert.extract, c.extract);
        EXPECT_FALSE(p.convert.testPage);
        // What the parser lets through, the request itself accepts (its save folder aside).
        ConvertRequest checked = p.convert;
        checked.saveFolder = QDir::tempPath();
        EXPECT_EQ(checked.problem(), QString());
    }
}

TEST(CommandLineParse, MergeLinesBecomeTheirOptions) {
    struct Case {
        QList<QByteArray> args;
        MergeAxis axis;
        MergeSizing sizing;
        QString pixelField;
        MergeScaling scaling;
        bool random;
        bool fitScreen;
    };
    const QString defaultField = MergeOptions{}.pixelField;
    const Case cases[] = {
        {{"merge", "a.png", "pics", "--out", "o"},
         MergeAxis::Column, MergeSizing::Original, defaultField, MergeScaling::Sharpness, false, false},
        {{"merge", "a.png", "--row", "--width", "20", "--fill", "--shuffle", "pics", "--out", "o"},
         MergeAxis::Row, MergeSizing::Custom, "20", MergeScaling::Result, true, false},
        {{"merge", "--fit-screen", "a.png", "pics", "--out", "o"},
         MergeAxis::Column, MergeSizing::FitScreen, defaultField, MergeScaling::Sharpness, false, true},
        // One dash reads as the long option: the display is still asked for.
        {{"merge", "-fit-screen", "-row", "a.png", "pics", "-out", "o"},
         MergeAxis::Row, MergeSizing::FitScreen, defaultField, MergeScaling::Sharpness, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args).toStdString());
        const ParsedCommand p = parseCommandLine(c.args, kWork);
        ASSERT_EQ(p.kind, ParsedCommand::Kind::Merge) << p.problem.toStdString();
        EXPECT_EQ(p.command, QStringLiteral("merge"));
        const MergeOptions& o = p.merge.options;
        EXPECT_EQ(o.axis, c.axis);
        EXPECT_EQ(o.sizing, c.sizing);
        EXPECT_EQ(o.pixelField, c.pixelField);
        EXPECT_EQ(o.scaling, c.scaling);
        EXPECT_EQ(o.random, c.random);
        EXPECT_EQ(p.fitScreen, c.fitScreen);
        EXPECT_TRUE(o.screen.isEmpty());  // the display is the caller's to ask
        // The paths stay as given, in order; the source is built from them later.
        EXPECT_EQ(p.mergePaths, (QStringList{QStringLiteral("a.png"), QStringLiteral("pics")}));
        EXPECT_TRUE(p.merge.source.entries.isEmpty());
        EXPECT_EQ(p.merge.saveFolder, kWork + "/o");
        EXPECT_EQ(p.outGiven, QStringLiteral("o"));
    }
}

// ---- Help and version ----------------------------------------------------------------

TEST(CommandLineParse, HelpAndVersionAnswerWhateverElseIsOnTheLine) {
    struct Case {
        QList<QByteArray> args;
        ParsedCommand::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {{"--help"}, ParsedCommand::Kind::Help, mainHelpText()},
        {{"-h"}, ParsedCommand::Kind::Help, mainHelpText()},
        {{"help"}, ParsedCommand::Kind::Help, mainHelpText()},
        // Help wins over what is missing or wrong on the rest of the line.
        {{"convert", "--help"}, ParsedCommand::Kind::Help, convertHelpText()},
        {{"convert", "a.pdf", "b.pdf", "--zoom", "3", "-h"}, ParsedCommand::Kind::Help, convertHelpText()},
        {{"merge", "-h"}, ParsedCommand::Kind::Help, mergeHelpText()},
        {{"--version"}, ParsedCommand::Kind::Version, QStringLiteral("Glimora ") + ver},
        {{"-v"}, ParsedCommand::Kind::Version, QStringLiteral("Glimora ") + ver},
    };
    for (const Case& c : cases) {
        const ParsedCommand p = parseCommandLine(c.args, kWork);
        EXPECT_EQ(p.kind, c.kind) << joined(c.args).toStdString();
        EXPECT_EQ(p.text, c.text) << joined(c.args).toStdString();
    }
}

// The help texts name the library's own choices and limits, each in its place.
TEST(CommandLineParse, TheHelpTextsNameTheRulesTheRequestsFollow) {
    const QString convert = convertHelpText();
    for (const QString& part :
         {QStringLiteral("用法：glimora convert 文档 [--zoom 1|2|0.5] [--images] --out 保存目录\n"),
          QStringLiteral("把 PDF、XPS、EPUB 等文档的每一页"), QStringLiteral("保存目录/文档名/图片元素/0.png……\n"),
          QStringLiteral("（小于 10000 字节的图片不提取"), QStringLiteral("输出目录为“未命名文档”。")})
        EXPECT_TRUE(convert.contains(part)) << part.toStdString();
    const QString merge = mergeHelpText();
    for (const QString& part : {QStringLiteral("至少 3 张，文件名都是数字时按数字排序"), QStringLiteral("按给出的顺序，至少 2 张。")})
        EXPECT_TRUE(merge.contains(part)) << part.toStdString();
    EXPECT_FALSE(convert.contains(QLatin1Char('%')));
    EXPECT_FALSE(merge.contains(QLatin1Char('%')));
}

// ---- Paths handed over by the desktop ------------------------------------------------

TEST(CommandLineParse, ExistingPathsOpenTheWindowsAnythingElseIsACommand) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("a.jpg", "x"));
    ASSERT_TRUE(wd.writeText("convert", "a file named like a command"));
    ASSERT_TRUE(wd.mkpath("photos"));

    const QStringList opened = pathsToOpen({QStringLiteral("a.jpg"), QStringLiteral("photos")});
    EXPECT_EQ(opened, (QStringList{wd.file("a.jpg"), wd.file("photos")}));  // made absolute

    struct Case {
        const char* why;
        QStringList args;
    };
    const Case commands[] = {
        {"nothing", {}},
        {"a command", {QStringLiteral("merge"), QStringLiteral("photos")}},
        {"a command wins over a file of its name", {QStringLiteral("convert")}},
        {"an option", {QStringLiteral("--help")}},
        {"an option among paths", {QStringLiteral("a.jpg"), QStringLiteral("--row")}},
        {"a missing path", {QStringLiteral("a.jpg"), QStringLiteral("gone.jpg")}},
        {"an empty argument", {QString()}},
    };
    for (const Case& c : commands) EXPECT_TRUE(pathsToOpen(c.args).isEmpty()) << c.why;
}

// ---- The checks of files after the parse ---------------------------------------------

// The merge's source from given paths: one folder alone is the folder source; files and
// folders mixed are a list, each folder's pictures where it stands in number order; a
// folder named like a picture is a folder; videos are remarked, not taken.
TEST(CommandLineFiles, TheMergeSourceFollowsThePathsAsGiven) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("pics") && wd.mkpath("album.png"));
    for (const char* name : {"pics/10.png", "pics/2.png", "pics/1.png", "cover.jpg", "album.png/3.png", "album.png/4.png"})
        ASSERT_TRUE(writePicture(wd.file(QString::fromUtf8(name)), QSize(8, 6))) << name;
    ASSERT_TRUE(wd.writeText("pics/clip.mp4", "x"));
    ASSERT_TRUE(wd.writeText("notes.txt", "x"));
    const QString root = wd.path();
    const auto in = [&](const QString& rel) { return QDir::toNativeSeparators(root + QLatin1Char('/') + rel); };

    const PathsMergeSource folder = mergeSourceOfPaths({QStringLiteral("pics/")}, root);
    EXPECT_EQ(folder.problem, QString());
    EXPECT_EQ(folder.source.folder, root + "/pics");
    EXPECT_EQ(folder.source.entries, (QStringList{"1.png", "2.png", "10.png"}));
    EXPECT_EQ(folder.remarks, QStringList{videosNotTakenText({QStringLiteral("clip.mp4")})});

    const PathsMergeSource mixed =
        mergeSourceOfPaths({QStringLiteral("cover.jpg"), QStringLiteral("pics"), QStringLiteral("album.png")}, root);
    EXPECT_EQ(mixed.problem, QString());
    EXPECT_EQ(mixed.source.folder, QString());
    EXPECT_EQ(mixed.source.entries, (QStringList{in("cover.jpg"), in("pics/1.png"), in("pics/2.png"), in("pics/10.png"),
                                                 in("album.png/3.png"), in("album.png/4.png")}));

    struct Case {
        QStringList given;
        QString problem;
    };
    const Case refused[] = {
        {{QStringLiteral("cover.jpg"), QStringLiteral("gone.png")}, QStringLiteral("文件不存在：gone.png")},
        {{QStringLiteral("cover.jpg"), QStringLiteral("./notes.txt")}, notAPictureText(QStringLiteral("./notes.txt"))},
    };
    for (const Case& c : refused) {
        const PathsMergeSource r = mergeSourceOfPaths(c.given, root);
        EXPECT_EQ(r.problem, c.problem) << c.given.join(' ').toStdString();
    }
    // A folder of a picture's name is never a picture, given or dropped.
    EXPECT_FALSE(isMergePicture(wd.file("album.png")));
    EXPECT_TRUE(isMergePicture(wd.file("cover.jpg")));
}

// A document converts only with pages: a locked one, no document and an empty one each
// say why, naming the document.
TEST(CommandLineFiles, ADocumentWithoutPagesIsNoDocumentToConvert) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("three.pdf"), textPdf(3)));
    ASSERT_TRUE(writeBytes(wd.file("empty.pdf"), handPdf({})));
    ASSERT_TRUE(writeBytes(wd.file("broken.pdf"), "not a document"));
    ASSERT_TRUE(encryptPdf(wd.file("three.pdf"), wd.file("secret.pdf")));

    const DocumentPages three = countDocumentPages(wd.file("three.pdf"));
    EXPECT_TRUE(three.convertible());
    EXPECT_EQ(three.problem(wd.file("three.pdf")), QString());

    const DocumentPages empty = countDocumentPages(wd.file("empty.pdf"));
    EXPECT_FALSE(empty.convertible());
    EXPECT_EQ(empty.problem(wd.file("empty.pdf")), QStringLiteral("文档没有页面：") + wd.file("empty.pdf"));

    const DocumentPages secret = countDocumentPages(wd.file("secret.pdf"));
    EXPECT_FALSE(secret.convertible());
    EXPECT_EQ(secret.problem(wd.file("secret.pdf")), kPdfEncrypted + QStringLiteral("：") + wd.file("secret.pdf"));

    const DocumentPages broken = countDocumentPages(wd.file("broken.pdf"));
    EXPECT_FALSE(broken.convertible());
    EXPECT_FALSE(broken.problem(wd.file("broken.pdf")).isEmpty());
    EXPECT_EQ(broken.problem(wd.file("broken.pdf")), broken.why());
}

// The folder a conversion reports is where the request says it writes, for whole pages
// and extraction alike, also for a name that leaves no stem.
TEST(CommandLineFiles, TheOutputFolderIsWhereTheRunWrites) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("out"));
    ASSERT_TRUE(writeBytes(wd.file("in/annual.report.pdf"), textPdf(1)));
    ASSERT_TRUE(writeBytes(wd.file("in/...pdf"), textPdf(1)));
    for (const char* document : {"in/annual.report.pdf", "in/...pdf"}) {
        for (const bool extract : {false, true}) {
            ConvertRequest request;
            request.document = wd.file(QString::fromUtf8(document));
            request.saveFolder = wd.file("out");
            request.extract = extract;
            const ConvertResult r = request.run();
            ASSERT_TRUE(r.ok) << convertFailureText(r, request.extract).toStdString();
            EXPECT_EQ(request.outputFolder(), r.folder) << document << extract;
            EXPECT_EQ(convertedFolder(request, r), r.folder);
            EXPECT_TRUE(QFileInfo(request.outputFolder()).isDir()) << request.outputFolder().toStdString();
        }
    }
    // A run that stopped before it named its folder still has one to show.
    ConvertRequest request;
    request.document = wd.file("in/annual.report.pdf");
    request.saveFolder = wd.file("out");
    EXPECT_EQ(convertedFolder(request, ConvertResult{}), QDir::toNativeSeparators(wd.file("out/annual.report/")));
}
