// Documents to PNG pictures with the real MuPDF: pages at each zoom, embedded pictures,
// encrypted and broken files, failed writes. Every document is made here: small PDFs
// written by hand with a correct cross-reference table, an encrypted copy saved by
// MuPDF's own writer, an EPUB zipped by MuPDF.
#include "base/background.h"
#include "base/folder.h"
#include "library/docconvert.h"
#include "library/mupdfdocument.h"
#include "library/pagerecord.h"
#include "library/toolrequests.h"

#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QColorSpace>
#include <QImage>
#include <QStringList>
#include <cmath>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/pdfbuilders.h"
#include "support/testsupport.h"

using namespace glimora;
using glimora::test::readAll;
using glimora::test::TempWorkDir;
using glimora::test::writeBytes;
using namespace glimora::test;

namespace {

// ---- Reading the results ----------------------------------------------------------

// The words the faces show for why a run stopped (pages, or pictures when extracting).
QString said(const ConvertResult& r, bool extract = false) { return convertReasonText(r, extract); }

// The page count, or nothing when the document has none to give.
std::optional<int> pagesOf(const QString& document) {
    const Outcome<int> pages = pdf_page_num(document);
    return pages ? std::optional<int>(*pages) : std::nullopt;
}

struct PngHeader {
    int w = 0, h = 0, depth = 0, colourType = -1;
};

// Width, height, bit depth and colour type from the IHDR chunk (colour type 0 grey,
// 2 RGB, 4 grey + alpha, 6 RGBA).
PngHeader pngHeader(const QString& path) {
    const QByteArray b = readAll(path);
    if (b.size() < 33 || !b.startsWith("\x89PNG\r\n\x1a\n") || b.mid(12, 4) != "IHDR") return {};
    auto be32 = [&](int at) {
        return int((uchar(b[at]) << 24) | (uchar(b[at + 1]) << 16) | (uchar(b[at + 2]) << 8) | uchar(b[at + 3]));
    };
    return {be32(16), be32(20), uchar(b[24]), uchar(b[25])};
}

// What a folder holds, hidden files included, but for the record of written pictures.
QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    names.removeAll(PageRecord::kName);
    return names;
}

// The fixed part of what MuPDF charges for a pixmap.
constexpr qint64 kPixmapRecord = qint64(sizeof(fz_pixmap));

}  // namespace

// ---- Names and folders ------------------------------------------------------------

TEST(DocConvert, StemDropsOnlyTheLastExtension) {
    const struct {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/d/annual.report.pdf", "annual.report"},
        {"/d/book.epub", "book"},
        {"/d/noextension", "noextension"},
        {"/d/.hidden", ".hidden"},
        {"/d/trailing.", "trailing"},
        {"rel/文档.xps", "文档"},
        // Names that would leave the save folder or write straight into it.
        {"/d/..pdf", "未命名文档"},
        {"/d/...pdf", "未命名文档"},
        {"/d/.", "未命名文档"},
        {"/d/....pdf", "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(documentStem(QString::fromUtf8(c.path)), QString::fromUtf8(c.stem)) << c.path;
}

TEST(DocConvert, FoldersAreNativeWithATrailingSeparator) {
    EXPECT_EQ(pagesFolder("/save", "annual.report"), QDir::toNativeSeparators("/save/annual.report/"));
    EXPECT_EQ(pagesFolder("/save/", "a"), QDir::toNativeSeparators("/save/a/"));
    EXPECT_EQ(imagesFolder("/save", "a"), QDir::toNativeSeparators("/save/a/") + kImagesFolder + QDir::separator());
}

// ---- Page count -------------------------------------------------------------------

TEST(DocConvert, PageCountOfPdfEpubAndUnreadableFiles) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("three.pdf"), handPdf({textPage(), textPage(), textPage()})));
    EXPECT_EQ(pagesOf(wd.file("three.pdf")), 3);

    ASSERT_TRUE(writeEpub(wd.file("book.epub")));
    const std::optional<int> epubPages = pagesOf(wd.file("book.epub"));
    ASSERT_TRUE(epubPages.has_value()) << "Debian's MuPDF reads EPUB";
    EXPECT_GE(*epubPages, 1);

    const struct {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        {"garbage.pdf", QByteArray(4000, '\x17')},
        {"empty.pdf", QByteArray()},
        {"notes.txt", "just some words"},
    };
    for (const auto& b : broken) ASSERT_TRUE(writeBytes(wd.file(b.name), b.bytes));
    ASSERT_TRUE(wd.mkpath("folder.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(wd.file("pipe.pdf")).constData(), 0600), 0);  // would block a reader
    for (const char* name : {"garbage.pdf", "empty.pdf", "notes.txt", "missing.pdf", "folder.pdf", "pipe.pdf"}) {
        const Outcome<int> pages = pdf_page_num(wd.file(name));
        EXPECT_FALSE(pages.ok()) << name;
        EXPECT_FALSE(documentFailureText(pages.failure()).isEmpty()) << name;
    }
}

// ---- Whole pages ------------------------------------------------------------------

TEST(DocConvert, PageSizesFollowTheZoomAndMuPdfsRounding) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("even.pdf"), handPdf({textPage(200, 100)})));
    ASSERT_TRUE(writeBytes(wd.file("odd.pdf"), handPdf({textPage(100.4, 50.6)})));
    const struct {
        const char* doc;
        double zoom;
        int w, h;
    } cases[] = {
        {"even.pdf", 1, 200, 100},
        {"even.pdf", 2, 400, 200},
        {"even.pdf", 0.5, 100, 50},
        // The rectangle is rounded outwards: 100.4 x 50.6 → 101 x 51, 200.8 x 101.2 → 201 x 102.
        {"odd.pdf", 1, 101, 51},
        {"odd.pdf", 2, 201, 102},
        {"odd.pdf", 0.5, 51, 26},
    };
    for (const auto& c : cases) {
        const QString out = wd.file(QStringLiteral("z%1").arg(c.zoom));
        const ConvertResult r = pdf2img(wd.file(c.doc), out, c.zoom, false);
        ASSERT_TRUE(r.ok) << c.doc << c.zoom << said(r).toStdString();
        const PngHeader png = pngHeader(r.folder + "0.png");
        EXPECT_EQ(png.w, c.w) << c.doc << " zoom " << c.zoom;
        EXPECT_EQ(png.h, c.h) << c.doc << " zoom " << c.zoom;
        EXPECT_EQ(png.depth, 8);
        EXPECT_EQ(png.colourType, 2) << "RGB without alpha";
    }
}

TEST(DocConvert, AZoomOutsideReasonIsRefused) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("p.pdf"), handPdf({textPage()})));
    for (double zoom : {0.0, -1.0, std::nan(""), 1e9}) {
        const ConvertResult r = pdf2img(wd.file("p.pdf"), wd.path(), zoom, false);
        EXPECT_FALSE(r.ok) << zoom;
        EXPECT_FALSE(QFileInfo::exists(r.folder)) << zoom;
    }
}

