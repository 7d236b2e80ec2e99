// Document conversion benchmark driver: makes a manual-like PDF (text and vector figures
// on letter-size pages), converts it as the tools window does, and compares PNG encoder
// settings on its rendered pages. Run by bench/run-convert.sh.
#include <mupdf/fitz.h>
#include <png.h>
#include <zlib.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "library/docconvert.h"

using namespace glimora;

namespace {

// Returns 2, which differs from the 1 that make, convert and encoders return when their work
// fails.
int usage() {
    std::fprintf(stderr,
                 "usage: glimora_bench_convert make FILE PAGES\n"
                 "       glimora_bench_convert convert FILE SAVEDIR ZOOM\n"
                 "       glimora_bench_convert encoders FILE PAGES\n");
    return 2;
}

// ---- A manual-like document ---------------------------------------------------------

struct Random {
    // Seed and running state; a given seed always yields the same sequence, so documents and test
    // pixmaps come out the same on every run.
    quint32 state;
    quint32 next() {
        // Linear congruential step; quint32 arithmetic wraps, so this is taken modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which cycle with short periods in a power-of-two-modulus
        // generator; the result fits in 24 bits.
        return state >> 8;
    }
    // n must be positive. For example, below(13) gives 0 to 12, which the grain loop shifts to -6
    // to 6.
    int below(int n) { return int(next() % quint32(n)); }
};

// Vocabulary words contain no parentheses or backslashes, so the line can sit inside a PDF string
// literal without escaping.
QByteArray words(Random& rnd, int chars) {
    static const char* const vocabulary[] = {
        "the",    "picture", "folder", "of",      "a",        "viewer",  "page",    "thumbnail", "column", "and",
        "to",     "is",      "with",   "screen",  "settings", "colour",  "display", "number",    "file",   "in",
        "wall",   "for",     "each",   "opens",   "closes",   "button",  "when",    "which",     "every",  "size",
        "pixels", "order",   "scroll", "convert", "document", "merging", "list",    "window",    "cache",  "render"};
    QByteArray line;
    // Adds whole words until the length reaches chars, so a line can overshoot by up to one word.
    while (line.size() < chars) {
        if (!line.isEmpty()) line += ' ';
        line += vocabulary[rnd.below(int(std::size(vocabulary)))];
    }
    return line;
}

// One page: a running head, a heading, two columns of justified-looking text; every
// third page a figure (filled shapes, curves, a table grid) in place of some text.
QByteArray pageContent(int index, Random& rnd) {
    QByteArray c;
    // Coordinates are PDF points from the bottom-left of a 612 x 792 page; F2 is Helvetica (object
    // 4 in make).
    c += "BT /F2 8 Tf 72 760 Td (Glimora manual - page " + QByteArray::number(index + 1) + ") Tj ET\n";
    // A grey 0.5 pt rule from x 72 to 540, leaving 72 pt margins on both sides.
    c += "0.6 G 0.5 w 72 752 m 540 752 l S\n";
    // Four subsections per section: index 5 gives heading "2.2".
    c += "BT /F1 16 Tf 72 724 Td (" + QByteArray::number(index / 4 + 1) + "." + QByteArray::number(index % 4 + 1) +
         " " + words(rnd, 30) + ") Tj ET\n";
    // Figures fall on indexes 1, 4, 7 and so on, which are the 2nd, 5th and 8th pages.
    const bool figure = index % 3 == 1;
    for (int col = 0; col < 2; ++col) {
        // Columns start 244 pt apart.
        const int x = col == 0 ? 72 : 316;
        int top = 700;
        int lines = 52;
        // The figure box covers y 450 to 700, so text starts below it. With 11.5 pt leading, 28
        // lines end at about 108, and a full column of 52 lines runs from 700 down to about 102.
        if (figure) {
            top = 430;
            lines = 28;
        }
        // TL sets the leading used by the ' operator. Since ' moves to the next line before
        // showing text, the first line is set at top - 11.5.
        c += "BT /F3 9.5 Tf 11.5 TL " + QByteArray::number(x) + " " + QByteArray::number(top) + " Td\n";
        // The length of 44 to 49 characters is drawn before the words are picked, so the order of
        // generator calls fixes the text.
        for (int l = 0; l < lines; ++l) c += "(" + words(rnd, 44 + rnd.below(6)) + ") '\n";
        c += "ET\n";
    }
    if (figure) {
        // Each figure element is wrapped in q/Q so that its colours and line width do not carry
        // over into later text.
        c += "q 0.92 0.95 1 rg 72 450 468 250 re f Q\n";
        c += "q 0.2 0.4 0.8 rg 100 480 120 90 re f 0.9 0.5 0.1 rg 250 480 120 140 re f 0.2 0.7 0.3 rg 400 480 "
             "110 60 re f Q\n";
        c += "q 0.8 0 0 RG 2 w 90 600 m 200 690 300 520 520 660 c S Q\n";
        c += "q 0 G 0.3 w\n";
        // Nine ticks, at x = 90, 140, ... 490.
        for (int i = 0; i <= 8; ++i)
            c += QByteArray::number(90 + i * 50) + " 455 m " + QByteArray::number(90 + i * 50) + " 475 l S\n";
        c += "Q\n";
        c += "q 0.1 0.1 0.1 rg 420 640 m 460 690 l 500 640 l h f Q\n";
        // Figure numbers follow the figure pages: index 1 is Figure 1 and index 4 is Figure 2.
        c += "BT /F2 8 Tf 72 438 Td (Figure " + QByteArray::number(index / 3 + 1) + ": " + words(rnd, 50) + ") Tj ET\n";
    }
    return c;
}

QByteArray deflate(const QByteArray& data) {
    // compressBound gives the worst-case output size; compress2 then overwrites size with the real
    // length, which truncate keeps.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    // Level 6 is zlib's default trade-off.
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.truncate(qsizetype(size));
    return out;
}

// A PDF written directly: catalog, page tree, shared fonts (Helvetica, Helvetica-Bold,
// Times-Roman), then each page and its compressed content, and the cross-reference table.
int make(const QString& path, int pages) {
    // objs[i] becomes PDF object i + 1, so the order of push_back calls fixes every "N 0 R"
    // reference.
    std::vector<QByteArray> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Placeholder for the page tree (object 2), filled in below once the Kids list is known.
    objs.push_back({});
    // Objects 3, 4 and 5 are the fonts the page resources call F1, F2 and F3.
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    Random rnd{20240601};
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        // Each page takes two objects: with five shared objects the first page is 6 and its
        // content stream is 7, the second page is 8 and 9.
        const int pageNum = int(objs.size()) + 1;
        kids += QByteArray::number(pageNum) + " 0 R ";
        objs.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 "
            "4 0 R /F3 5 0 R >> >> /Contents " +
            QByteArray::number(pageNum + 1) + " 0 R >>");
        // /Length must be the compressed byte count, because the stream bytes are the deflated
        // content.
        const QByteArray z = deflate(pageContent(i, rnd));
        objs.push_back("<< /Filter /FlateDecode /Length " + QByteArray::number(z.size()) + " >>\nstream\n" + z +
                       "\nendstream");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    // Byte offsets from the start of the file, taken just before each "N 0 obj" line, as the xref
    // table needs.
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // One subsection starting at object 0. Entry 0 is the head of the free list, with generation
    // 65535.
    out += "xref\n0 " + QByteArray::number(qsizetype(objs.size() + 1)) + "\n0000000000 65535 f \n";
    // Every entry is exactly 20 bytes: a 10-digit offset, a space, the generation, a space, n, a
    // space and a newline.
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // /Size is the highest object number plus one; startxref holds the byte offset of the "xref"
    // keyword.
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objs.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

// ---- Conversion ---------------------------------------------------------------------

int convert(const QString& file, const QString& saveDir, double zoom) {
    QElapsedTimer t;
    t.start();
    // Timing covers the whole pdf2img call, rendering and saving included.
    const ConvertResult r = pdf2img(file, saveDir, zoom, false);
    if (!r.ok) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(r.failure.detail));
        return 1;
    }
    std::printf("converted %d pages in %lld ms\n", r.written, t.elapsed());
    return 0;
}

