// One document opened with MuPDF, behind values: its pages drawn to pixels, its embedded
// pictures decoded. MuPDF runs in a helper process of the document's own
// (glimora-docworker, library/docworker.h) under limits of memory, stack and time, so
// that a crash, an overflow or a hang in a hostile document ends that helper with a
// failure and never the program. The file is opened once, here (a FIFO or folder
// in its place is refused on the open descriptor), and the helper inherits that
// descriptor. MuPDF's every allocation counts against a memory budget. MuPDF's messages
// are logged; callers get failures (base/failure.h) whose words the faces make
// (library/toolrequests.h, documentFailureText). One thread at a time per document (cancel()
// excepted); documents on different threads share nothing.
#pragma once

#include "base/failure.h"
#include "library/pngwriter.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glimora {

// Bytes MuPDF may hold for one document at once: its objects, fonts, layout and the
// drawing of one page (the page's pixels are counted apart, by kMaxPagePixels).
inline constexpr qint64 kDocumentMemoryBudget = qint64(1) << 30;
// Pages and pictures beyond this many pixels are refused before their memory is taken
// (a 4-component picture of this size needs 512 MB). An A0 poster at 144 dpi is 16 Mpx.
inline constexpr qint64 kMaxPagePixels = qint64(1) << 27;

// How long one page may take to draw. A scanned A0 map at 144 dpi (a 16-megapixel JPEG
// decoded and scaled) draws in about 2 s here, and under AddressSanitizer about 3 times
// slower; a page of 10^7 nested form fills takes 45 s and one of 10^9 would take over an
// hour. 30 s leaves a real page ten times its time and stops the hostile one early.
inline constexpr qint64 kPageTimeLimitMs = 30'000;
// How long opening a document, laying it out to count its pages (an EPUB) or decoding
// one embedded picture may take: a long novel lays out in a few seconds.
inline constexpr qint64 kLayoutTimeLimitMs = 60'000;
// The program's own backstop beyond the helper's page bound: a helper that says nothing
// for this long after its bound (stuck inside one long step MuPDF does not check) is
// killed.
inline constexpr qint64 kHelperGraceMs = 10'000;
// The helper's stack: MuPDF lays out HTML (EPUB) recursively, about 1 KB per nesting
// level; 8 MB overflows at depth 10 000. Layout time grows faster than depth, so that a
// document deep enough to overflow 256 MB meets the layout time bound first or crashes
// the helper: either ends with a clear message.
inline constexpr qint64 kHelperStackBytes = qint64(256) << 20;

// What failed in a document, as the first words of a failure's detail: failures of one
// kind that users are told apart start with one of these, then ": " and what is known
// (the figures the words name come first, then MuPDF's or the system's own words).
namespace docfail {
inline constexpr char kNotRegular[] = "not a regular file";
inline constexpr char kNoContext[] = "MuPDF could not start";
inline constexpr char kOpen[] = "cannot open the document";
inline constexpr char kCount[] = "cannot count the pages";
inline constexpr char kBudget[] = "memory budget exhausted";          // MB
inline constexpr char kPageContent[] = "cannot draw the page";
inline constexpr char kPageSize[] = "page size";                      // w x h
inline constexpr char kPictureInPage[] = "picture in the page too large";
inline constexpr char kColour[] = "cannot convert to RGB";
inline constexpr char kComponents[] = "pixel format";                 // components
inline constexpr char kPictureSize[] = "picture size";                // w x h
inline constexpr char kPictureDecode[] = "cannot decode the picture";
inline constexpr char kNoHelper[] = "helper not found";
inline constexpr char kHelperStart[] = "cannot start the helper";
inline constexpr char kHelperRun[] = "cannot run the helper";
inline constexpr char kHelperExit[] = "helper exited";                // status
inline constexpr char kHelperSignal[] = "helper killed";              // signal
inline constexpr char kHelperUnknown[] = "helper ended";
inline constexpr char kHelperData[] = "invalid data from the helper";
inline constexpr char kOpenTime[] = "opening took too long";          // seconds
inline constexpr char kLayoutTime[] = "layout took too long";         // seconds
inline constexpr char kPageTime[] = "drawing took too long";          // seconds
inline constexpr char kPictureTime[] = "decoding took too long";      // seconds
inline constexpr char kReadTime[] = "reading took too long";
inline constexpr char kMemory[] = "out of memory";
inline constexpr char kStopped[] = "stopped";
}  // namespace docfail