TEST(DocConvert, PagesAreDrawnOnWhiteAtTheZoom) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("p.pdf"), handPdf({textPage()})));
    const ConvertResult r = pdf2img(wd.file("p.pdf"), wd.path(), 2, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    const QImage img(r.folder + "0.png");
    ASSERT_EQ(img.size(), QSize(400, 200));
    // The square spans 10..50 pt from the bottom left: pixels 20..100 at zoom 2, the page
    // origin at the bottom, so rows 100..180 from the top.
    EXPECT_EQ(img.pixel(60, 140), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(390, 10), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(15, 140), qRgb(255, 255, 255));
    // MuPDF draws in sRGB, and the page says so.
    EXPECT_EQ(img.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(DocConvert, EveryPageInOrderWithProgressOnTheCallingThread) {
    TempWorkDir wd;
    std::vector<HandPage> pages;
    for (int i = 0; i < 7; ++i) pages.push_back(textPage(200 + 10 * i, 100));
    ASSERT_TRUE(writeBytes(wd.file("annual.report.pdf"), handPdf(pages)));

    std::vector<std::pair<int, int>> steps;
    bool sameThread = true;
    const auto caller = std::this_thread::get_id();
    const ConvertResult r = pdf2img(wd.file("annual.report.pdf"), wd.path(), 1, false, [&](int done, int max) {
        steps.emplace_back(done, max);
        sameThread = sameThread && std::this_thread::get_id() == caller;
    });
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, 7);
    EXPECT_FALSE(r.failure.is(Failure::Kind::Encrypted));
    EXPECT_EQ(r.folder, QDir::toNativeSeparators(wd.file("annual.report/")));
    EXPECT_EQ(filesIn(r.folder), QStringList({"0.png", "1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pngHeader(r.folder + QString::number(i) + ".png").w, 200 + 10 * i) << i;
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 7; ++i) expected.emplace_back(i, 7);
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(sameThread);
}

TEST(DocConvert, TestPageWritesOnlyTheFirstPage) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("three.pdf"), handPdf({textPage(), textPage(), textPage()})));
    std::vector<std::pair<int, int>> steps;
    const ConvertResult r =
        pdf2img(wd.file("three.pdf"), wd.path(), 1, true, [&](int d, int m) { steps.emplace_back(d, m); });
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(filesIn(r.folder), QStringList{"0.png"});
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST(DocConvert, ConvertingAgainOverwritesInPlaceAndKeepsOtherFiles) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), handPdf({textPage(), textPage()})));
    ASSERT_TRUE(writeBytes(wd.file("d/0.png"), "stale"));
    ASSERT_TRUE(writeBytes(wd.file("d/notes.txt"), "mine"));
    const ConvertResult first = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    ASSERT_TRUE(first.ok) << said(first).toStdString();
    const QByteArray page0 = readAll(wd.file("d/0.png"));
    EXPECT_EQ(pngHeader(wd.file("d/0.png")).w, 200);
    const ConvertResult second = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    ASSERT_TRUE(second.ok) << said(second).toStdString();
    EXPECT_EQ(readAll(wd.file("d/0.png")), page0);
    EXPECT_EQ(readAll(wd.file("d/notes.txt")), "mine");
    EXPECT_EQ(filesIn(wd.file("d")), QStringList({"0.png", "1.png", "notes.txt"})) << "no temporary left behind";
}

TEST(DocConvert, EpubPagesAreRendered) {
    TempWorkDir wd;
    ASSERT_TRUE(writeEpub(wd.file("book.epub")));
    const std::optional<int> pages = pagesOf(wd.file("book.epub"));
    ASSERT_TRUE(pages.has_value());
    const ConvertResult r = pdf2img(wd.file("book.epub"), wd.path(), 1, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, *pages);
    EXPECT_GT(pngHeader(r.folder + "0.png").w, 0);
}

TEST(DocConvert, ConcurrentCallsDoNotDisturbEachOther) {
    TempWorkDir wd;
    std::vector<HandPage> a(5, textPage(200, 100)), b(4, textPage(120, 60));
    ASSERT_TRUE(writeBytes(wd.file("a.pdf"), handPdf(a)));
    ASSERT_TRUE(writeBytes(wd.file("b.pdf"), handPdf(b)));
    ConvertResult ra, rb;
    std::thread t([&] { ra = pdf2img(wd.file("a.pdf"), wd.path(), 2, false); });
    rb = pdf2img(wd.file("b.pdf"), wd.path(), 2, false);
    t.join();
    ASSERT_TRUE(ra.ok && rb.ok) << said(ra).toStdString() << said(rb).toStdString();
    EXPECT_EQ(filesIn(ra.folder).size(), 5);
    EXPECT_EQ(filesIn(rb.folder).size(), 4);
    EXPECT_EQ(pngHeader(ra.folder + "4.png").w, 400);
    EXPECT_EQ(pngHeader(rb.folder + "3.png").w, 240);
}

// Failures no small document makes on demand (memory running out in the helper or in
// the run) keep their own words: a page's is said with its page, the run's as the run's.
TEST(DocConvert, FailuresOfMemoryAreWordedWhereTheyHappened) {
    ConvertResult page;
    page.failure = docFailure(Failure::Kind::OutOfMemory, docfail::kMemory, {}, {}, 2);
    EXPECT_EQ(said(page), QStringLiteral("第 3 页无法转换：内存不足"));
    EXPECT_EQ(said(page, true), QStringLiteral("对象 2 无法导出：内存不足"));
    ConvertResult run;
    run.failure = docFailure(Failure::Kind::OutOfMemory, convfail::kInterrupted);
    EXPECT_EQ(said(run), QStringLiteral("转换中断：内存不足"));
    EXPECT_EQ(said(run, true), QStringLiteral("导出中断：内存不足"));
}

// ---- Encrypted and broken documents -----------------------------------------------

