// Hostile documents against the helper process that runs MuPDF (glimora-docworker): a
// document that crashes it, a page that never finishes, a run stopped from another
// thread, a helper that sends garbage or claims an impossible page. Each ends with a
// Chinese reason; the test process, like the program, goes on.
#include "library/docconvert.h"
#include "library/docworker.h"
#include "library/mupdfbudget.h"
#include "library/mupdfdocument.h"
#include "library/toolrequests.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "support/pdfbuilders.h"
#include "support/testsupport.h"

using namespace glimora;
using namespace glimora::test;

namespace {

// The words the faces show for why a whole-page run stopped.
QString said(const ConvertResult& r) { return convertReasonText(r, false); }
// The words of a document's failure; empty when there is none.
template <typename T>
QString said(const Outcome<T>& o) {
    return o ? QString() : documentFailureText(o.failure());
}

// A chapter of `depth` nested <div>s: MuPDF lays HTML out recursively, one call (and
// some stack) per level.
QByteArray nestedChapter(int depth) {
    QByteArray x = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body>";
    x.reserve(x.size() + qsizetype(depth) * 11 + 100);
    for (int i = 0; i < depth; ++i) x += "<div>";
    x += "deep";
    for (int i = 0; i < depth; ++i) x += "</div>";
    return x + "</body></html>";
}

// One page whose form XObjects are nested `levels` deep, each drawing the next ten
// times, the last filling ten rectangles: 10^levels fills from a file of a few KB.
QByteArray formBombPdf(int levels) {
    HandPage page = textPage();
    page.content = "/Im0 Do";
    const int first = 5;  // catalog, page tree, page, content, then the forms in order
    for (int k = 0; k < levels; ++k) {
        QByteArray content;
        if (k + 1 < levels) {
            for (int i = 0; i < 10; ++i) content += "/X Do ";
        } else {
            for (int i = 0; i < 10; ++i) content += "0 0 1 rg 10 10 40 40 re f ";
        }
        QByteArray form = "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100]";
        if (k + 1 < levels) form += " /Resources << /XObject << /X " + num(first + k + 1) + " 0 R >> >>";
        form += " /Length " + num(content.size()) + " >>\nstream\n" + content + "\nendstream";
        if (k == 0)
            page.images.push_back(form);
        else
            page.extra.push_back(form);
    }
    return handPdf({page});
}

// Time bounds of a test, set back afterwards.
struct TimeLimits {
    TimeLimits(qint64 pageMs, qint64 layoutMs, qint64 graceMs) { setDocumentTimeLimits(pageMs, layoutMs, graceMs); }
    ~TimeLimits() { setDocumentTimeLimits(0, 0, 0); }
};

struct HelperMode {
    explicit HelperMode(docworker::TestMode m) { setDocumentHelperTestMode(int(m)); }
    ~HelperMode() { setDocumentHelperTestMode(0); }
};

const QString kHelperEnded = QStringLiteral("处理文档的进程意外结束");

}  // namespace

// ---- Crashes ------------------------------------------------------------------------

// 200 000 nested <div>s overflow the stack of an ordinary main thread (8 MB) in MuPDF's
// layout: with the helper given no more, the page count and the conversion fail with a
// reason, and this process goes on.
TEST(DocHelper, ADocumentThatCrashesTheHelperIsReported) {
    TempWorkDir wd;
    const QByteArray chapter = nestedChapter(200'000);
    ASSERT_TRUE(writeEpub(wd.file("deep.epub"), chapter));
    ASSERT_TRUE(writeBytes(wd.file("deep.xhtml"), chapter));
    setDocumentHelperStack(8 << 20);
    for (const char* name : {"deep.epub", "deep.xhtml"}) {
        SCOPED_TRACE(name);
        const Outcome<int> pages = pdf_page_num(wd.file(name));
        EXPECT_FALSE(pages.ok());
        EXPECT_TRUE(pages.failure().is(Failure::Kind::Crashed)) << pages.failure().detail.toStdString();
        EXPECT_TRUE(said(pages).contains(kHelperEnded)) << said(pages).toStdString();
        const ConvertResult r = pdf2img(wd.file(name), wd.path(), 1, false);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.written, 0);
        EXPECT_TRUE(r.failure.is(Failure::Kind::Crashed));
        EXPECT_TRUE(said(r).contains(kHelperEnded)) << said(r).toStdString();
    }
    setDocumentHelperStack(0);
    // The next document is served by a fresh helper.
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), textPdf(2)));
    EXPECT_EQ(pdf_page_num(wd.file("plain.pdf")).value(), 2);
}

