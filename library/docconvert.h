// Documents (PDF, XPS, EPUB, whatever MuPDF opens) to PNG pictures: whole pages at a
// zoom, or the pictures embedded in a PDF. Widget-free. Each call opens the document
// (library/mupdfdocument.h), uses it and releases it; the calls block and may run on any
// thread, also at the same time. Pictures are made in order on the calling thread and
// encoded as PNG on the caller's encoding lane; progress is called on the calling thread.
// The output folder is opened once, never through a link, and locked for the run: a
// second run into the same folder at the same time is refused. After a run the pictures
// an earlier conversion wrote there beyond this run's are removed, but only those the
// folder's record (library/pagerecord.h) shows the program wrote and nobody changed since;
// nothing else in the folder is ever removed.
#pragma once

#include <QString>

#include "base/background.h"
#include "library/mupdfdocument.h"

#include <atomic>
#include <functional>
#include <optional>

namespace glimora {

// Subfolder of the extracted pictures.
inline const QString kImagesFolder = QStringLiteral("图片元素");
// Pixmaps MuPDF reports below this size (samples plus its pixmap record) are skipped.
inline constexpr qint64 kMinImageObjectSize = 10000;
// The folder of a document whose name leaves no usable stem ("..pdf", "...pdf").
inline const QString kUnnamedStem = QStringLiteral("未命名文档");

// The zoom choices of "转换效果" in the order of its buttons: "原始大小", "放大一倍",
// "缩小1/2". A run takes no other zoom.
inline constexpr double kConvertZooms[] = {1.0, 2.0, 0.5};
inline bool isConvertZoom(double zoom) {
    for (double z : kConvertZooms)
        if (zoom == z) return true;
    return false;
}
// The zoom of choice `index` (the button's id); any other index gives the last one.
inline double zoomOfChoice(int index) { return index == 0 ? kConvertZooms[0] : index == 1 ? kConvertZooms[1] : kConvertZooms[2]; }

// What failed in a run, as the first words of its failure's detail (as docfail in
// mupdfdocument.h, which names the document's own failures; a run's failure at a page or
// picture is the document's, its index naming the page or object).
namespace convfail {
inline constexpr char kRequest[] = "request";            // the request's problem, as the words gave it
inline constexpr char kUnexpected[] = "unexpected exception";
inline constexpr char kZoom[] = "invalid zoom";          // the zoom
inline constexpr char kSaveFolder[] = "cannot open the save folder";  // errno
inline constexpr char kFolderLink[] = "output folder is a link";
inline constexpr char kFolderTaken[] = "output folder name taken";
inline constexpr char kFolderMake[] = "cannot make the output folder";  // errno
inline constexpr char kFolderBusy[] = "output folder locked by another run";
inline constexpr char kOutputBound[] = "output bound reached";   // bound MB, written MB
inline constexpr char kDiskReserve[] = "disk reserve reached";   // free MB, written MB
// A picture not written (subject: its file, index: its page or object): then the cause,
// a system error (kWriteFile, errno), the encoder's (pngfail), kMemory or kDropped.
inline constexpr char kWrite[] = "picture not written";
inline constexpr char kWriteFile[] = "cannot write the file";   // errno
inline constexpr char kDropped[] = "encoding dropped";
inline constexpr char kRunStopped[] = "run stopped";
inline constexpr char kPageBound[] = "page bound reached";     // pages, bound
inline constexpr char kPictureBound[] = "picture bound reached";  // bound
inline constexpr char kInterrupted[] = "run interrupted, out of memory";
}  // namespace convfail

// The page count; a failure when MuPDF cannot open the file as a document, or when it
// needs a password (Encrypted).
Outcome<int> pdf_page_num(const QString& document);

// The file name without its last extension: "annual.report" for ".../annual.report.pdf";
// kUnnamedStem where that would be empty, "." or "..".
QString documentStem(const QString& document);

// "{s_path}/{stem}/" and "{s_path}/{stem}/图片元素/", native separators, trailing separator.
QString pagesFolder(const QString& s_path, const QString& stem);
QString imagesFolder(const QString& s_path, const QString& stem);

// What one run may produce, so that a small hostile document (an EPUB laid out as a page
// per word, a PDF of a million empty pages) cannot fill a disk or run for hours: pages and
// bytes grow with the document's size, and the disk always keeps a reserve. A run that
// reaches a bound stops there; what it wrote stays and the message says so.
inline constexpr qint64 kPagesOfAnyDocument = 2000;       // pages (or pictures) any document may give
inline constexpr qint64 kDocumentBytesPerPage = 256;      // and one more per this many bytes of it
inline constexpr qint64 kOutputOfAnyDocument = qint64(2) << 30;  // bytes any document may write
inline constexpr qint64 kOutputPerDocumentByte = 256;     // and this many more per byte of it
inline constexpr qint64 kDiskReserve = qint64(64) << 20;  // free bytes never written into
struct ConvertLimits {
    qint64 maxPages = kPagesOfAnyDocument;
    qint64 maxBytes = kOutputOfAnyDocument;
    qint64 diskReserve = kDiskReserve;
    static ConvertLimits forDocument(qint64 documentBytes);
};

// How a run is steered from outside: a stop (cancel() from any thread ends the page under
// way at once, killing the document's helper process), and limits other than those of
// the document's size (tests).
struct ConvertControl {
    DocumentCancel* cancel = nullptr;
    // The lane the pictures are encoded on, side by side as far as its width allows;
    // none: one after another on the calling thread.
    Lane* encoders = nullptr;
    std::optional<ConvertLimits> limits;
};

struct ConvertResult {
    bool ok = false;
    int written = 0;   // pictures written (and kept) by this run
    QString folder;    // the output folder, as pagesFolder / imagesFolder give it
    // Why a run stopped when !ok (convertFailureText words it): Encrypted for a document
    // that needs a password, Cancelled when stopped by ConvertControl::cancel.
    Failure failure;
    // A remark on a run that did its work (kNoImagesOutsidePdf: no PDF to extract from).
    QString note;
};

// progress(done, maximum) after each written picture.
using ConvertProgress = std::function<void(int done, int maximum)>;

// Whole pages: page i → "{i}.png" in pagesFolder, 8-bit RGB on white, zoom 1 = 72 dpi,
// size as MuPDF rounds the transformed page rectangle. testPage: the first page only.
// Stops at the first page that fails; pages written before stay. Files are replaced
// whole or not at all. zoom is one of kConvertZooms.
ConvertResult pdf2img(const QString& document, const QString& s_path, double zoom, bool testPage,
                      const ConvertProgress& progress = {}, const ConvertControl& control = {});

// Embedded pictures: every object whose PDF source text matches "/Subtype(?= */Image)",
// decoded, skipped below kMinImageObjectSize, converted to RGB when it is not grey or
// RGB, written as "{count}.png" in imagesFolder (created first, also when nothing is
// written). Non-PDF documents have no object table: nothing is written, ok is true.
// A failure stops at that object; what was written stays. progress(count, pageCount).
ConvertResult pdf2image1(const QString& document, const QString& s_path,
                         const ConvertProgress& progress = {}, const ConvertControl& control = {});

}  // namespace glimora