// Why a run stopped is a kind both faces can act on, worded the same for either: each
// document or folder that cannot be converted gives its kind and the words users read.
TEST(DocConvert, AFailedRunSaysItsKindAndItsWords) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), textPdf(2)));
    ASSERT_TRUE(encryptPdf(wd.file("plain.pdf"), wd.file("locked.pdf"), "secret", "owner"));
    ASSERT_TRUE(writeBytes(wd.file("garbage.pdf"), QByteArray(4000, '\x17')));
    ASSERT_TRUE(wd.mkpath("folder.pdf"));
    ASSERT_TRUE(wd.mkpath("busy/plain"));
    using K = Failure::Kind;
    const QString path = wd.path() + QLatin1Char('/');
    const struct {
        const char* what;
        const char* document;
        K kind;
        QString words;  // convertReasonText; a prefix where the rest is the disk's
        ConvertLimits limits = {};
    } cases[] = {
        {"missing", "missing.pdf", K::NotFound, QStringLiteral("文件不存在：") + path + "missing.pdf"},
        {"a folder", "folder.pdf", K::Unsupported, QStringLiteral("不是文件：") + path + "folder.pdf"},
        {"damaged", "garbage.pdf", K::Damaged,
         QStringLiteral("无法打开文档（不是支持的文档格式，或文件已损坏）：") + path + "garbage.pdf"},
        {"encrypted", "locked.pdf", K::Encrypted, kPdfEncrypted},
        {"no space", "plain.pdf", K::NoSpace, QStringLiteral("已写入 0 页（0.0 MB）后停止：磁盘剩余空间不足（剩余 "),
         {100, qint64(1) << 40, qint64(1) << 62}},
        {"too many pages", "plain.pdf", K::TooLarge,
         QStringLiteral("文档有 2 页，超过此文档允许输出的 1 页：已写入前 1 页后停止"), {1, qint64(1) << 40, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConvertControl control;
        control.limits = c.limits;
        const ConvertResult r = pdf2img(wd.file(c.document), wd.file(c.what), 1, false, {}, control);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(int(r.failure.kind), int(c.kind)) << r.failure.detail.toStdString();
        EXPECT_TRUE(said(r).startsWith(c.words)) << said(r).toStdString();
    }

    // Stopped before it began, and into a folder another run holds.
    DocumentCancel stop;
    stop.cancel();
    ConvertControl stopped;
    stopped.cancel = &stop;
    const ConvertResult cancelled = pdf2img(wd.file("plain.pdf"), wd.file("stopped"), 1, false, {}, stopped);
    EXPECT_TRUE(cancelled.failure.is(K::Cancelled));
    EXPECT_EQ(said(cancelled), QStringLiteral("转换已被停止"));
    Folder held = Folder::open(wd.file("busy/plain"));
    ASSERT_TRUE(held.tryLock());
    const ConvertResult busy = pdf2img(wd.file("plain.pdf"), wd.file("busy"), 1, false);
    EXPECT_TRUE(busy.failure.is(K::Busy));
    EXPECT_EQ(said(busy), QStringLiteral("另一个转换正在写入此文件夹，请等它结束后再试：") + held.path());
    EXPECT_EQ(said(busy, true), said(busy)) << "the same words for either run";
}

TEST(DocConvert, EncryptedPdfNeedsAPasswordAndStopsBeforeAnyPage) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), handPdf({textPage(), textPage()})));
    ASSERT_TRUE(encryptPdf(wd.file("plain.pdf"), wd.file("locked.pdf"), "secret", "owner"));

    // The document is asked for a password before its pages are counted.
    const DocumentPages counted = countDocumentPages(wd.file("locked.pdf"));
    EXPECT_EQ(counted.pages, std::nullopt);
    EXPECT_TRUE(counted.locked());
    EXPECT_EQ(counted.why(), kPdfEncrypted);
    int steps = 0;
    const ConvertResult r = pdf2img(wd.file("locked.pdf"), wd.path(), 1, false, [&](int, int) { ++steps; });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::Encrypted));
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(said(r).contains(kPdfEncrypted)) << said(r).toStdString();
    EXPECT_TRUE(filesIn(r.folder).isEmpty());

    const ConvertResult images = pdf2image1(wd.file("locked.pdf"), wd.path());
    EXPECT_FALSE(images.ok);
    EXPECT_TRUE(images.failure.is(Failure::Kind::Encrypted));
    EXPECT_FALSE(QFileInfo::exists(images.folder)) << "no empty folder for a run that could not start";
}

// AES-256 as well as AES-128, each with the user password the reader lacks.
TEST(DocConvert, EveryEncryptionIsReportedBeforeCounting) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), handPdf({textPage(), textPage()})));
    for (const int method : {int(PDF_ENCRYPT_AES_128), int(PDF_ENCRYPT_AES_256), int(PDF_ENCRYPT_RC4_128)}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(encryptPdf(wd.file("plain.pdf"), wd.file("locked.pdf"), "secret", "owner", method));
        const Outcome<int> pages = pdf_page_num(wd.file("locked.pdf"));
        EXPECT_FALSE(pages.ok());
        EXPECT_TRUE(pages.failure().is(Failure::Kind::Encrypted));
        EXPECT_EQ(documentFailureText(pages.failure()), kPdfEncrypted);
    }
}

TEST(DocConvert, OwnerPasswordAloneDoesNotStopTheConversion) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), handPdf({textPage(), textPage()})));
    ASSERT_TRUE(encryptPdf(wd.file("plain.pdf"), wd.file("restricted.pdf"), "", "owner"));
    const ConvertResult r = pdf2img(wd.file("restricted.pdf"), wd.path(), 2, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_FALSE(r.failure.is(Failure::Kind::Encrypted));
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(QImage(r.folder + "0.png").pixel(60, 140), qRgb(0, 0, 255)) << "content decrypted";
}

TEST(DocConvert, BrokenFilesReportAnErrorAndWriteNothing) {
    TempWorkDir wd;
    const QByteArray good = handPdf({textPage(), textPage()});
    ASSERT_TRUE(writeBytes(wd.file("garbage.pdf"), QByteArray(5000, '\x17')));
    ASSERT_TRUE(writeBytes(wd.file("empty.pdf"), QByteArray()));
    for (const char* name : {"garbage.pdf", "empty.pdf", "missing.pdf"}) {
        const ConvertResult pages = pdf2img(wd.file(name), wd.path(), 1, false);
        EXPECT_FALSE(pages.ok) << name;
        EXPECT_FALSE(said(pages).isEmpty()) << name;
        EXPECT_FALSE(pages.failure.is(Failure::Kind::Encrypted)) << name;
        EXPECT_FALSE(QFileInfo::exists(pages.folder)) << name;
        const ConvertResult images = pdf2image1(wd.file(name), wd.path());
        EXPECT_FALSE(images.ok) << name;
        EXPECT_FALSE(said(images).isEmpty()) << name;
    }
}

TEST(DocConvert, TruncatedPdfIsRepairedOrReported) {
    TempWorkDir wd;
    const QByteArray whole = handPdf({textPage(), textPage(), textPage()});
    // Without its table and trailer MuPDF rebuilds the table from the objects.
    ASSERT_TRUE(writeBytes(wd.file("notable.pdf"), whole.left(whole.indexOf("xref"))));
    EXPECT_EQ(pagesOf(wd.file("notable.pdf")), 3);
    const ConvertResult repaired = pdf2img(wd.file("notable.pdf"), wd.path(), 1, false);
    EXPECT_TRUE(repaired.ok) << said(repaired).toStdString();
    EXPECT_EQ(repaired.written, 3);

    // Cut inside the second page: the repair gives up and says why.
    ASSERT_TRUE(writeBytes(wd.file("cut.pdf"), whole.left(whole.indexOf("5 0 obj") + 20)));
    const Outcome<int> cut = pdf_page_num(wd.file("cut.pdf"));
    EXPECT_FALSE(cut.ok());
    EXPECT_FALSE(documentFailureText(cut.failure()).isEmpty());
    const ConvertResult r = pdf2img(wd.file("cut.pdf"), wd.path(), 1, false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(said(r).isEmpty());
    EXPECT_EQ(r.written, 0);
}

// ---- Failed writes ----------------------------------------------------------------

// Runs in a child process: files may not grow past `bytes`. Exits 0 when the run failed
// before writing anything and said why.
void convertWithFileSizeLimit(const QString& doc, const QString& out, rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    const ConvertResult r = pdf2img(doc, out, 1, false);
    std::_Exit(!r.ok && r.written == 0 && !said(r).isEmpty() ? 0 : 1);
}

TEST(DocConvert, AFailedWriteStopsAtThatPageAndKeepsTheRest) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), handPdf({textPage(), textPage(), textPage(), textPage()})));
    ASSERT_TRUE(writeBytes(wd.file("d/0.png"), "old0"));
    ASSERT_TRUE(wd.mkpath("d/1.png/inside"));  // a folder where page 2 goes
    ASSERT_TRUE(writeBytes(wd.file("d/2.png"), "old2"));
    std::vector<int> steps;
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false, [&](int d, int) { steps.push_back(d); });
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.failure.is(Failure::Kind::Encrypted));
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(steps, std::vector<int>{1});
    EXPECT_TRUE(said(r).contains("1.png")) << said(r).toStdString();
    EXPECT_TRUE(said(r).contains(QStringLiteral("已有同名的文件夹"))) << "the reason in the user's language";
    EXPECT_EQ(pngHeader(wd.file("d/0.png")).w, 200) << "the page before the failure is written";
    // A file after it that the program did not write stays.
    EXPECT_EQ(filesIn(wd.file("d")), QStringList({"0.png", "1.png", "2.png"}));
    EXPECT_EQ(readAll(wd.file("d/2.png")), "old2");
}