// ---- PNG settings -------------------------------------------------------------------

struct Setting {
    // Label printed in the results table.
    const char* name;
    int filter;  // libpng filter mask; 0 with mupdf = true
    // zlib compression level, 0 to 9; ignored when mupdf is set.
    int level;
    // zlib strategy constant such as Z_RLE; ignored when mupdf is set.
    int strategy;
    bool mupdf;  // MuPDF's own writer, as mutool draw uses it
};

// libpng write callback: the io pointer is the QByteArray set in encodeLibpng, so output stays in
// memory and only its size is measured.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}
// Nothing is buffered outside the QByteArray, so there is nothing to flush.
void flushPng(png_structp) {}

// Returns the PNG size in bytes, or -1 when libpng reports an error.
qsizetype encodeLibpng(const fz_pixmap* pix, const Setting& s) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's error handler longjmps back here, and the write structures are freed on that path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_set_write_fn(png, &out, appendPng, flushPng);
    // 8-bit RGB with no alpha matches the pixmaps here, which all have three samples per pixel.
    png_set_IHDR(png, info, png_uint_32(pix->w), png_uint_32(pix->h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filter);
    png_set_compression_level(png, s.level);
    png_set_compression_strategy(png, s.strategy);
    png_write_info(png, info);
    // Rows are addressed by stride, which may exceed w * 3.
    for (int y = 0; y < pix->h; ++y) png_write_row(png, pix->samples + pix->stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Renders the first pages once, then encodes all of them with each setting on one thread.
int encoders(const QString& file, int pages) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    std::vector<fz_pixmap*> pixmaps;
    fz_document* doc = nullptr;
    fz_try(ctx) {
        doc = fz_open_document(ctx, QFile::encodeName(file).constData());
        // Renders no more pages than the document has.
        const int n = std::min(pages, fz_count_pages(ctx, doc));
        for (int i = 0; i < n; ++i) {
            // The identity matrix renders at 72 dpi, so a letter page becomes 612 x 792 pixels;
            // alpha 0 gives plain RGB.
            pixmaps.push_back(fz_new_pixmap_from_page_number(ctx, doc, i, fz_identity, fz_device_rgb(ctx), 0));
        }
    }
    fz_catch(ctx) {
        std::fprintf(stderr, "cannot render: %s\n", fz_caught_message(ctx));
        return 1;
    }
    const Setting settings[] = {
        {"MuPDF writer (mutool draw)", 0, 0, 0, true},
        {"sub, zlib 6", PNG_FILTER_SUB, 6, Z_DEFAULT_STRATEGY, false},
        {"sub, zlib 1", PNG_FILTER_SUB, 1, Z_DEFAULT_STRATEGY, false},
        {"sub, zlib 3", PNG_FILTER_SUB, 3, Z_DEFAULT_STRATEGY, false},
        {"up, zlib 1", PNG_FILTER_UP, 1, Z_DEFAULT_STRATEGY, false},
        {"up, zlib 3", PNG_FILTER_UP, 3, Z_DEFAULT_STRATEGY, false},
        {"paeth, zlib 3", PNG_FILTER_PAETH, 3, Z_DEFAULT_STRATEGY, false},
        {"none, zlib 1", PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY, false},
        {"none, zlib 2", PNG_FILTER_NONE, 2, Z_DEFAULT_STRATEGY, false},
        {"none, zlib 3", PNG_FILTER_NONE, 3, Z_DEFAULT_STRATEGY, false},
        {"none, zlib 4", PNG_FILTER_NONE, 4, Z_DEFAULT_STRATEGY, false},
        {"none, zlib 6", PNG_FILTER_NONE, 6, Z_DEFAULT_STRATEGY, false},
        {"adaptive, zlib 1", PNG_ALL_FILTERS, 1, Z_DEFAULT_STRATEGY, false},
        {"adaptive, zlib 3", PNG_ALL_FILTERS, 3, Z_DEFAULT_STRATEGY, false},
        {"adaptive, zlib 6", PNG_ALL_FILTERS, 6, Z_DEFAULT_STRATEGY, false},
        {"sub, RLE", PNG_FILTER_SUB, 1, Z_RLE, false},
        {"sub, Huffman only", PNG_FILTER_SUB, 1, Z_HUFFMAN_ONLY, false},
    };
    // Photo-like pages, as in scanned documents: smooth colour fields with fine grain.
    std::vector<fz_pixmap*> photos;
    Random rnd{7};
    for (int i = 0; i < 8; ++i) {
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 612, 792, nullptr, 0);
        for (int y = 0; y < pix->h; ++y) {
            unsigned char* p = pix->samples + pix->stride * y;
            for (int x = 0; x < pix->w; ++x) {
                const int grain = rnd.below(13) - 6;
                // For example, at x = 0 red is 40 + i * 8 plus grain; clamping keeps every sample
                // in 0 to 255.
                p[3 * x] = (unsigned char)std::clamp(40 + x * 160 / pix->w + i * 8 + grain, 0, 255);
                p[3 * x + 1] = (unsigned char)std::clamp(60 + y * 150 / pix->h + grain, 0, 255);
                p[3 * x + 2] = (unsigned char)std::clamp(90 + (x + y) * 60 / (pix->w + pix->h) + grain, 0, 255);
            }
        }
        photos.push_back(pix);
    }
    // Both pixmap sets go through the same loop, so every setting is timed on rendered pages and
    // on photo-like ones alike.
    for (const auto& set : {std::make_pair("rendered pages", &pixmaps), std::make_pair("photo-like pages", &photos)}) {
        std::printf("%s\n%-28s %12s %12s\n", set.first, "setting", "ms/page", "KB/page");
        for (const Setting& s : settings) {
            QElapsedTimer t;
            t.start();
            qint64 bytes = 0;
            for (fz_pixmap* pix : *set.second) {
                if (s.mupdf) {
                    fz_buffer* buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
                    // fz_buffer_storage returns the buffer's length in bytes.
                    bytes += qint64(fz_buffer_storage(ctx, buf, nullptr));
                    fz_drop_buffer(ctx, buf);
                } else {
                    bytes += encodeLibpng(pix, s);
                }
            }
            const double n = double(set.second->size());
            // Both figures are per page: nanoseconds are turned into milliseconds and bytes into
            // KB, then divided by the page count.
            std::printf("%-28s %12.2f %12.1f\n", s.name, double(t.nsecsElapsed()) / 1e6 / n, double(bytes) / 1024 / n);
        }
    }
    // Pixmaps are dropped before the document and the context last, because every drop needs the
    // live context.
    for (fz_pixmap* pix : photos) fz_drop_pixmap(ctx, pix);
    for (fz_pixmap* pix : pixmaps) fz_drop_pixmap(ctx, pix);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each mode needs an exact argument count; any other combination prints usage. atoi and atof
    // turn non-numeric text into 0.
    if (argc < 2) return usage();
    const QByteArray mode = argv[1];
    if (mode == "make" && argc == 4) return make(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (mode == "convert" && argc == 5) {
        return convert(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atof(argv[4]));
    }
    if (mode == "encoders" && argc == 4) return encoders(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    return usage();
}
