// Documents (PDF, XPS, EPUB, whatever MuPDF opens) to PNG pictures: whole pages at a
// zoom, or the pictures embedded in a PDF. Widget-free. Each call opens the document,
// uses it and releases it; the calls block and may run on any thread, also at the same
// time (one MuPDF context per call). Pictures are made in order on the calling thread and
// encoded as PNG on worker threads, one per core; progress is called on the calling thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace glimora {

// Text of the information box after a failed whole-page run.
inline const QString kPdfTitle = QStringLiteral("PDF文件提示");
inline const QString kPdfEncrypted = QStringLiteral("文件被加密，不支持转换");
// Subfolder of the extracted pictures.
inline const QString kImagesFolder = QStringLiteral("图片元素");
// Pixmaps MuPDF reports below this size (samples plus its pixmap record) are skipped.
inline constexpr qint64 kMinImageObjectSize = 10000;

// The page count; nothing when MuPDF cannot open the file as a document (error says why).
std::optional<int> pdf_page_num(const QString& document, QString* error = nullptr);

// The file name without its last extension: "annual.report" for ".../annual.report.pdf".
QString documentStem(const QString& document);

// "{s_path}/{stem}/" and "{s_path}/{stem}/图片元素/", native separators, trailing separator.
QString pagesFolder(const QString& s_path, const QString& stem);
QString imagesFolder(const QString& s_path, const QString& stem);

struct ConvertResult {
    bool ok = false;
    int written = 0;   // pictures written (and kept) by this run
    QString folder;    // the output folder, as pagesFolder / imagesFolder give it
    QString error;     // readable reason when !ok, naming the page or object
    bool needsPassword = false;  // the document is encrypted
};

// progress(done, maximum) after each written picture.
using ConvertProgress = std::function<void(int done, int maximum)>;

// Whole pages: page i → "{i}.png" in pagesFolder, 8-bit RGB on white, zoom 1 = 72 dpi,
// size as MuPDF rounds the transformed page rectangle. testPage: the first page only.
// Stops at the first page that fails; pages written before stay. Files are replaced
// whole or not at all. zoom is 1, 2 or 0.5.
ConvertResult pdf2img(const QString& document, const QString& s_path, double zoom, bool testPage,
                      const ConvertProgress& progress = {});

// Embedded pictures: every object whose PDF source text matches "/Subtype(?= */Image)",
// decoded, skipped below kMinImageObjectSize, converted to RGB when it is not grey or
// RGB, written as "{count}.png" in imagesFolder (created first, also when nothing is
// written). Non-PDF documents have no object table: nothing is written, ok is true.
// A failure stops at that object; what was written stays. progress(count, pageCount).
ConvertResult pdf2image1(const QString& document, const QString& s_path,
                         const ConvertProgress& progress = {});

}  // namespace glimora
