/*
 * Builds small PDF and EPUB fixtures. handPdf lays out the catalog, the page tree, then for each
 * page its page object, content stream, images and extra objects. It records each object's byte
 * offset and builds the cross-reference table from those offsets. imageObject and the sample
 * generators supply image objects, and textPage and imagePage supply pages. encryptPdf and
 * writeEpub work through a MuPDF context with fz_try, fz_always and fz_catch, release what they
 * made on both success and failure, and report failure as false.
 */
#include "support/pdfbuilders.h"

#include <mupdf/fitz.h>

#include <QFile>
#include <cstring>

namespace glimora::test {

// ---- Hand-written PDFs ------------------------------------------------------------

QByteArray num(double v) { return QByteArray::number(v, 'g', 10); }

// An image XObject with its samples stored uncompressed.
QByteArray imageObject(int w, int h, const QByteArray& colourSpace, int bpc, const QByteArray& samples,
                       const QByteArray& extra) {
    // extra is pasted as is between /BitsPerComponent and /Length, so it must begin with its own
    // space; /Length is exactly the size of samples, and the newline before endstream is not
    // counted.
    QByteArray dict = "<< /Type /XObject /Subtype /Image /Width " + num(w) + " /Height " + num(h);
    if (!colourSpace.isEmpty()) dict += " /ColorSpace " + colourSpace;
    dict += " /BitsPerComponent " + num(bpc) + extra + " /Length " + num(samples.size()) + " >>";
    return dict + "\nstream\n" + samples + "\nendstream";
}

// Samples that do not compress: a full page of them makes a PNG larger than its raw size.
QByteArray noiseSamples(int bytes) {
    QByteArray s(bytes, Qt::Uninitialized);
    // A linear congruential generator with a fixed seed, so every call returns the same bytes;
    // each sample is the top byte of the state.
    quint32 x = 12345;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return s;
}

// Samples of a w x h picture with n components: a pattern that tells pixels apart.
QByteArray patternSamples(int w, int h, int n) {
    QByteArray s(qsizetype(w) * h * n, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) s[(qsizetype(y) * w + x) * n + c] = char((x * 5 + y * 3 + c * 70) & 0xFF);
    return s;
}


// Objects 1 catalog, 2 page tree, then for each page: the page, its content, its images
// and extra objects, in that order. Object numbers follow the order of writing.
QByteArray handPdf(const std::vector<HandPage>& pages) {
    // Object 2 stays empty until every page's number is known for /Kids.
    std::vector<QByteArray> objs = {"<< /Type /Catalog /Pages 2 0 R >>", {}};
    QByteArray kids;
    for (const HandPage& p : pages) {
        // Object numbers are the vector index plus one, so the first page is 3, its content 4 and
        // its /Im0 5; images start at pageNum + 2 because the content stream sits in between.
        const int pageNum = int(objs.size()) + 1;
        kids += num(pageNum) + " 0 R ";
        QByteArray xobjects;
        for (size_t i = 0; i < p.images.size(); ++i) {
            xobjects += "/Im" + num(double(i)) + " " + num(pageNum + 2 + double(i)) + " 0 R ";
        }
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.w) + " " + num(p.h) +
                       "] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
                       " /XObject << " +
                       xobjects + ">> >> /Contents " + num(pageNum + 1) + " 0 R >>");
        objs.push_back("<< /Length " + num(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
        for (const QByteArray& img : p.images) objs.push_back(img);
        // Extra objects go after the images so they never shift the /ImN numbers computed above.
        for (const QByteArray& o : p.extra) objs.push_back(o);
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + num(double(pages.size())) + " >>";

    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    // Each offset is taken before its object is appended, which is where its xref entry must
    // point.
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        out += num(double(i + 1)) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, so the count and /Size are the number of objects plus
    // one; each entry is a fixed 20 bytes with a ten-digit offset.
    out += "xref\n0 " + num(double(objs.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + num(double(objs.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A page with some text and a blue square, the way most documents look.
HandPage textPage(double w, double h) {
    HandPage p;
    p.w = w;
    p.h = h;
    p.content = "BT /F1 10 Tf 10 80 Td (Glimora page) Tj ET 0 0 1 rg 10 10 40 40 re f";
    return p;
}

// A page that draws image /Im0 over its whole area.
HandPage imagePage(std::vector<QByteArray> images) {
    HandPage p;
    p.images = std::move(images);
    // The matrix stretches the image's unit square to 200 by 100, the default page size, so on a
    // page with another w or h the image does not cover it.
    for (size_t i = 0; i < p.images.size(); ++i) p.content += "q 200 0 0 100 0 0 cm /Im" + num(double(i)) + " Do Q ";
    return p;
}

// Saves a copy of a PDF encrypted (AES-128 unless told) by MuPDF's writer.
bool encryptPdf(const QString& from, const QString& to, const char* userPassword, const char* ownerPassword,
                int method) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    // Warnings and errors are silenced; failure is seen only through fz_catch.
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    pdf_document* doc = nullptr;
    bool ok = true;
    // Keeps doc's value intact across the jump into fz_always when a call in fz_try throws.
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, src.constData());
        pdf_write_options opts = pdf_default_write_options;
        opts.do_encrypt = method;
        // -1 sets every permission bit.
        opts.permissions = -1;
        // At most the field size minus one byte is copied, so longer passwords are cut short.
        std::strncpy(opts.upwd_utf8, userPassword, sizeof opts.upwd_utf8 - 1);
        std::strncpy(opts.opwd_utf8, ownerPassword, sizeof opts.opwd_utf8 - 1);
        pdf_save_document(ctx, doc, dst.constData(), &opts);
    }
    // Runs on success and on failure, so the document is dropped on both paths.
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// A minimal EPUB zipped by MuPDF: mimetype first and stored, container, package, one chapter.
bool writeEpub(const QString& path) {
    return writeEpub(path, "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head>"
                           "<body><h1>Chapter</h1><p>Some text of the only chapter.</p></body></html>");
}

bool writeEpub(const QString& path, const QByteArray& chapter) {
    // The order of this array is the order of the zip entries, which puts mimetype first.
    const char* files[][2] = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"OEBPS/"
         "content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
         "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>"
         "<dc:identifier id=\"id\">x</dc:identifier><dc:language>zh</dc:language></metadata><manifest><item "
         "id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/></manifest><spine><itemref "
         "idref=\"c1\"/></spine></package>"},
        {"OEBPS/c1.xhtml", chapter.constData()},
    };
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    const QByteArray name = QFile::encodeName(path);
    fz_zip_writer* zip = nullptr;
    fz_buffer* buf = nullptr;
    bool ok = true;
    fz_var(zip);
    fz_var(buf);
    fz_try(ctx) {
        zip = fz_new_zip_writer(ctx, name.constData());
        for (const auto& f : files) {
            buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(f[1]), std::strlen(f[1]));
            // The last argument is the compress flag, false only for mimetype, so that entry alone
            // is stored.
            fz_write_zip_entry(ctx, zip, f[0], buf, std::strcmp(f[0], "mimetype") != 0);
            fz_drop_buffer(ctx, buf);
            // Reset so that fz_always does not drop a buffer that is already freed.
            buf = nullptr;
        }
        fz_close_zip_writer(ctx, zip);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_zip_writer(ctx, zip);
    }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// Every page is a copy of one textPage, with the same size and content.
QByteArray textPdf(int pages, double w, double h) { return handPdf(std::vector<HandPage>(size_t(pages), textPage(w, h))); }

}  // namespace glimora::test