// A document's failure: `what` (docfail) and, after ": ", `more`.
inline Failure docFailure(Failure::Kind kind, const char* what, const QString& more = {}, QString subject = {},
                          int index = -1) {
    QString detail = QLatin1String(what);
    if (!more.isEmpty()) detail += QStringLiteral(": ") + more;
    return Failure(kind, detail, std::move(subject), index);
}
// Whether `f`'s detail starts with `what`.
inline bool isDocFailure(const Failure& f, const char* what) {
    const QLatin1String w(what);
    return f.detail.startsWith(w) && (f.detail.size() == w.size() || f.detail.at(w.size()) == QLatin1Char(':'));
}
// Seconds as the words give them: "30", "0.3".
QString secondsText(qint64 ms);
// The failure of a page whose drawing took longer than `ms`.
Failure pageTimeFailure(qint64 ms, int page = -1);

// Tests only: the budget of documents opened from now on.
void setDocumentMemoryBudget(qint64 bytes);
// Tests only: the time bounds of documents opened from now on (0: the default).
void setDocumentTimeLimits(qint64 pageMs, qint64 layoutMs, qint64 graceMs);
// Tests only: the helper's stack of documents opened from now on (0: kHelperStackBytes).
void setDocumentHelperStack(qint64 bytes);
// Tests only: the helper misbehaves as told (library/docworker.h, TestMode), 0 not.
void setDocumentHelperTestMode(int mode);
// The helper program: $GLIMORA_DOCWORKER when set (tests, benchmarks), else
// glimora-docworker beside the running program (a build tree, the portable run), else in
// the private folder of an installation (bin/../libexec/glimora). Empty when none is found.
QString documentHelperPath();

class MupdfDocument;

// Stops the documents opened on a thread while it is current there (DocumentCancelScope):
// cancel() from any thread kills their helpers at once, and their calls fail as
// Cancelled; documents opened under it afterwards fail to open.
class DocumentCancel {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

private:
    friend class MupdfDocument;
    bool add(MupdfDocument* doc);
    void remove(MupdfDocument* doc);
    std::mutex mutex_;
    std::vector<MupdfDocument*> open_;
    std::atomic<bool> cancelled_{false};
};

// Makes `cancel` current on this thread for its lifetime.
class DocumentCancelScope {
public:
    explicit DocumentCancelScope(DocumentCancel* cancel);
    ~DocumentCancelScope();
    DocumentCancelScope(const DocumentCancelScope&) = delete;
    DocumentCancelScope& operator=(const DocumentCancelScope&) = delete;

private:
    DocumentCancel* previous_;
};

// Decoded pixels, tightly packed rows of n 8-bit samples.
struct Raster {
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uchar[]> data;
    PngPixels pixels() const { return {w, h, n, data.get(), qsizetype(w) * n}; }
    qint64 bytes() const { return qint64(w) * h * n; }
};

class MupdfDocument {
public:
    // A failure when the file is missing, no regular file, or not a document MuPDF opens.
    static Outcome<std::unique_ptr<MupdfDocument>> open(const QString& path);
    ~MupdfDocument();
    MupdfDocument(const MupdfDocument&) = delete;
    MupdfDocument& operator=(const MupdfDocument&) = delete;

    // Encrypted so that it cannot be read without a password.
    bool needsPassword();
    // Laying out a reflowable document (EPUB) happens here.
    Outcome<int> pageCount();
    // Page `index` as 8-bit RGB on white at the zoom, sized as MuPDF sizes a page pixmap.
    // A failure names the page in its index.
    Outcome<Raster> renderPage(int index, double zoom);

    // Only PDF has an object table; 0 for other documents.
    int objectCount();
    // Object `num` when it is an image (its PDF text holds "/Subtype" then "/Image"),
    // decoded to grey, grey + alpha, RGB or RGBA; `small` when MuPDF's pixmap size falls
    // below minimumSize (then no pixels). Nothing and no failure: not an image. A failure
    // names the object in its index.
    struct Picture {
        bool small = false;
        Raster raster;
    };
    Outcome<std::optional<Picture>> imageObject(int num, qint64 minimumSize);

    // Any thread: kills the helper at once; the call under way and every later one fail
    // as Cancelled.
    void cancel();

private:
    struct Impl;
    explicit MupdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace glimora