TEST(DocConvert, OutputNamesAreReplacedNotWrittenThrough) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), handPdf({textPage()})));
    ASSERT_TRUE(writeBytes(wd.file("elsewhere.txt"), "keep me"));
    ASSERT_TRUE(wd.mkpath("d"));
    ASSERT_TRUE(QFile::link(wd.file("elsewhere.txt"), wd.file("d/0.png")));
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(readAll(wd.file("elsewhere.txt")), "keep me");
    EXPECT_FALSE(QFileInfo(wd.file("d/0.png")).isSymLink());
    EXPECT_EQ(pngHeader(wd.file("d/0.png")).w, 200);
}

TEST(DocConvert, AFileInPlaceOfTheOutputFolderIsReported) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), handPdf({textPage()})));
    ASSERT_TRUE(writeBytes(wd.file("d"), "a file named like the folder"));
    const ConvertResult pages = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    EXPECT_FALSE(pages.ok);
    EXPECT_TRUE(said(pages).contains(QDir::toNativeSeparators(wd.file("d")))) << said(pages).toStdString();
    const ConvertResult images = pdf2image1(wd.file("d.pdf"), wd.path());
    EXPECT_FALSE(images.ok);
    EXPECT_FALSE(said(images).isEmpty());
    EXPECT_EQ(readAll(wd.file("d")), "a file named like the folder");
}

TEST(DocConvert, AFullDiskKeepsThePreviousFile) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(
        wd.file("d.pdf"), handPdf({imagePage({imageObject(200, 100, "/DeviceRGB", 8, noiseSamples(200 * 100 * 3))})})));
    ASSERT_TRUE(writeBytes(wd.file("d/0.png"), "old0"));
    // In a child process, files may not grow past 1000 bytes: the page does not fit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(convertWithFileSizeLimit(wd.file("d.pdf"), wd.path(), 1000), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readAll(wd.file("d/0.png")), "old0");
    EXPECT_EQ(filesIn(wd.file("d")), QStringList{"0.png"}) << "no temporary left behind";
    // Without the limit the same run succeeds.
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_GT(readAll(wd.file("d/0.png")).size(), 1000);
}

// ---- Embedded pictures ------------------------------------------------------------

TEST(DocConvert, OnlyPicturesFromTheThresholdUpAreWritten) {
    TempWorkDir wd;
    const QByteArray big = patternSamples(200, 200, 3);
    ASSERT_TRUE(writeBytes(wd.file("icons.pdf"),
                           handPdf({imagePage({imageObject(40, 40, "/DeviceRGB", 8, patternSamples(40, 40, 3)),
                                               imageObject(200, 200, "/DeviceRGB", 8, big),
                                               imageObject(40, 40, "/DeviceRGB", 8, patternSamples(40, 40, 3))}),
                                    textPage()})));
    std::vector<std::pair<int, int>> steps;
    const ConvertResult r =
        pdf2image1(wd.file("icons.pdf"), wd.path(), [&](int d, int m) { steps.emplace_back(d, m); });
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.folder, QDir::toNativeSeparators(wd.file("icons/")) + kImagesFolder + QDir::separator());
    EXPECT_EQ(filesIn(r.folder), QStringList{"0.png"});
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}})) << "pictures against pages";
    const QImage img = QImage(r.folder + "0.png").convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(img.size(), QSize(200, 200));
    for (int y : {0, 57, 199}) {
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(img.constScanLine(y)), 600), big.mid(y * 600, 600))
            << "row " << y << " exactly as stored";
    }
}

TEST(DocConvert, ThresholdAtTheExactSizeMuPdfReports) {
    TempWorkDir wd;
    // Grey pictures one row high: record + w sample bytes.
    const int atLimit = int(kMinImageObjectSize - kPixmapRecord);
    ASSERT_GT(atLimit, 1);
    ASSERT_TRUE(
        writeBytes(wd.file("edge.pdf"),
                   handPdf({imagePage({imageObject(atLimit - 1, 1, "/DeviceGray", 8, patternSamples(atLimit - 1, 1, 1)),
                                       imageObject(atLimit, 1, "/DeviceGray", 8, patternSamples(atLimit, 1, 1))})})));
    const ConvertResult r = pdf2image1(wd.file("edge.pdf"), wd.path());
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(filesIn(r.folder), QStringList{"0.png"});
    const PngHeader png = pngHeader(r.folder + "0.png");
    EXPECT_EQ(png.w, atLimit) << "the picture of exactly " << kMinImageObjectSize << " bytes is kept";
    EXPECT_EQ(png.colourType, 0) << "grey stays grey";
}

TEST(DocConvert, CmykMaskAndColourKeyPicturesAreWrittenAsRgbGreyAndRgba) {
    TempWorkDir wd;
    QByteArray cyan;
    for (int i = 0; i < 100 * 100; ++i) cyan += QByteArray("\xff\x00\x00\x00", 4);
    // A stencil mask, 1 bit a pixel, rows of 13 bytes: the left half paints (0 bits).
    QByteArray mask;
    for (int y = 0; y < 100; ++y) {
        for (int i = 0; i < 13; ++i) mask += char(i < 6 ? 0x00 : i == 6 ? 0x0F : 0xFF);
    }
    // Colour-keyed: black is transparent, so MuPDF decodes it with (premultiplied) alpha.
    QByteArray keyed;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) keyed += x < 50 ? QByteArray(3, '\0') : QByteArray("\xc8\x64\x32", 3);
    }
    ASSERT_TRUE(
        writeBytes(wd.file("colours.pdf"),
                   handPdf({imagePage({imageObject(100, 100, "/DeviceCMYK", 8, cyan),
                                       imageObject(100, 100, {}, 1, mask, " /ImageMask true"),
                                       imageObject(100, 100, "/DeviceRGB", 8, keyed, " /Mask [0 0 0 0 0 0]")})})));
    const ConvertResult r = pdf2image1(wd.file("colours.pdf"), wd.path());
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    ASSERT_EQ(filesIn(r.folder), QStringList({"0.png", "1.png", "2.png"}));

    EXPECT_EQ(pngHeader(r.folder + "0.png").colourType, 2);
    const QRgb c = QImage(r.folder + "0.png").pixel(50, 50);
    EXPECT_LT(qRed(c), 80) << "cyan";
    EXPECT_GT(qBlue(c), 180) << "cyan";

    EXPECT_EQ(pngHeader(r.folder + "1.png").colourType, 0);
    const QImage m(r.folder + "1.png");
    EXPECT_EQ(qGray(m.pixel(10, 50)), 0) << "painted part black";
    EXPECT_EQ(qGray(m.pixel(90, 50)), 255) << "the rest white";

    EXPECT_EQ(pngHeader(r.folder + "2.png").colourType, 6);
    const QImage k = QImage(r.folder + "2.png").convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(qAlpha(k.pixel(10, 50)), 0) << "keyed out";
    EXPECT_EQ(k.pixel(90, 50), qRgba(200, 100, 50, 255)) << "colours as stored";
}

