// Documents made in the tests: small PDFs written by hand with a correct cross-reference
// table, encrypted copies saved by MuPDF's own writer, an EPUB zipped by MuPDF.
#pragma once

#include <QByteArray>
#include <QString>

#include <mupdf/pdf.h>

#include <vector>

namespace glimora::test {

QByteArray num(double v);
// An image XObject with its samples stored uncompressed.
QByteArray imageObject(int w, int h, const QByteArray& colourSpace, int bpc, const QByteArray& samples,
                       const QByteArray& extra = {});
// Samples that do not compress: a full page of them makes a PNG larger than its raw size.
QByteArray noiseSamples(int bytes);
// A smooth, recognisable pattern of w x h pixels of n samples.
QByteArray patternSamples(int w, int h, int n);

struct HandPage {
    double w = 200, h = 100;
    QByteArray content;              // the page's content stream
    std::vector<QByteArray> images;  // image objects, named /Im0, /Im1, ... in its resources
    std::vector<QByteArray> extra;   // more objects, unreferenced
};

// Objects 1 catalog, 2 page tree, then for each page: the page, its content, its images
// and extra objects, in that order. Object numbers follow the order of writing.
QByteArray handPdf(const std::vector<HandPage>& pages);
// A page with some text and a blue square, the way most documents look.
HandPage textPage(double w = 200, double h = 100);
// A page that draws each image over its whole area.
HandPage imagePage(std::vector<QByteArray> images);
// `pages` text pages of w x h points.
QByteArray textPdf(int pages, double w = 200, double h = 100);
// Saves a copy of a PDF encrypted (AES-128 unless told) by MuPDF's writer.
bool encryptPdf(const QString& from, const QString& to, const char* userPassword = "user",
                const char* ownerPassword = "owner", int method = PDF_ENCRYPT_AES_128);
// A minimal EPUB zipped by MuPDF: mimetype first and stored, container, package, one chapter.
bool writeEpub(const QString& path);
// The same with a chapter of one's own (an XHTML document).
bool writeEpub(const QString& path, const QByteArray& chapter);

}  // namespace glimora::test