// Nesting the stack of an ordinary thread could not take (depth 10 000 overflows 8 MB)
// lays out in the helper.
TEST(DocHelper, DeepButBoundedNestingLaysOut) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("deep.xhtml"), nestedChapter(12'000)));
    const Outcome<int> pages = pdf_page_num(wd.file("deep.xhtml"));
    ASSERT_TRUE(pages) << said(pages).toStdString();
    EXPECT_GE(*pages, 1);
}

// ---- Memory -------------------------------------------------------------------------

// MuPDF's allocator counts what it holds against the budget: an allocation that lands
// exactly on the limit is granted, the one that would pass it is refused (null, nothing
// counted, the refusal remembered), and frees and shrinking give the bytes back.
TEST(DocHelperBudget, RefusesTheAllocationThatWouldPassTheLimit) {
    using namespace mupdfbudget;
    constexpr qint64 kLimit = 1000;
    const struct {
        qint64 held;  // allocated first
        size_t asked;
        bool granted;
    } cases[] = {
        {0, 1000, true},
        {0, 1001, false},
        {999, 1, true},
        {999, 2, false},
        {1000, 1, false},
        {400, 600, true},
        {400, 601, false},
        {0, 0, true},
        {1000, 0, true},
        {0, SIZE_MAX, false},
        {500, SIZE_MAX - 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.asked) + " asked");
        Budget b;
        b.limit = kLimit;
        void* first = c.held > 0 ? allocate(&b, size_t(c.held)) : nullptr;
        ASSERT_EQ(first != nullptr, c.held > 0);
        void* p = allocate(&b, c.asked);
        EXPECT_EQ(p != nullptr, c.granted);
        EXPECT_EQ(b.used.load(), c.held + (c.granted ? qint64(c.asked) : 0));
        EXPECT_EQ(b.exhausted.load(), !c.granted);
        if (p) std::memset(p, 0xAB, c.asked);  // the block is as large as asked
        release(&b, p);
        release(&b, first);
        EXPECT_EQ(b.used.load(), 0);
    }
}

TEST(DocHelperBudget, GrowingCountsOnlyTheDifference) {
    using namespace mupdfbudget;
    constexpr qint64 kLimit = 1000;
    const struct {
        qint64 held;  // another block, held throughout
        size_t from, to;
        bool granted;
    } cases[] = {
        {0, 400, 1000, true},
        {0, 400, 1001, false},
        {100, 400, 900, true},
        {100, 400, 901, false},
        {0, 1000, 10, true},   // shrinking always works
        {600, 400, 400, true},  // at the limit, the same size
        {0, 400, SIZE_MAX - 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.from) + " to " + std::to_string(c.to));
        Budget b;
        b.limit = kLimit;
        void* other = c.held > 0 ? allocate(&b, size_t(c.held)) : nullptr;
        auto* p = static_cast<unsigned char*>(allocate(&b, c.from));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, c.from);
        auto* q = static_cast<unsigned char*>(reallocate(&b, p, c.to));
        EXPECT_EQ(q != nullptr, c.granted);
        EXPECT_EQ(b.exhausted.load(), !c.granted);
        // Refused, the block stays as it was and is still counted.
        unsigned char* now = q ? q : p;
        const size_t size = q ? c.to : c.from;
        EXPECT_EQ(b.used.load(), c.held + qint64(size));
        const size_t kept = std::min(c.from, size);
        EXPECT_EQ(std::count(now, now + kept, 0x5A), qint64(kept)) << "the contents are kept";
        EXPECT_EQ(reallocate(&b, now, 0), nullptr) << "growing to nothing frees";
        release(&b, other);
        EXPECT_EQ(b.used.load(), 0);
    }
}