TEST(DocConvert, AnUndecodablePictureStopsAtThatObject) {
    const struct {
        const char* what;
        QByteArray object;
    } cases[] = {
        {"garbage JPEG 2000",
         "<< /Type /XObject /Subtype  /Image /Width 300 /Height 300 /ColorSpace /DeviceRGB"
         " /BitsPerComponent 8 /Filter /JPXDecode /Length 5 >>\nstream\nxxxxx\nendstream"},
        {"enormous",
         "<< /Type /XObject /Subtype/Image /Width 200000 /Height 200000 /ColorSpace /DeviceRGB"
         " /BitsPerComponent 8 /Filter /FlateDecode /Length 5 >>\nstream\nxxxxx\nendstream"},
    };
    for (const auto& c : cases) {
        TempWorkDir wd;
        HandPage page = imagePage({imageObject(100, 100, "/DeviceRGB", 8, patternSamples(100, 100, 3))});
        page.extra.push_back(c.object);  // object 6
        page.extra.push_back(imageObject(120, 120, "/DeviceRGB", 8, patternSamples(120, 120, 3)));
        ASSERT_TRUE(writeBytes(wd.file("bad.pdf"), handPdf({page})));
        const ConvertResult r = pdf2image1(wd.file("bad.pdf"), wd.path());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(said(r, true).contains(QStringLiteral("对象 6"))) << c.what << ": " << said(r, true).toStdString();
        EXPECT_EQ(r.written, 1) << c.what;
        EXPECT_EQ(filesIn(r.folder), QStringList{"0.png"}) << c.what << ": what came before stays, nothing after";
    }
}

TEST(DocConvert, DocumentsWithoutAnObjectTableGiveAnEmptyFolder) {
    TempWorkDir wd;
    ASSERT_TRUE(writeEpub(wd.file("book.epub")));
    const ConvertResult r = pdf2image1(wd.file("book.epub"), wd.path());
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, 0);
    EXPECT_TRUE(QFileInfo(r.folder).isDir());
    EXPECT_TRUE(filesIn(r.folder).isEmpty());
    EXPECT_EQ(r.note, kNoImagesOutsidePdf) << "the run says why nothing came out";
}

// ---- Hostile names, folders and documents -----------------------------------------

// "..pdf" and "...pdf" stay inside the save folder, in a folder of their own.
TEST(DocConvert, ADocumentNamedWithDotsStaysInsideTheSaveFolder) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("P/inner"));
    ASSERT_TRUE(writeBytes(wd.file("P/0.png"), "the user's own"));
    for (const char* name : {"...pdf", "..pdf"}) {
        ASSERT_TRUE(writeBytes(wd.file(name), handPdf({textPage()})));
        const ConvertResult r = pdf2img(wd.file(name), wd.file("P/inner"), 1, false);
        ASSERT_TRUE(r.ok) << name << said(r).toStdString();
        EXPECT_EQ(r.folder, QDir::toNativeSeparators(wd.file("P/inner/未命名文档/"))) << name;
        const ConvertResult images = pdf2image1(wd.file(name), wd.file("P/inner"));
        EXPECT_TRUE(images.folder.startsWith(r.folder)) << name;
    }
    EXPECT_EQ(readAll(wd.file("P/0.png")), "the user's own");
    EXPECT_EQ(filesIn(wd.file("P")), QStringList({"0.png", "inner"}));
    EXPECT_EQ(filesIn(wd.file("P/inner")), QStringList{QStringLiteral("未命名文档")});
}

// A link at the document's folder name is never written through.
TEST(DocConvert, ALinkInPlaceOfTheOutputFolderIsRefused) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("out"));
    ASSERT_TRUE(wd.mkpath("elsewhere"));
    ASSERT_TRUE(writeBytes(wd.file("good.pdf"), handPdf({textPage()})));
    ASSERT_TRUE(QFile::link(wd.file("elsewhere"), wd.file("out/good")));
    const ConvertResult pages = pdf2img(wd.file("good.pdf"), wd.file("out"), 1, false);
    EXPECT_FALSE(pages.ok);
    EXPECT_TRUE(said(pages).contains(QStringLiteral("符号链接"))) << said(pages).toStdString();
    const ConvertResult images = pdf2image1(wd.file("good.pdf"), wd.file("out"));
    EXPECT_FALSE(images.ok);
    EXPECT_TRUE(QDir(wd.file("elsewhere")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A shorter document after a longer one of the same name: only its own pages remain.
TEST(DocConvert, PagesOfTwoDocumentsNeverMixInOneFolder) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("x.pdf"), handPdf(std::vector<HandPage>(6, textPage()))));
    ASSERT_TRUE(writeEpub(wd.file("x.epub")));
    ASSERT_TRUE(pdf2img(wd.file("x.pdf"), wd.path(), 1, false).ok);
    ASSERT_EQ(filesIn(wd.file("x")).size(), 6);
    const ConvertResult r = pdf2img(wd.file("x.epub"), wd.path(), 1, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    QStringList own;
    for (int i = 0; i < r.written; ++i) own << QStringLiteral("%1.png").arg(i);
    EXPECT_EQ(filesIn(wd.file("x")), own);
}

// A page that cannot be drawn in the middle: the message names it, the pages before it
// stay, none after it is made.
TEST(DocConvert, APageFailingMidDocumentIsNamed) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), handPdf({textPage(), textPage(200000, 200000), textPage()})));
    std::vector<int> steps;
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false, [&](int d, int) { steps.push_back(d); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(said(r).startsWith(QStringLiteral("第 2 页无法转换"))) << said(r).toStdString();
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(steps, std::vector<int>{1});
    EXPECT_EQ(filesIn(wd.file("d")), QStringList{"0.png"});
}

