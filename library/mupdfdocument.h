// One document opened with MuPDF, behind values: its pages drawn to pixels, its embedded
// pictures decoded. The file is opened once (a FIFO or folder in its place is refused on
// the open descriptor) and MuPDF's every allocation for it counts against a memory
// budget, so that a hostile document fails within it instead of taking the machine.
// MuPDF's messages stay here (logged); callers get Chinese reasons. One thread at a time
// per document; documents on different threads share nothing.
#pragma once

#include "library/pngwriter.h"

#include <QString>

#include <memory>
#include <optional>

namespace glimora {

// Bytes MuPDF may hold for one document at once: its objects, fonts, layout and the
// drawing of one page (the page's pixels are counted apart, by kMaxPagePixels).
inline constexpr qint64 kDocumentMemoryBudget = qint64(1) << 30;
// Pages and pictures beyond this many pixels are refused before their memory is taken
// (a 4-component picture of this size needs 512 MB). An A0 poster at 144 dpi is 16 Mpx.
inline constexpr qint64 kMaxPagePixels = qint64(1) << 27;

// Tests only: the budget of documents opened from now on.
void setDocumentMemoryBudget(qint64 bytes);

// Decoded pixels, tightly packed rows of n 8-bit samples.
struct Raster {
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uchar[]> data;
    PngPixels pixels() const { return {w, h, n, data.get(), qsizetype(w) * n}; }
    qint64 bytes() const { return qint64(w) * h * n; }
};

class MupdfDocument {
public:
    // Nothing (with the reason) when the file is missing, no regular file, or not a
    // document MuPDF opens.
    static std::unique_ptr<MupdfDocument> open(const QString& path, QString* error);
    ~MupdfDocument();
    MupdfDocument(const MupdfDocument&) = delete;
    MupdfDocument& operator=(const MupdfDocument&) = delete;

    // Encrypted so that it cannot be read without a password.
    bool needsPassword();
    // Laying out a reflowable document (EPUB) happens here.
    std::optional<int> pageCount(QString* error);
    // Page `index` as 8-bit RGB on white at the zoom, sized as MuPDF sizes a page pixmap.
    std::optional<Raster> renderPage(int index, double zoom, QString* error);

    // Only PDF has an object table; 0 for other documents.
    int objectCount();
    // Object `num` when it is an image (its PDF text holds "/Subtype" then "/Image"),
    // decoded to grey, grey + alpha, RGB or RGBA; `small` when MuPDF's pixmap size falls
    // below minimumSize (then no pixels). Nothing and no error: not an image.
    struct Picture {
        bool small = false;
        Raster raster;
    };
    std::optional<Picture> imageObject(int num, qint64 minimumSize, QString* error);

private:
    struct Impl;
    explicit MupdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace glimora