// A page beyond kMaxPagePixels is refused by its size, which the message names, before
// its pixels are taken: one row past the bound, and a page whose pixels (3 TB) no
// machine holds, where taking them first would fail on memory or end the helper. Under
// a small budget, so that taking them through MuPDF first would fail on the budget. A
// page of exactly the bound is drawn.
TEST(DocHelper, AnOversizedPageIsRefusedByItsSizeBeforeItsPixelsAreTaken) {
    TempWorkDir wd;
    ASSERT_EQ(qint64(16384) * 8192, kMaxPagePixels);
    const struct {
        double w, h;  // points: pixels at zoom 1
        bool drawn;
    } cases[] = {
        {16384, 8193, false},
        {1'000'000, 1'000'000, false},
        {16384, 8192, true},
    };
    setDocumentMemoryBudget(64 << 20);
    for (const auto& c : cases) {
        const QString size = QStringLiteral("%1 x %2").arg(qint64(c.w)).arg(qint64(c.h));
        SCOPED_TRACE(size.toStdString());
        const QString name = QStringLiteral("%1x%2.pdf").arg(qint64(c.w)).arg(qint64(c.h));
        ASSERT_TRUE(writeBytes(wd.file(name), handPdf({textPage(c.w, c.h)})));
        const Outcome<std::unique_ptr<MupdfDocument>> opened = MupdfDocument::open(wd.file(name));
        ASSERT_TRUE(opened) << said(opened).toStdString();
        MupdfDocument* doc = opened->get();
        const Outcome<Raster> page = doc->renderPage(0, 1);
        if (c.drawn) {
            ASSERT_TRUE(page) << said(page).toStdString();
            EXPECT_EQ(page->w, 16384);
            EXPECT_EQ(page->h, 8192);
            continue;
        }
        EXPECT_FALSE(page);
        EXPECT_TRUE(page.failure().is(Failure::Kind::TooLarge));
        EXPECT_EQ(said(page), QStringLiteral("页面尺寸 %1 无法转换").arg(size));
        // The next page of the same helper is drawn: the refusal took nothing.
        const Outcome<Raster> again = doc->renderPage(0, 0.001);
        EXPECT_TRUE(again) << said(again).toStdString();
    }
    setDocumentMemoryBudget(kDocumentMemoryBudget);
}

// ---- Time ---------------------------------------------------------------------------

// 10^9 fills would draw for over an hour: the page fails at its bound with its number
// and the reason.
TEST(DocHelper, APageThatNeverFinishesFailsAtItsBound) {
    TempWorkDir wd;
    const QByteArray bomb = formBombPdf(9);
    ASSERT_LT(bomb.size(), 4000);
    ASSERT_TRUE(writeBytes(wd.file("bomb.pdf"), bomb));
    TimeLimits limits(1000, 60'000, 10'000);
    QElapsedTimer t;
    t.start();
    const ConvertResult r = pdf2img(wd.file("bomb.pdf"), wd.path(), 1, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::TimedOut));
    EXPECT_EQ(said(r), QStringLiteral("第 1 页无法转换：页面绘制超过 1 秒，已停止"));
    EXPECT_EQ(r.written, 0);
    EXPECT_LT(t.elapsed(), 10'000) << "aborted by the helper itself, not by the backstop";
}

// A helper that says nothing is killed by the program's backstop, in every step: the
// page count (a layout MuPDF cannot abort) and a page.
TEST(DocHelper, ASilentHelperIsKilledByTheBackstop) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), textPdf(1)));
    HelperMode mode(docworker::TestMode::Silent);
    // Opening has the layout's bound plus the grace: a generous grace lets a helper that is
    // slow to start (a sanitizer build on a busy machine) reach the layout it stays silent in.
    TimeLimits limits(300, 300, 5000);
    const Outcome<int> pages = pdf_page_num(wd.file("d.pdf"));
    EXPECT_TRUE(pages.failure().is(Failure::Kind::TimedOut));
    EXPECT_EQ(said(pages), QStringLiteral("文档排版超过 0.3 秒，已停止"));
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(said(r), QStringLiteral("文档排版超过 0.3 秒，已停止"));
}

// ---- Cancelling ---------------------------------------------------------------------