// A page of five million nested saves asks the renderer for gigabytes: it fails within
// the budget with a readable reason, and a page that fits renders as before.
TEST(DocConvert, TheRendererStaysWithinItsMemoryBudget) {
    TempWorkDir wd;
    QByteArray nested;
    nested.reserve(10'000'000);
    for (int i = 0; i < 5'000'000; ++i) nested += "q ";
    QByteArray deflated = qCompress(nested, 9).mid(4);  // zlib, as /FlateDecode reads it
    ASSERT_LT(deflated.size(), 100'000);
    HandPage bomb = textPage();
    bomb.content.clear();
    bomb.images.clear();
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), handPdf({textPage()})));
    // The content stream compressed: written by hand after the page's own.
    QByteArray pdf = handPdf({bomb});
    const QByteArray emptyStream = "<< /Length 0 >>\nstream\n\nendstream";
    const qsizetype at = pdf.indexOf(emptyStream);
    ASSERT_GT(at, 0);
    QByteArray withBomb = "<< /Length " + QByteArray::number(deflated.size()) + " /Filter /FlateDecode >>\nstream\n" +
                          deflated + "\nendstream";
    pdf.replace(at, emptyStream.size(), withBomb);  // the cross-reference table is repaired by MuPDF
    ASSERT_TRUE(writeBytes(wd.file("bomb.pdf"), pdf));

    setDocumentMemoryBudget(64 << 20);
    const ConvertResult r = pdf2img(wd.file("bomb.pdf"), wd.path(), 1, false);
    const ConvertResult fits = pdf2img(wd.file("plain.pdf"), wd.path(), 1, false);
    setDocumentMemoryBudget(kDocumentMemoryBudget);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(said(r).contains(QStringLiteral("内存超过上限（64 MB）"))) << said(r).toStdString();
    ASSERT_TRUE(fits.ok) << said(fits).toStdString();
    EXPECT_EQ(pngHeader(wd.file("plain/0.png")).w, 200);
}

// ---- The output folder: held open, locked, and only the program's own pictures removed ----

namespace {

// A folder of the user's own numbered pictures and a photo, none written by the program.
void plantUsersPictures(const TempWorkDir& wd, const QString& folder) {
    for (const char* name : {"0.png", "1.png", "2.png", "3.png", "4.png", "5.png", "10.png", "11.png", "holiday.jpg"})
        ASSERT_TRUE(writeBytes(wd.file(folder + "/" + name), QByteArray("user's ") + name));
}

QStringList numbered(int from, int to) {
    QStringList names;
    for (int i = from; i < to; ++i) names << QStringLiteral("%1.png").arg(i);
    return names;
}

}  // namespace

// A folder the program did not make: same names are replaced, nothing else is removed,
// whatever its name, by full runs, test runs, runs without pages and extractions alike.
// A later run removes only what an earlier one wrote and nobody changed since.
TEST(DocConvert, OnlyPicturesTheProgramWroteAreEverRemoved) {
    TempWorkDir wd;
    plantUsersPictures(wd, "o/doc");
    plantUsersPictures(wd, QStringLiteral("o/doc/") + kImagesFolder);
    ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), textPdf(3)));
    ASSERT_TRUE(writeBytes(wd.file("a/doc.pdf"), handPdf({textPage(), textPage()})));  // no pictures
    const QStringList usersRest = {"10.png", "11.png", "3.png", "4.png", "5.png", "holiday.jpg"};

    ConvertResult r = pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, false);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    for (const char* name : {"3.png", "4.png", "5.png", "10.png", "11.png", "holiday.jpg"})
        EXPECT_EQ(readAll(wd.file(QStringLiteral("o/doc/") + name)), QByteArray("user's ") + name);
    EXPECT_EQ(pngHeader(wd.file("o/doc/2.png")).w, 200) << "a same-name file is replaced";

    // A test run writes 0.png and removes the program's own 1.png and 2.png; the user
    // then edits one of the pages, which is theirs from then on.
    r = pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, true);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    QStringList expected = QStringList{"0.png", kImagesFolder} + usersRest;
    expected.sort();
    EXPECT_EQ(filesIn(wd.file("o/doc")), expected);
    ASSERT_TRUE(pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, false).ok);
    ASSERT_TRUE(writeBytes(wd.file("o/doc/1.png"), "edited by the user"));
    r = pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, true);
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    expected = QStringList{"0.png", "1.png", kImagesFolder} + usersRest;
    expected.sort();
    EXPECT_EQ(filesIn(wd.file("o/doc")), expected);
    EXPECT_EQ(readAll(wd.file("o/doc/1.png")), "edited by the user");

    // An extraction that finds no pictures removes nothing of the user's either.
    r = pdf2image1(wd.file("a/doc.pdf"), wd.file("o"));
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    expected = QStringList{"0.png", "1.png", "2.png"} + usersRest;
    expected.sort();
    EXPECT_EQ(filesIn(r.folder), expected);
}

// The record of written pictures is the only proof: broken, hostile or pointing
// elsewhere, it removes nothing that is not the very file written.
TEST(DocConvert, AForgedOrBrokenRecordRemovesNothing) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), textPdf(1)));
    ASSERT_TRUE(writeBytes(wd.file("o/keep.txt"), "user's"));
    const QByteArray records[] = {
        "",
        "garbage",
        "{\"glimora-pages\":1,\"pictures\":[{\"name\":\"../keep.txt\",\"device\":\"1\",\"inode\":\"1\","
        "\"size\":\"6\",\"mtime\":\"1\"}]}",
        "{\"glimora-pages\":1,\"pictures\":[{\"name\":\"5.png\",\"device\":\"0\",\"inode\":\"0\","
        "\"size\":\"6\",\"mtime\":\"0\"}]}",
    };
    for (const QByteArray& record : records) {
        ASSERT_TRUE(writeBytes(wd.file("o/doc/5.png"), "user's"));
        ASSERT_TRUE(writeBytes(wd.file("o/doc/") + PageRecord::kName, record));
        const ConvertResult r = pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, false);
        ASSERT_TRUE(r.ok) << said(r).toStdString();
        EXPECT_EQ(readAll(wd.file("o/doc/5.png")), "user's") << record.constData();
        EXPECT_EQ(readAll(wd.file("o/keep.txt")), "user's") << record.constData();
    }
}

// The page folder swapped for a link to the user's folder mid-run: the rest of the pages
// and the clean-up go into the folder the run opened, never through the link.
TEST(DocConvert, AFolderSwappedForALinkMidRunIsNeverWrittenThrough) {
    for (const bool extract : {false, true}) {
        SCOPED_TRACE(extract ? "extraction" : "whole pages");
        TempWorkDir wd;
        std::vector<HandPage> pages(6, textPage());
        if (extract) {
            pages.assign(1, imagePage({}));
            for (int i = 0; i < 6; ++i)
                pages[0].images.push_back(imageObject(100, 100, "/DeviceRGB", 8, patternSamples(100, 100, 3)));
        }
        ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), handPdf(pages)));
        const QString folder = extract ? QStringLiteral("o/doc/") + kImagesFolder : QStringLiteral("o/doc");
        // An earlier run's pictures, beyond this run's, for the clean-up to look at.
        ASSERT_TRUE(writeBytes(wd.file("x/doc.pdf"), textPdf(8)));
        if (!extract) ASSERT_TRUE(pdf2img(wd.file("x/doc.pdf"), wd.file("o"), 1, false).ok);
        ASSERT_TRUE(wd.mkpath("users"));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(writeBytes(wd.file(QStringLiteral("users/%1.png").arg(i)), "user's"));

        bool swapped = false;
        const auto swap = [&](int done, int) {
            if (done != 2 || swapped) return;
            swapped = QDir().rename(wd.file(folder), wd.file("moved")) &&
                      QFile::link(wd.file("users"), wd.file(folder));
        };
        const ConvertResult r = extract ? pdf2image1(wd.file("doc.pdf"), wd.file("o"), swap)
                                        : pdf2img(wd.file("doc.pdf"), wd.file("o"), 1, false, swap);
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(r.ok) << said(r).toStdString();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(readAll(wd.file(QStringLiteral("users/%1.png").arg(i))), "user's") << i;
        EXPECT_EQ(filesIn(wd.file("moved")), numbered(0, 6)) << "every page in the folder opened, the old ones gone";
    }
}

