// The command line run in this process, its output caught: what it takes from the
// program's seams (clock, randomness), when it opens the display, and a whole conversion
// on its background. What the arguments mean is tested without it
// (tests/core/commandline_test.cpp).
#include "app/cli.h"
#include "base/seams.h"
#include "support/pdfbuilders.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace glimora;
using namespace glimora::test;

namespace {

struct CliRun {
    int status = -1;
    QString out;  // stdout without its last line feed
    QString err;
};

// runCommandLine with stdout and stderr caught in files.
CliRun runCli(const QList<QByteArray>& args) {
    QList<QByteArray> store{QByteArray("glimora")};
    store << args;
    std::vector<char*> argv;
    for (QByteArray& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);

    QTemporaryFile outFile, errFile;
    if (!outFile.open() || !errFile.open()) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(outFile.handle(), 1);
    ::dup2(errFile.handle(), 2);
    CliRun r;
    r.status = runCommandLine(int(argv.size()) - 1, argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    r.out = QString::fromUtf8(readAll(outFile.fileName()));
    if (r.out.endsWith(QLatin1Char('\n'))) r.out.chop(1);
    r.err = QString::fromUtf8(readAll(errFile.fileName()));
    return r;
}

// The colours of a row of 10-pixel squares, left to right.
QString coloursOfRow(const QString& path, int squares) {
    const QImage img(path);
    QStringList colours;
    for (int i = 0; i < squares && !img.isNull(); ++i) colours << img.pixelColor(i * 10 + 5, 5).name();
    return colours.join(QLatin1Char(' '));
}

}  // namespace

// The merge's time stamp is the program's clock, its order the program's randomness: a
// seeded generator gives the same order again, another seed another order.
TEST(CommandLineRun, MergeTakesTheProgramsClockAndRandomness) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("in") && wd.mkpath("out"));
    QList<QByteArray> args{"merge"};
    const char* const colours[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff"};
    for (const char* colour : colours) {
        QImage square(10, 10, QImage::Format_RGB32);
        square.fill(QColor(QString::fromLatin1(colour)));
        const QString name = QStringLiteral("in/%1.png").arg(QString::fromLatin1(colour + 1));
        ASSERT_TRUE(square.save(wd.file(name)));
        args << name.toUtf8();
    }
    args << "--shuffle" << "--row" << "--out" << "out";

    setClock([] { return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)); });
    rng().seed(7);
    const CliRun first = runCli(args);
    rng().seed(7);
    const CliRun again = runCli(args);
    QSet<QString> orders;
    for (quint32 seed = 1; seed <= 6; ++seed) {
        rng().seed(seed);
        const CliRun r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        orders.insert(coloursOfRow(r.out, 5));
    }
    setClock({});

    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(first.out, wd.file("out/Glimora_图片合并_单行_20010203_040506.png"));
    EXPECT_EQ(again.out, wd.file("out/Glimora_图片合并_单行_20010203_040506_1.png"));
    EXPECT_EQ(coloursOfRow(first.out, 5), coloursOfRow(again.out, 5));
    EXPECT_EQ(coloursOfRow(first.out, 5).split(' ').size(), 5);
    EXPECT_GT(orders.size(), 1);
}

// --fit-screen opens the display however it is spelt (one dash reads as the long option),
// and the merge fits that display's size.
TEST(CommandLineRun, FitScreenOpensTheDisplayInEitherSpelling) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"));
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("out"));
    ASSERT_TRUE(writePicture(wd.file("a.png"), QSize(40, 30)));
    ASSERT_TRUE(writePicture(wd.file("b.png"), QSize(40, 30)));
    QList<QSize> sizes;
    for (const QByteArray& option : {QByteArray("--fit-screen"), QByteArray("-fit-screen")}) {
        const CliRun r = runCli({"merge", "a.png", "b.png", option, "--fill", "--out", "out"});
        EXPECT_EQ(r.status, 0) << option.constData() << ": " << r.err.toStdString();
        sizes << QImage(r.out).size();
    }
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_NE(sizes[0].width(), 40);  // scaled to the display's width, not kept
    EXPECT_EQ(sizes[0].height(), sizes[0].width() * 30 / 40 * 2);
}

// A whole conversion through the command line: the pages encoded on its background's
// lane, the folder printed; a document without pages writes nothing and says so.
TEST(CommandLineRun, ConvertWritesEveryPageAndRefusesAnEmptyDocument) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("out"));
    ASSERT_TRUE(writeBytes(wd.file("in/report.pdf"), textPdf(12)));
    ASSERT_TRUE(writeBytes(wd.file("in/empty.pdf"), handPdf({})));

    const CliRun done = runCli({"convert", "in/report.pdf", "--zoom", "2", "--out", "out"});
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(done.out, wd.file("out/report/"));
    for (int page = 0; page < 12; ++page)
        EXPECT_EQ(QImage(wd.file(QStringLiteral("out/report/%1.png").arg(page))).size(), QSize(400, 200)) << page;
    EXPECT_FALSE(QFileInfo::exists(wd.file("out/report/12.png")));

    const CliRun empty = runCli({"convert", "in/empty.pdf", "--out", "out"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, QString());
    EXPECT_EQ(empty.err, QStringLiteral("glimora convert：错误：文档没有页面：%1\n").arg(wd.file("in/empty.pdf")));
    EXPECT_FALSE(QFileInfo::exists(wd.file("out/empty")));
}