// Stopped from another thread while the helper draws a page that would take an hour:
// the run ends at once with the reason, not at the page's bound.
TEST(DocHelper, ACancelledRunEndsMidPage) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("bomb.pdf"), formBombPdf(9)));
    ASSERT_TRUE(writeBytes(wd.file("plain.pdf"), textPdf(1)));
    DocumentCancel cancel;
    std::promise<void> opened;
    QElapsedTimer t;
    t.start();
    auto run = std::async(std::launch::async, [&] {
        DocumentCancelScope scope(&cancel);
        // Its page count is done once pdf_page_num returns: the run then draws.
        EXPECT_EQ(pdf_page_num(wd.file("bomb.pdf")).value(), 1);
        opened.set_value();
        return pdf2img(wd.file("bomb.pdf"), wd.path(), 1, false);
    });
    opened.get_future().wait();
    cancel.cancel();
    const ConvertResult r = run.get();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::Cancelled)) << r.failure.detail.toStdString();
    EXPECT_TRUE(said(r) == QStringLiteral("第 1 页无法转换：已取消") || said(r) == kCancelledText)
        << said(r).toStdString();
    EXPECT_LT(t.elapsed(), kPageTimeLimitMs);
    // Later documents under the same token do not start; others do.
    EXPECT_EQ(pdf2img(wd.file("plain.pdf"), wd.path(), 1, false).ok, true);
    DocumentCancelScope scope(&cancel);
    const Outcome<std::unique_ptr<MupdfDocument>> refused = MupdfDocument::open(wd.file("plain.pdf"));
    EXPECT_TRUE(refused.failure().is(Failure::Kind::Cancelled));
    EXPECT_EQ(said(refused), kCancelledText);
}

TEST(DocHelper, CancellingADocumentFailsItsNextCall) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), textPdf(2)));
    const Outcome<std::unique_ptr<MupdfDocument>> opened = MupdfDocument::open(wd.file("d.pdf"));
    ASSERT_TRUE(opened) << said(opened).toStdString();
    MupdfDocument* doc = opened->get();
    ASSERT_TRUE(doc->renderPage(0, 1));
    doc->cancel();
    const Outcome<Raster> page = doc->renderPage(1, 1);
    EXPECT_TRUE(page.failure().is(Failure::Kind::Cancelled));
    EXPECT_EQ(page.failure().index, 1);
    EXPECT_EQ(said(page), kCancelledText);
    const Outcome<int> count = doc->pageCount();
    EXPECT_TRUE(count.failure().is(Failure::Kind::Cancelled));
    EXPECT_EQ(said(count), kCancelledText);
}

// ---- A broken helper ----------------------------------------------------------------

TEST(DocHelper, WhatABrokenHelperSendsIsRefused) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), textPdf(2)));
    const struct {
        docworker::TestMode mode;
        QString error;
    } cases[] = {
        {docworker::TestMode::Garbage, QStringLiteral("第 1 页无法转换：处理文档的进程发来了无效的数据")},
        // 100 000 x 100 000 pixels claimed: refused before 30 GB are taken.
        {docworker::TestMode::Oversized, QStringLiteral("第 1 页无法转换：处理文档的进程发来了无效的数据")},
        {docworker::TestMode::Crash, QStringLiteral("第 1 页无法转换：处理文档的进程意外结束（信号 6），文档可能嵌套过深或已损坏")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        HelperMode mode(c.mode);
        const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.failure.is(Failure::Kind::Crashed));
        EXPECT_EQ(said(r), c.error);
        EXPECT_EQ(r.written, 0);
    }
    EXPECT_TRUE(pdf2img(wd.file("d.pdf"), wd.path(), 1, false).ok);
}

TEST(DocHelper, AMissingHelperIsReported) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"), textPdf(1)));
    const QByteArray was = qgetenv("GLIMORA_DOCWORKER");
    qputenv("GLIMORA_DOCWORKER", QFile::encodeName(wd.file("no-such-helper")));
    const Outcome<int> pages = pdf_page_num(wd.file("d.pdf"));
    qputenv("GLIMORA_DOCWORKER", was);
    EXPECT_FALSE(pages.ok());
    EXPECT_EQ(said(pages), QStringLiteral("无法运行文档转换程序：%1").arg(wd.file("no-such-helper")));
}

// ---- Messages -----------------------------------------------------------------------

// A page drawing a picture MuPDF cannot hold says so, not that its content is unreadable.
TEST(DocHelper, APictureTooLargeToDrawIsNamed) {
    TempWorkDir wd;
    ASSERT_TRUE(writeBytes(wd.file("d.pdf"),
                           handPdf({imagePage({imageObject(2'000'000, 2'000'000, "/DeviceRGB", 8, "xyz")})})));
    const ConvertResult r = pdf2img(wd.file("d.pdf"), wd.path(), 1, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::TooLarge));
    EXPECT_EQ(said(r), QStringLiteral("第 1 页无法转换：页面中的图片过大，无法绘制"));
}