// One run at a time per folder: a second run into a folder that another holds is refused
// with a clear message, and writes nothing.
TEST(DocConvert, ASecondRunIntoABusyFolderIsRefused) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("x/doc.pdf"), textPdf(3)));
    ASSERT_TRUE(wd.mkpath(QStringLiteral("o/doc/") + kImagesFolder));
    for (const bool extract : {false, true}) {
        Folder busy = Folder::open(wd.file("o/doc"));
        if (extract) busy = busy.child(kImagesFolder, false);
        ASSERT_TRUE(busy.tryLock());
        const ConvertResult r = extract ? pdf2image1(wd.file("x/doc.pdf"), wd.file("o"))
                                        : pdf2img(wd.file("x/doc.pdf"), wd.file("o"), 1, false);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(said(r).contains(QStringLiteral("另一个转换正在写入此文件夹"))) << said(r).toStdString();
        EXPECT_EQ(r.written, 0);
    }
    EXPECT_EQ(filesIn(wd.file("o/doc")), QStringList{kImagesFolder});
    // Once the other run has ended, the folder is free again.
    EXPECT_TRUE(pdf2img(wd.file("x/doc.pdf"), wd.file("o"), 1, false).ok);
}

// What one document may produce is bounded: pages, bytes and the disk's reserve; the run
// stops there, keeps what it wrote and says so. A flag stops a run between pages.
TEST(DocConvert, ARunStopsAtItsBoundsAndWhenCancelled) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), textPdf(4)));
    const struct {
        const char* what;
        ConvertLimits limits;
        int written;
        const char* says;
    } cases[] = {
        {"pages", {2, qint64(1) << 40, 0}, 2, "超过此文档允许输出的 2 页"},
        {"bytes", {100, 1, 0}, 0, "输出已达此文档的上限"},
        {"disk", {100, qint64(1) << 40, qint64(1) << 62}, 0, "磁盘剩余空间不足"},
    };
    for (const auto& c : cases) {
        ConvertControl control;
        control.limits = c.limits;
        const ConvertResult r = pdf2img(wd.file("doc.pdf"), wd.file(c.what), 1, false, {}, control);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.written, c.written) << c.what;
        EXPECT_TRUE(said(r).contains(QString::fromUtf8(c.says))) << c.what << ": " << said(r).toStdString();
        EXPECT_EQ(filesIn(wd.file(QStringLiteral("%1/doc").arg(c.what))), numbered(0, c.written)) << c.what;
    }
    // A small document's bounds grow with its size.
    EXPECT_EQ(ConvertLimits::forDocument(1300).maxPages, kPagesOfAnyDocument + 1300 / kDocumentBytesPerPage);
    EXPECT_GT(ConvertLimits::forDocument(100 << 20).maxPages, 400'000);

    // At most a few pages are drawn ahead of the writer, so a stop after the first page
    // written ends a long document early.
    ASSERT_TRUE(writeBytes(wd.file("long.pdf"), textPdf(40)));
    DocumentCancel stop;
    ConvertControl control;
    control.cancel = &stop;
    const ConvertResult r = pdf2img(
        wd.file("long.pdf"), wd.file("cancel"), 1, false,
        [&](int done, int) {
            if (done >= 1) stop.cancel();
        },
        control);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::Cancelled));
    EXPECT_GE(r.written, 1);
    EXPECT_LT(r.written, 40);
    EXPECT_EQ(filesIn(wd.file("cancel/long")), numbered(0, r.written));
}

// Encoded on a lane (as the tools window has them), every picture is still written, in
// order: the writer waits for an encoding not yet ended. Small pages encode at once, so
// the writer meets encodings still under way, at the last picture (finish) above all;
// several runs make sure of it.
TEST(DocConvert, PicturesEncodedOnALaneAreAllWrittenInOrder) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), textPdf(5)));
    ASSERT_TRUE(wd.mkpath("test"));
    Background background;
    for (const int width : {1, 3}) {
        Lane encoders(background, "encoders", width);
        ConvertControl control;
        control.encoders = &encoders;
        for (int run = 0; run < 2; ++run) {
            std::vector<int> steps;
            const ConvertResult r = pdf2img(
                wd.file("doc.pdf"), wd.path(), 1, false, [&](int done, int) { steps.push_back(done); }, control);
            ASSERT_TRUE(r.ok) << "width " << width << ": " << said(r).toStdString();
            EXPECT_EQ(r.written, 5);
            EXPECT_EQ(filesIn(r.folder), numbered(0, 5));
            EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
            const ConvertResult first = pdf2img(wd.file("doc.pdf"), wd.file("test"), 1, true, {}, control);
            ASSERT_TRUE(first.ok) << "width " << width << ": " << said(first).toStdString();
            EXPECT_EQ(filesIn(first.folder), QStringList{"0.png"});
        }
        EXPECT_TRUE(encoders.idle());
    }
}

// ---- What the requests of both faces check ------------------------------------------

// A run never makes a save folder that is missing: whole pages, the test page and
// extraction alike refuse it, before the document is opened.
TEST(DocConvert, AMissingSaveFolderIsRefusedNotMade) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("doc.pdf"), textPdf(2)));
    for (const bool testPage : {false, true}) {
        ConvertRequest request;
        request.document = wd.file("doc.pdf");
        request.saveFolder = wd.file("missing");
        request.testPage = testPage;
        const ConvertResult r = request.run();
        EXPECT_FALSE(r.ok) << testPage;
        EXPECT_TRUE(said(r).startsWith(QStringLiteral("保存目录不存在"))) << said(r).toStdString();
        EXPECT_FALSE(QFileInfo::exists(wd.file("missing"))) << testPage;
    }
}

// A later run of the same name that finds nothing to write, an extraction without
// pictures or a document without pages, still clears the earlier run's pictures: the
// folder never shows another document's pictures as this one's.
TEST(DocConvert, ARunWithNothingToWriteClearsTheEarlierRunsPictures) {
    TempWorkDir wd;
    std::vector<HandPage> pictures(1, imagePage({}));
    for (int i = 0; i < 3; ++i)
        pictures[0].images.push_back(imageObject(100, 100, "/DeviceRGB", 8, patternSamples(100, 100, 3)));
    ASSERT_TRUE(writeBytes(wd.file("a/doc.pdf"), handPdf(pictures)));
    ASSERT_TRUE(writeBytes(wd.file("b/doc.pdf"), handPdf({textPage()})));
    ASSERT_TRUE(writeBytes(wd.file("c/doc.pdf"), handPdf({})));

    ConvertResult r = pdf2image1(wd.file("a/doc.pdf"), wd.file("o"));
    ASSERT_TRUE(r.ok && r.written == 3) << said(r).toStdString();
    r = pdf2image1(wd.file("b/doc.pdf"), wd.file("o"));
    ASSERT_TRUE(r.ok) << said(r).toStdString();
    EXPECT_EQ(r.written, 0);
    EXPECT_TRUE(filesIn(r.folder).isEmpty()) << filesIn(r.folder).join(' ').toStdString();

    ASSERT_TRUE(pdf2img(wd.file("a/doc.pdf"), wd.file("o"), 1, false).ok);
    ASSERT_TRUE(QFileInfo::exists(wd.file("o/doc/0.png")));
    const std::optional<int> none = pagesOf(wd.file("c/doc.pdf"));
    if (!none || *none != 0) GTEST_SKIP() << "MuPDF opens no document without pages here";
    r = pdf2img(wd.file("c/doc.pdf"), wd.file("o"), 1, false);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(filesIn(wd.file("o/doc")), QStringList{kImagesFolder});
}

// ---- Memory -------------------------------------------------------------------------

// The peak memory of a conversion of large pages, measured in a child run of this program
// (below): the rendered pages waiting for the PNG encoders stay within their budget
// (kQueuedBytes in docconvert.cpp, 384 MB of pixels) however many encoders there are.

namespace {

const char* const kConvertChildDir = "GLIMORA_CONVERT_CHILD_DIR";

// Runs the child test `test` in `dir`; false when it could not run or failed.
bool runConvertChild(const char* test, const QString& dir) {
    QByteArray exe = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    QByteArray filter = QByteArray("--gtest_filter=DocConvertChild.") + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) env << QByteArray(*e);
    env << QByteArray(kConvertChildDir) + '=' + QFile::encodeName(dir);
    QList<char*> envp;
    for (QByteArray& e : env) envp << e.data();
    envp << nullptr;
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This process's own peak resident memory in bytes (its helpers not counted).
qint64 ownPeakBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Pages of 8000 x 8000 pixels at zoom 2: 192 MB of pixels each, so that the budget holds
// two of them waiting.
constexpr int kChildPages = 8;
constexpr int kChildPagePoints = 4000;
constexpr double kChildZoom = 2;
constexpr qint64 kChildPageBytes = qint64(kChildPagePoints * 2) * (kChildPagePoints * 2) * 3;

// A page that draws fast and encodes slowly, so that drawn pages wait for the encoders:
// one strip of noise (8000 x 64 pixels in pairs of one of eight colours: flat to the
// encoder, which then searches hard for repeats, and no row like another) painted at
// its own size down the whole page. MuPDF decodes the strip once and copies it; the
// encoder compresses every row.
HandPage noiseStripsPage() {
    const int w = kChildPagePoints * 2, h = 64;
    QByteArray samples(qsizetype(w) * h * 3, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (qsizetype at = 0; at < samples.size(); at += 6) {
        const quint32 bits = rng.generate();
        for (int i = 0; i < 6; ++i) samples[at + i] = char(128 + ((bits >> (i % 3)) & 1) * 64);
    }
    HandPage page;
    page.w = page.h = kChildPagePoints;
    page.images.push_back(imageObject(w, h, "/DeviceRGB", 8, samples));
    for (int y = 0; y < kChildPagePoints; y += h / 2)
        page.content += "q " + num(kChildPagePoints) + " 0 0 " + num(h / 2) + " 0 " + num(y) + " cm /Im0 Do Q ";
    return page;
}

}  // namespace

// The child: converts dir/pages.pdf into dir/out and writes "{peak growth in bytes}" or
// the error into dir/outcome.
TEST(DocConvertChild, ConvertsTheDocument) {
    const QString dir = qEnvironmentVariable(kConvertChildDir);
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of DocConvertMemory";
    const qint64 before = ownPeakBytes();
    const ConvertResult r = pdf2img(dir + "/pages.pdf", dir + "/out", kChildZoom, false);
    const QByteArray outcome = r.ok ? QByteArray::number(ownPeakBytes() - before) : said(r).toUtf8();
    ASSERT_TRUE(writeBytes(dir + "/outcome", outcome));
}

// AddressSanitizer (GCC's and clang's way of saying so).
#if defined(__SANITIZE_ADDRESS__)
#define GLIMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMORA_TEST_ASAN 1
#endif
#endif

TEST(DocConvertMemory, PagesWaitingForTheEncodersStayWithinTheirBudget) {
#if defined(GLIMORA_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peak memory says nothing here";
#endif
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("pages.pdf"),
                           handPdf(std::vector<HandPage>(kChildPages, noiseStripsPage()))));
    ASSERT_TRUE(runConvertChild("ConvertsTheDocument", wd.path()));
    bool measured = false;
    const qint64 growth = readAll(wd.file("outcome")).toLongLong(&measured);
    ASSERT_TRUE(measured) << readAll(wd.file("outcome")).toStdString();
    EXPECT_EQ(filesIn(wd.file("out/pages")).size(), kChildPages);
    qint64 png = 0;
    for (const QString& name : filesIn(wd.file("out/pages"))) png = qMax(png, QFileInfo(wd.file("out/pages/" + name)).size());
    // At the peak: the pages waiting (the budget, two of these pages), each of them also
    // filtered by its encoder (as much again) and encoded, the page just drawn, which
    // waits for room, and a little for the rest. Were the waiting pages bounded only by
    // their number (the encoders and two more), two more pages would wait here.
    constexpr qint64 kQueuedBytes = qint64(384) << 20;
    const qint64 bound = 2 * kQueuedBytes + 2 * png + kChildPageBytes + (qint64(48) << 20);
    EXPECT_LT(growth, bound) << "grew " << (growth >> 20) << " MB, bound " << (bound >> 20) << " MB";
    std::printf("the conversion grew %lld MB (bound %lld MB)\n", (long long)(growth >> 20), (long long)(bound >> 20));
}

// Pictures encoded on a lane of several encoders are written in order, every one of them,
// however far ahead of the writer the drawing runs: a picture still being encoded is
// waited for, never taken for a dropped one.
TEST(DocConvert, EncodersOnALaneWriteEveryPicture) {
    TempWorkDir wd;
    constexpr int kPages = 24;
    ASSERT_TRUE(writeBytes(wd.file("pages.pdf"), textPdf(kPages, 400, 300)));
    std::vector<HandPage> pictures(1, imagePage({}));
    for (int i = 0; i < 12; ++i)
        pictures[0].images.push_back(imageObject(120, 120, "/DeviceRGB", 8, noiseSamples(120 * 120 * 3)));
    ASSERT_TRUE(writeBytes(wd.file("pictures.pdf"), handPdf(pictures)));

    Background background;
    for (const int width : {1, 2, 4}) {
        Lane encoders(background, "test encoders", width);
        ConvertControl control;
        control.encoders = &encoders;
        const QString out = wd.file(QStringLiteral("out%1").arg(width));
        const ConvertResult pages = pdf2img(wd.file("pages.pdf"), out, 1, false, {}, control);
        EXPECT_TRUE(pages.ok) << width << ": " << said(pages).toStdString();
        EXPECT_EQ(pages.written, kPages) << width;
        QStringList written = filesIn(out + "/pages");
        std::sort(written.begin(), written.end(), [](const QString& a, const QString& b) { return a.section(QLatin1Char('.'), 0, 0).toInt() < b.section(QLatin1Char('.'), 0, 0).toInt(); });
        EXPECT_EQ(written, numbered(0, kPages)) << width;

        const ConvertResult images = pdf2image1(wd.file("pictures.pdf"), out, {}, control);
        EXPECT_TRUE(images.ok) << width << ": " << said(images).toStdString();
        EXPECT_EQ(images.written, 12) << width;
    }
}
