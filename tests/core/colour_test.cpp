// Colour management: the readers find each format's description in its bytes, and the
// conversion agrees with lcms2's own command-line tool (transicc) on a chart of patches,
// measured in CIEDE2000.
#include "library/colour.h"
#include "library/picture.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>
#include <lcms2.h>

#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <cstdio>
#include <jpeglib.h>
#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

using namespace glimora;
using namespace glimora::colour;

namespace {

const QString kIcc = QStringLiteral("/usr/share/color/icc/");
const QString kColord = QStringLiteral("/usr/share/color/icc/colord/");

// Returns an empty array when the file cannot be opened, so callers test `isEmpty()` to detect a
// missing profile package, as `SetUp` does.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Looks the name up on `PATH` only and never runs it; `SetUp` uses this to stop the whole fixture
// before any test depends on `transicc` or `convert`.
bool tool(const QString& name) {
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// Runs a command; its standard output, or a failure of the test.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    // The child is waited for synchronously: it must start, then it gets the whole of `input`
    // before its standard input is closed, so tools that read until end of input (`transicc` here)
    // see all the lines at once.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    // The wait is bounded at 120000 ms; a timed-out or failed run still returns whatever output
    // was collected, so the caller's later size checks report the mismatch as well.
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The chart: 16 x 16 patches of 16 x 16 pixels (a 6-level cube, a grey ramp, a few
// saturated and skin-like colours), each patch flat so that its centre survives JPEG.
constexpr int kPatch = 16, kCols = 16;
// Builds the 6×6×6 cube (216 colours, steps of 51 so 5 × 51 reaches 255), 32 greys from 0 to 248
// in steps of 8, and 8 extra colours: 256 patches in all.
QImage chart() {
    std::vector<QRgb> colours;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) colours.push_back(qRgb(r * 51, g * 51, b * 51));
    for (int v = 0; v < 256; v += 8) colours.push_back(qRgb(v, v, v));
    for (QRgb c : {qRgb(150, 100, 80), qRgb(230, 180, 150), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                   qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)})
        colours.push_back(c);
    // Rounds up to whole rows: (256 + 15) / 16 = 16 rows, so the chart is 256 × 256 pixels and
    // every patch is filled; with fewer colours the trailing cells would stay white.
    const int rows = int(colours.size() + kCols - 1) / kCols;
    QImage img(kCols * kPatch, rows * kPatch, QImage::Format_RGB888);
    img.fill(Qt::white);
    for (size_t i = 0; i < colours.size(); ++i) {
        // Patch i sits at column i % 16 and row i / 16; for example, patch 17 starts at pixel (16,
        // 16).
        const int px = int(i % kCols) * kPatch, py = int(i / kCols) * kPatch;
        for (int y = 0; y < kPatch; ++y)
            for (int x = 0; x < kPatch; ++x) img.setPixel(px + x, py + y, colours[i]);
    }
    return img;
}

// The patch centres of a picture the size of the chart.
std::vector<QPoint> centres(const QImage& img) {
    std::vector<QPoint> out;
    // Starting at half a patch and stepping a whole patch gives 8, 24, …, 248 on each axis, so a
    // 256 × 256 chart yields 256 points in the same row-major order as the colours in `chart()`.
    for (int y = kPatch / 2; y < img.height(); y += kPatch)
        for (int x = kPatch / 2; x < img.width(); x += kPatch) out.push_back({x, y});
    return out;
}

// A PNG written by Qt with extra chunks placed right after IHDR.
QByteArray pngWithChunks(const QImage& img, const QByteArray& chunks) {
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    QImage plain = img;
    // Clears the colour space so that Qt writes no colour chunk of its own, and the only colour
    // information in the result is what `chunks` adds.
    plain.setColorSpace(QColorSpace());
    plain.save(&buf, "PNG");
    // A PNG begins with an 8-byte signature, then IHDR as 4 length bytes, 4 type bytes, 13 data
    // bytes and a 4-byte CRC: 8 + 8 + 13 + 4 = 33, the offset at which the extra chunks are
    // spliced in.
    const int afterIhdr = 8 + 8 + 13 + 4;
    return png.left(afterIhdr) + chunks + png.mid(afterIhdr);
}

QByteArray iccpChunk(const QByteArray& profile) {
    // The iCCP payload is the name "icc", a NUL, and compression method 0, followed by a zlib
    // stream; `qCompress` prefixes its output with a 4-byte length, which `mid(4)` drops so that
    // only the zlib stream remains.
    return test::pngChunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(profile).mid(4));
}

// A WebP of the extended format carrying `profile` in its ICCP chunk (Qt writes the
// simple format; the VP8X and ICCP chunks are put in front of its picture chunk).
QByteArray webpWithProfile(const QImage& img, const QByteArray& profile) {
    QByteArray plain;
    QBuffer buf(&plain);
    buf.open(QIODevice::WriteOnly);
    // Quality 100 is passed to Qt's WebP writer; if that writer is absent or fails, the function
    // returns empty, which callers check.
    if (!img.save(&buf, "WEBP", 100)) return {};
    // Skips the 12-byte RIFF header ("RIFF", the 4-byte size, "WEBP") that Qt wrote, keeping only
    // its picture chunk.
    const QByteArray picture = plain.mid(12);  // the VP8/VP8L chunk
    // Little-endian encoding of the low `n` bytes of `v`, as RIFF sizes and VP8X canvas fields
    // require.
    auto le = [](quint32 v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
        return b;
    };
    // VP8X has a 10-byte payload: one flags byte (0x20 marks an ICC profile in the WebP
    // container), three reserved bytes, then canvas width − 1 and height − 1 in 3 bytes each; a 16
    // × 8 picture stores 15 and 7.
    QByteArray vp8x = "VP8X" + le(10, 4) + QByteArray(1, char(0x20)) + QByteArray(3, '\0') + le(img.width() - 1, 3) +
                      le(img.height() - 1, 3);
    QByteArray iccp = "ICCP" + le(quint32(profile.size()), 4) + profile;
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the chunk's
    // size field.
    if (profile.size() & 1) iccp.append('\0');
    const QByteArray body = "WEBP" + vp8x + iccp + picture;
    // The RIFF size counts everything after the size field, from "WEBP" onward, so it is the
    // length of the body.
    return "RIFF" + le(quint32(body.size()), 4) + body;
}

// A version-4 profile whose colours are a table (AToB0 and BToA0, Lab PCS), sampled from
// ProPhoto RGB on a 33-point grid: large enough that a JPEG splits it over several
// segments.
QByteArray tableProfile() {
    // The result depends on this file being present; `SetUp` checks it before any test runs.
    const QByteArray prophoto = fileBytes(kColord + "ProPhotoRGB.icc");
    cmsHPROFILE src = cmsOpenProfileFromMem(prophoto.constData(), cmsUInt32Number(prophoto.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Two 16-bit perceptual transforms between ProPhoto and a version-4 Lab profile serve as the
    // sampling functions for the forward and backward tables below.
    cmsHTRANSFORM toLab = cmsCreateTransform(src, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_16, src, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(out, 4.3);
    cmsSetDeviceClass(out, cmsSigDisplayClass);
    cmsSetColorSpace(out, cmsSigRgbData);
    cmsSetPCS(out, cmsSigLabData);
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 3, 3);
    // A 33-point grid over 3 inputs holds 33³ = 35937 nodes of 3 outputs at 2 bytes each, about
    // 215 kB. That is more than the 3 × 65519 bytes that three JPEG ICC segments can carry, as the
    // segment test asserts.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* xf) -> cmsInt32Number {
            cmsDoTransform(xf, in, out, 1);
            return 1;
        },
        toLab, 0);
    // Tone curves built from null curves are identities, so each pipeline is identity curves
    // around the table; the A-to-B form expects curve stages around the grid.
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(a2b, cmsAT_END, clut);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 3);
    // The reverse table uses a coarser 17-point grid (17³ = 4913 nodes), enough for the tests that
    // read it and keeping the profile smaller.
    cmsStage* clut2 = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut2,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* xf) -> cmsInt32Number {
            cmsDoTransform(xf, in, out, 1);
            return 1;
        },
        fromLab, 0);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(b2a, cmsAT_END, clut2);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // `cmsWriteTag` stores its own copy of the pipelines and text, which is why they can be freed
    // right after saving.
    cmsWriteTag(out, cmsSigAToB0Tag, a2b);
    cmsWriteTag(out, cmsSigBToA0Tag, b2a);
    cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "ProPhoto as a table");
    cmsWriteTag(out, cmsSigProfileDescriptionTag, desc);
    cmsWriteTag(out, cmsSigCopyrightTag, desc);
    cmsUInt32Number n = 0;
    // The first call with a null buffer only reports the size needed in `n`; the second fills a
    // buffer of exactly that size.
    cmsSaveProfileToMem(out, nullptr, &n);
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    cmsSaveProfileToMem(out, bytes.data(), &n);
    cmsMLUfree(desc);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(out);
    cmsCloseProfile(lab);
    cmsCloseProfile(src);
    return bytes;
}

// A matrix-shaper RGB profile of sRGB's primaries with the given gamma: distinct bytes for
// each gamma, for the cache tests.
QByteArray gammaProfile(double gamma) {
    // The white point and primaries are fixed, so only `gamma` varies; each distinct gamma
    // therefore yields distinct profile bytes, giving the cache a new key each time.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* c = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {c, c, c};
    // The same curve object is used for all three channels; the profile keeps its own copy, so the
    // curve is freed once after the profile is closed.
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    cmsFreeToneCurve(c);
    return bytes;
}

QByteArray displayP3() {
    // The Display P3 profile as Qt generates it: the reference profile that `transicc` uses for
    // the nclx and cICP cases, and a plain non-sRGB profile for other tests.
    return QColorSpace(QColorSpace::DisplayP3).iccProfile();
}

// A HEIC of the picture whose colr box holds nclx code points (12/13/6: Display P3 with
// sRGB's transfer), written through libheif: heif-enc 1.15 leaves nclx out by default.
bool writeNclxHeic(const QString& path, const QImage& picture) {
    // libheif receives interleaved 8-bit RGB, so the input is normalised to RGB888 first; its rows
    // are 3 × width bytes, which the copy below relies on.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    // Each step runs only while `ok` still holds, but the cleanup at the end runs regardless; the
    // null checks there cover an encoder or image that was never made.
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok;
    heif_image* img = nullptr;
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_encoding_options* opt = heif_encoding_options_alloc();
    if (ok) {
        heif_encoder_set_lossy_quality(enc, 95);
        ok = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code ==
                 heif_error_Ok &&
             heif_image_add_plane(img, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    }
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        // Rows are copied one at a time because the plane's stride can be wider than 3 × width,
        // while `constScanLine` gives each source row at its own offset.
        for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        nclx->color_primaries = heif_color_primaries(12);
        nclx->transfer_characteristics = heif_transfer_characteristics(13);
        nclx->matrix_coefficients = heif_matrix_coefficients(6);
        // Full range is set here to match the reader's expectations; `source.cicp()` is checked
        // against primaries 12 and transfer 13 in the accuracy test.
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(img, nclx);
        // The same nclx object is attached to the image and named as the output profile, and the
        // macOS workaround is turned off, so the encoder writes the colr nclx box rather than
        // omitting it.
        opt->output_nclx_profile = nclx;
        opt->macOS_compatibility_workaround_no_nclx_profile = 0;
        ok = heif_context_encode_image(ctx, img, enc, opt, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    heif_encoding_options_free(opt);
    heif_nclx_color_profile_free(nclx);
    if (img) heif_image_release(img);
    if (enc) heif_encoder_release(enc);
    heif_context_free(ctx);
    return ok;
}

// Stored CMYK values of a JPEG as libjpeg gives them (Adobe files: inverted).
struct CmykRows {
    int width = 0, height = 0;
    QByteArray data;
};
CmykRows decodeCmyk(const QString& path) {
    CmykRows out;
    // Returns zero width and height when the file cannot be opened; callers assert that the width
    // is above 0.
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f) return out;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // This uses libjpeg's standard error manager, which has no recovery path here, so the input
    // must be a readable CMYK JPEG.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Requesting CMYK output makes libjpeg hand over the stored ink values without turning them
    // into RGB, which is what `convertCmyk` and `transicc` are both given.
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.data.resize(qsizetype(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each call reads one scanline directly into its row of `data`, at the offset given by the
        // current scanline count.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data.data() + qsizetype(cinfo.output_scanline) * out.width * 4);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return out;
}

// A picture's stored pixels through libvips, without any colour conversion.
QImage decodeWithVips(const QString& path) {
    // Initialises libvips before any vips call; the other vips helpers below do the same.
    initPictureLibrary();
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!v) return {};
    VipsImage* rgb = nullptr;
    VipsImage* u8 = nullptr;
    QImage out;
    // Keeps only the first three bands (dropping any alpha) and casts to 8-bit, so the buffer is
    // tightly packed RGB that matches RGB888 with a stride of 3 × width.
    if (vips_extract_band(v, &rgb, 0, "n", 3, nullptr) == 0 && vips_cast_uchar(rgb, &u8, nullptr) == 0) {
        size_t size = 0;
        void* mem = vips_image_write_to_memory(u8, &size);
        if (mem) {
            QImage wrap(static_cast<const uchar*>(mem), u8->Xsize, u8->Ysize, u8->Xsize * 3, QImage::Format_RGB888);
            // `wrap` only points at the libvips buffer, so it is deep-copied before `g_free`
            // releases that memory.
            out = wrap.copy();
            g_free(mem);
        }
    }
    // Intermediates are released in reverse order of creation; either may be null when a step
    // failed.
    if (u8) g_object_unref(u8);
    if (rgb) g_object_unref(rgb);
    g_object_unref(v);
    return out;
}

// A lossless JPEG XL of the picture carrying this profile, written by libvips (libjxl).
bool writeJxlWithProfile(const QString& path, const QString& png, const QByteArray& icc) {
    initPictureLibrary();
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(png).constData(), nullptr);
    if (!v) return false;
    VipsImage* tagged = nullptr;
    bool ok = vips_copy(v, &tagged, nullptr) == 0;
    if (ok) {
        // The blob is duplicated because `vips_image_set_blob` takes ownership and frees it with
        // `g_free` when the image goes; `icc` itself stays owned by the caller.
        void* blob = g_memdup2(icc.constData(), gsize(icc.size()));
        vips_image_set_blob(tagged, VIPS_META_ICC_NAME, reinterpret_cast<VipsCallbackFn>(g_free), blob, size_t(icc.size()));
        // Lossless, so the stored pixels are exactly the PNG's and only the profile differs from
        // the source.
        ok = vips_jxlsave(tagged, QFile::encodeName(path).constData(), "lossless", TRUE, nullptr) == 0;
    }
    if (tagged) g_object_unref(tagged);
    g_object_unref(v);
    return ok;
}

// Reads the colour description the way the library does for files decoded through libvips, from
// the metadata libvips attaches; an unopenable file yields a default `ColourSource`.
ColourSource colourOfVipsFile(const QString& path) {
    initPictureLibrary();
    VipsImage* v = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!v) return {};
    ColourSource s = colourFromVips(v);
    g_object_unref(v);
    return s;
}

// Uses the library's own format detection on the open file; an unreadable path yields a default
// `ColourSource`.
ColourSource readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return readColour(f);
}

// transicc's answer (0-255 RGB) for each input line.
std::vector<std::array<double, 3>> transicc(const QString& in, const QString& out, const QStringList& lines) {
    // Each input line holds one colour; the flags ask `transicc` for plain numeric output, so each
    // answer can be parsed as three numbers per line.
    const QByteArray text = run(QStringLiteral("transicc"), {"-t0", "-n", "-s", "-i" + in, "-o" + out},
                                lines.join('\n').toLatin1() + '\n');
    std::vector<std::array<double, 3>> values;
    for (const QByteArray& line : text.split('\n')) {
        // Only lines with exactly three fields count as answers; anything else `transicc` prints
        // is skipped, and the caller compares the count with its own list.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() != 3) continue;
        values.push_back({f[0].toDouble(), f[1].toDouble(), f[2].toDouble()});
    }
    return values;
}

// CIEDE2000 between two colours of the same RGB profile (0-255).
struct DeltaE {
    // Both are zero when nothing is compared.
    double mean = 0, max = 0;
};
// Precondition: `ref` has at least as many entries as `ours`; the accuracy test asserts equal
// sizes first. An empty `rgbProfile` means sRGB.
DeltaE compare(const std::vector<std::array<double, 3>>& ours, const std::vector<std::array<double, 3>>& ref,
               const QByteArray& rgbProfile) {
    cmsHPROFILE rgb = rgbProfile.isEmpty() ? cmsCreate_sRGBProfile()
                                           : cmsOpenProfileFromMem(rgbProfile.constData(), cmsUInt32Number(rgbProfile.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Both colours pass through the same RGB-to-Lab transform, so ΔE measures their difference in
    // the profile they were both given for; 0–255 values are scaled to 0–1 for the
    // double-precision format.
    cmsHTRANSFORM xf = cmsCreateTransform(rgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    DeltaE d;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double a[3] = {ours[i][0] / 255, ours[i][1] / 255, ours[i][2] / 255};
        const double b[3] = {ref[i][0] / 255, ref[i][1] / 255, ref[i][2] / 255};
        cmsCIELab la, lb;
        cmsDoTransform(xf, a, &la, 1);
        cmsDoTransform(xf, b, &lb, 1);
        // Weights of 1 for lightness, chroma and hue give plain CIEDE2000.
        const double e = cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
        d.mean += e;
        d.max = std::max(d.max, e);
    }
    if (!ours.empty()) d.mean /= double(ours.size());
    cmsDeleteTransform(xf);
    cmsCloseProfile(lab);
    cmsCloseProfile(rgb);
    return d;
}

class ColourTest : public ::testing::Test {
protected:
    // An assertion failing in `SetUp` stops the test before its body runs, so a missing tool or
    // profile package is reported once with how to install it, not as conversion errors.
    void SetUp() override {
        for (const char* t : {"transicc", "convert"})
            ASSERT_TRUE(tool(QString::fromLatin1(t))) << t << " is missing: scripts/install-deps.sh --test installs it";
        ASSERT_FALSE(fileBytes(kColord + "ProPhotoRGB.icc").isEmpty()) << "colord-data is missing";
        ASSERT_FALSE(fileBytes(kIcc + "compatibleWithAdobeRGB1998.icc").isEmpty()) << "icc-profiles-free is missing";
        ASSERT_TRUE(dir.isValid());
    }
    // Every file lives in this test's own temporary directory, which is deleted with the fixture,
    // so names can repeat across tests.
    QString path(const QString& name) const { return dir.filePath(name); }
    QString save(const QString& name, const QByteArray& bytes) const {
        EXPECT_TRUE(test::writeBytes(path(name), bytes));
        return path(name);
    }
    QString chartPng() {
        const QString p = path("chart.png");
        // The chart is written once per test and reused by later fixture makers in the same test.
        if (!QFile::exists(p)) chart().save(p);
        return p;
    }
    QTemporaryDir dir;
};

// One case of the accuracy table: a fixture, how its pixels are decoded, the description
// the reader must find, and the profiles transicc converts between.
struct AccuracyCase {
    const char* name;
    ColourSource::Kind kind;
    // Chooses the decoding path: `Cmyk` goes through libjpeg and `convertCmyk`, `Grey` keeps an
    // 8-bit grey picture, and `Rgb` converts to RGB888.
    enum Pixels { Rgb, Grey, Cmyk } pixels = Rgb;
    bool ignored = false;   // the profile must be dropped: the picture taken as untagged
    // Selects a ProPhoto display profile as the target in place of sRGB, and uses ProPhoto for
    // `transicc`'s output and for the ΔE comparison.
    bool onProPhotoScreen = false;
};

}  // namespace

// The accuracy table: every format and profile kind, against transicc on the chart.
TEST_F(ColourTest, ConvertsLikeLcmsToolsOverAChart) {
    // The same ProPhoto bytes feed the fixtures, the screen target and the comparison, so every
    // step agrees on one profile.
    const QByteArray prophoto = fileBytes(kColord + "ProPhotoRGB.icc");
    const QString cmykFile = save("cmyk.icc", defaultCmykProfile());
    // Checks the default CMYK profile is non-empty; `save` has already written it to disk so
    // `transicc` can read it by path.
    ASSERT_FALSE(defaultCmykProfile().isEmpty());
    const QString p3File = save("p3.icc", displayP3());
    const QString tableFile = save("table.icc", tableProfile());
    // Half of ProPhoto's bytes: a header whose tag table points past the end, which the
    // "cut-short" case expects the reader to drop.
    const QString cutFile = save("cut.icc", prophoto.left(prophoto.size() / 2));

    // name → (fixture maker, transicc's input profile)
    struct Fixture {
        AccuracyCase c;
        std::function<QString()> make;
        QString reference;
    };
    const QString png = chartPng();
    // Runs ImageMagick `convert` on the chart PNG with the given arguments and returns the output
    // path, so each fixture maker reads as one call.
    auto im = [&](const QString& out, const QStringList& args) {
        run("convert", QStringList{png} + args + QStringList{out});
        return out;
    };
    const std::vector<Fixture> cases = {
        {{"ProPhoto JPEG", ColourSource::Kind::Icc}, [&] { return im(path("prophoto.jpg"), {"-quality", "95", "-profile", kColord + "ProPhotoRGB.icc"}); },
         kColord + "ProPhotoRGB.icc"},
        {{"Adobe RGB JPEG", ColourSource::Kind::Icc},
         [&] { return im(path("adobe.jpg"), {"-quality", "95", "-profile", kIcc + "compatibleWithAdobeRGB1998.icc"}); },
         kIcc + "compatibleWithAdobeRGB1998.icc"},
        {{"PNG with iCCP (red and green swapped)", ColourSource::Kind::Icc},
         [&] { return save("swapped.png", pngWithChunks(chart(), iccpChunk(fileBytes(kColord + "SwappedRedAndGreen.icc")))); },
         kColord + "SwappedRedAndGreen.icc"},
        {{"PNG with cICP (Display P3) over iCCP and sRGB", ColourSource::Kind::Cicp},
         [&] {
             // All three chunks are present: sRGB, then an iCCP with ProPhoto, then cICP. The case
             // expects cICP to win, so the reference is Display P3 rather than ProPhoto.
             const QByteArray chunks = test::pngChunk("sRGB", QByteArray(1, '\0')) + iccpChunk(prophoto) +
                                       test::pngChunk("cICP", QByteArray("\x0c\x0d\x00\x01", 4));
             return save("cicp.png", pngWithChunks(chart(), chunks));
         },
         p3File},
        {{"WebP with ICCP", ColourSource::Kind::Icc},
         [&] { return save("bluish.webp", webpWithProfile(chart(), fileBytes(kColord + "AppleRGB.icc"))); },
         kColord + "AppleRGB.icc"},
        {{"TIFF", ColourSource::Kind::Icc}, [&] { return im(path("wide.tif"), {"-profile", kColord + "WideGamutRGB.icc"}); },
         kColord + "WideGamutRGB.icc"},
        {{"HEIC tagged Display P3 by nclx", ColourSource::Kind::Cicp},
         [&] {
             EXPECT_TRUE(writeNclxHeic(path("p3.heic"), chart()));
             return path("p3.heic");
         },
         p3File},
        {{"JPEG XL with an ICC profile (Adobe RGB)", ColourSource::Kind::Icc},
         [&] {
             EXPECT_TRUE(writeJxlWithProfile(path("adobe.jxl"), png, fileBytes(kIcc + "compatibleWithAdobeRGB1998.icc")));
             return path("adobe.jxl");
         },
         kIcc + "compatibleWithAdobeRGB1998.icc"},
        {{"CMYK JPEG with a profile", ColourSource::Kind::Icc, AccuracyCase::Cmyk},
         [&] { return im(path("cmyk-profile.jpg"), {"-profile", kIcc + "sRGB.icc", "-profile", cmykFile, "-quality", "95"}); },
         cmykFile},
        {{"CMYK JPEG without a profile", ColourSource::Kind::CmykDefault, AccuracyCase::Cmyk},
         [&] {
             // The profile is first written to an intermediate file, then removed by `-strip`, so
             // the bare JPEG keeps CMYK ink values converted through the profile but carries no
             // profile, and the reader must fall back to its default CMYK profile.
             im(path("cmyk-tmp.jpg"), {"-profile", kIcc + "sRGB.icc", "-profile", cmykFile, "-quality", "95"});
             run("convert", {path("cmyk-tmp.jpg"), "-strip", path("cmyk-bare.jpg")});
             return path("cmyk-bare.jpg");
         },
         cmykFile},
        {{"version-4 table profile over several JPEG segments", ColourSource::Kind::Icc},
         [&] { return im(path("table.jpg"), {"-quality", "95", "-profile", tableFile}); }, tableFile},
        {{"grey profile on a grey JPEG", ColourSource::Kind::Icc, AccuracyCase::Grey},
         [&] { return im(path("grey.jpg"), {"-colorspace", "Gray", "-quality", "95", "-profile", kIcc + "Gray.icc"}); },
         kIcc + "Gray.icc"},
        {{"cut-short profile", ColourSource::Kind::Icc, AccuracyCase::Rgb, true},
         [&] { return save("cut.png", pngWithChunks(chart(), iccpChunk(fileBytes(cutFile)))); }, "*sRGB"},
        {{"untagged picture on a ProPhoto screen", ColourSource::Kind::Srgb, AccuracyCase::Rgb, false, true},
         [&] { return im(path("untagged.jpg"), {"-quality", "95"}); }, "*sRGB"},
    };

    // Each case runs on its own; `SCOPED_TRACE` tags every failure with the case name, and
    // `ASSERT` failures end the whole test at the first broken case.
    for (const Fixture& f : cases) {
        SCOPED_TRACE(f.c.name);
        const QString file = f.make();
        ASSERT_TRUE(QFile::exists(file));
        const QString suffix = QFileInfo(file).suffix();
        // TIFF, HEIC and JPEG XL pixels are read through libvips. Only TIFF and JPEG XL take their
        // colour description from libvips metadata; HEIC uses the library's own reader so that its
        // nclx box is parsed.
        const bool viaVips = suffix == "tif" || suffix == "heic" || suffix == "jxl";
        const ColourSource source = viaVips && suffix != "heic" ? colourOfVipsFile(file) : readFile(file);
        EXPECT_EQ(source.kind(), f.c.kind) << source.describe().toStdString();
        // For both cICP fixtures, primaries 12 and transfer 13 are what they were written with.
        if (f.c.kind == ColourSource::Kind::Cicp) {
            EXPECT_EQ(source.cicp().primaries, 12);
            EXPECT_EQ(source.cicp().transfer, 13);
        }
        const ColourTarget target =
            f.c.onProPhotoScreen ? ColourTarget::fromProfile(prophoto) : ColourTarget::srgb();
        // Confirms the target is what the case intends: a ProPhoto screen must not be taken as
        // sRGB, since that would turn the conversion into a no-op.
        ASSERT_EQ(target.isSrgb(), !f.c.onProPhotoScreen);
        const QString targetName = f.c.onProPhotoScreen ? kColord + "ProPhotoRGB.icc" : QStringLiteral("*sRGB");

        QStringList lines;
        std::vector<std::array<double, 3>> ours;
        if (f.c.pixels == AccuracyCase::Cmyk) {
            QFile jf(file);
            ASSERT_TRUE(jf.open(QIODevice::ReadOnly));
            const JpegColour jc = readJpegColour(jf);
            ASSERT_TRUE(jc.isCmyk());
            // `cmykInverted` reports the inverted ink values that ImageMagick's Adobe-style files
            // store, where 255 means no ink; `convertCmyk` is given the same flag, and the
            // percentages below undo the inversion by hand.
            ASSERT_TRUE(jc.cmykInverted()) << "ImageMagick writes Adobe CMYK JPEGs";
            const CmykRows rows = decodeCmyk(file);
            ASSERT_GT(rows.width, 0);
            // Converts the stored rows with the source found by the JPEG reader (the embedded
            // profile, or the default when stripped); the stride is 4 × width because `CmykRows`
            // has no padding.
            const QImage rgb = convertCmyk(reinterpret_cast<const uchar*>(rows.data.constData()), rows.width,
                                           rows.height, rows.width * 4, jc.cmykInverted(), jc.source, target);
            ASSERT_EQ(rgb.format(), QImage::Format_RGB888);
            for (QPoint p : centres(rgb)) {
                // Reads the stored CMYK values at the same patch centre that is sampled from the
                // converted picture, so the two lists pair up entry by entry.
                const uchar* c = reinterpret_cast<const uchar*>(rows.data.constData()) + (p.y() * rows.width + p.x()) * 4;
                // transicc takes CMYK in percent of ink; the file stores 255 for no ink
                lines << QStringLiteral("%1 %2 %3 %4")
                             .arg((255 - c[0]) / 2.55)
                             .arg((255 - c[1]) / 2.55)
                             .arg((255 - c[2]) / 2.55)
                             .arg((255 - c[3]) / 2.55);
                const QRgb o = rgb.pixel(p);
                ours.push_back({double(qRed(o)), double(qGreen(o)), double(qBlue(o))});
            }
        } else {
            // Decodes without colour management: libvips gives stored values, and the colour space
            // is cleared next so that Qt cannot convert the pixels itself.
            QImage img = viaVips ? decodeWithVips(file) : QImage(file);
            ASSERT_FALSE(img.isNull());
            img.setColorSpace(QColorSpace());
            img.convertTo(f.c.pixels == AccuracyCase::Grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            // A shallow copy that keeps the stored values: `convertToTarget` writes to `img` and
            // detaches it, so `stored` still holds what `transicc` must receive.
            const QImage stored = img;
            const ConvertResult r = convertToTarget(img, source, target);
            EXPECT_EQ(r.sourceIgnored, f.c.ignored);
            // A dropped profile leaves the pixels as they are for the sRGB target, so "changed"
            // must be the opposite of "ignored".
            EXPECT_EQ(r.changed, !f.c.ignored);
            // Grey stays grey on an sRGB screen; only the ProPhoto-screen case in a later test
            // expects grey to become RGB.
            if (f.c.pixels == AccuracyCase::Grey) EXPECT_EQ(img.format(), QImage::Format_Grayscale8);
            for (QPoint p : centres(img)) {
                const QRgb s = stored.pixel(p);
                // Grey inputs are given to `transicc` as a single value per line, since the grey
                // profile has one channel; RGB inputs give three values.
                lines << (f.c.pixels == AccuracyCase::Grey ? QString::number(qGray(s))
                                                           : QStringLiteral("%1 %2 %3").arg(qRed(s)).arg(qGreen(s)).arg(qBlue(s)));
                const QRgb o = img.pixel(p);
                ours.push_back({double(qRed(o)), double(qGreen(o)), double(qBlue(o))});
            }
        }
        const auto ref = transicc(f.reference, targetName, lines);
        ASSERT_EQ(ref.size(), ours.size());
        // The ΔE is taken in the target's space: ProPhoto for the screen case, sRGB (the empty
        // array) for all others.
        const DeltaE d = compare(ours, ref, f.c.onProPhotoScreen ? prophoto : QByteArray());
        // A mean ΔE below 1 and a maximum below 2 across the 256 patches leave room for JPEG loss
        // and interpolation differences, yet are small enough to catch a wrong profile or channel
        // order.
        EXPECT_LT(d.mean, 1.0);
        EXPECT_LT(d.max, 2.0);
        // Prints each case's figures even when it passes, so the test log shows how far each one
        // stays from `transicc`.
        std::printf("%-55s mean dE2000 %.3f, largest %.3f\n", f.c.name, d.mean, d.max);
    }
}

// The example that made us add colour management: (150,100,80) tagged ProPhoto shows as
// #cd695e, and a red patch under the swapping profile turns green.
TEST_F(ColourTest, ConvertsTheKnownExamples) {
    // A single pixel is enough to check the conversion at one point: the expected #cd695e is
    // matched to within 1 per channel.
    QImage pixel(1, 1, QImage::Format_RGB888);
    pixel.setPixel(0, 0, qRgb(150, 100, 80));
    convertToTarget(pixel, ColourSource::fromIcc(fileBytes(kColord + "ProPhotoRGB.icc")), ColourTarget::srgb());
    const QRgb got = pixel.pixel(0, 0);
    EXPECT_NEAR(qRed(got), 0xcd, 1);
    EXPECT_NEAR(qGreen(got), 0x69, 1);
    EXPECT_NEAR(qBlue(got), 0x5e, 1);

    QImage red(4, 4, QImage::Format_RGB888);
    red.fill(qRgb(255, 0, 0));
    // The swapping profile maps the red patch to something mostly green: red below 40 and green
    // above 200 at an inner pixel.
    convertToTarget(red, ColourSource::fromIcc(fileBytes(kColord + "SwappedRedAndGreen.icc")), ColourTarget::srgb());
    EXPECT_LT(qRed(red.pixel(1, 1)), 40);
    EXPECT_GT(qGreen(red.pixel(1, 1)), 200);
}

// sRGB on an sRGB screen: the picture's bytes are not even copied, lcms2 builds nothing.
TEST_F(ColourTest, SrgbOnAnSrgbScreenLeavesThePictureAlone) {
    // Qt's own generated sRGB profile is included next to two installed ones, so recognition
    // cannot depend on matching one file's bytes.
    const QByteArray qtSrgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    const std::vector<std::pair<const char*, ColourSource>> sources = {
        {"untagged", ColourSource::srgb()},
        {"colord's sRGB", ColourSource::fromIcc(fileBytes(kColord + "sRGB.icc"))},
        {"icc-profiles-free's sRGB", ColourSource::fromIcc(fileBytes(kIcc + "sRGB.icc"))},
        {"Qt's sRGB", ColourSource::fromIcc(qtSrgb)},
        {"CICP 1/13", ColourSource::fromCicp({1, 13, 6, true})},
    };
    for (const auto& [name, source] : sources) {
        SCOPED_TRACE(name);
        // Covers 3-channel, 4-channel and grey layouts, so the shortcut must hold however the
        // pixels are stored.
        for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBA8888, QImage::Format_Grayscale8}) {
            QImage img = test::patternImage({64, 48}, format);
            const QImage before = img;
            const ConvertResult r = convertToTarget(img, source, ColourTarget::srgb());
            EXPECT_FALSE(r.changed);
            // Checks that the buffer address did not change: any write would detach the implicitly
            // shared image and move its data.
            EXPECT_EQ(img.constBits(), before.constBits()) << "the picture was copied";
        }
    }
    // After the profiles were checked once, untagged and sRGB pictures build no transform.
    const quint64 built = transformsBuilt();
    QImage img = test::patternImage({64, 48}, QImage::Format_RGB888);
    for (const auto& [name, source] : sources) convertToTarget(img, source, ColourTarget::srgb());
    EXPECT_EQ(transformsBuilt(), built);
    EXPECT_TRUE(isSrgbProfile(qtSrgb));
    EXPECT_FALSE(isSrgbProfile(displayP3()));
    // A screen profile that is sRGB is folded into the sRGB target, so the no-op path also holds
    // on such a display.
    EXPECT_TRUE(ColourTarget::fromProfile(fileBytes(kColord + "sRGB.icc")).isSrgb());
}

// A profile that cannot describe the pixels is dropped with one log line; the picture
// shows as untagged and nothing fails.
TEST_F(ColourTest, UnusableProfilesAreIgnored) {
    const QByteArray prophoto = fileBytes(kColord + "ProPhotoRGB.icc");
    const struct {
        const char* name;
        QByteArray profile;
        QImage::Format format;
        // Defaults to true; only the RGB profile on a grey picture is a usable screen profile,
        // since the mismatch lies with the picture and not with the display.
        bool unusableOnAScreen = true;
    } cases[] = {
        {"empty bytes", QByteArray(), QImage::Format_RGB888},
        {"cut short", prophoto.left(200), QImage::Format_RGB888},
        {"not a profile", QByteArray(4000, 'x'), QImage::Format_RGB888},
        {"CMYK profile on RGB", defaultCmykProfile(), QImage::Format_RGB888},
        {"grey profile on RGB", fileBytes(kIcc + "Gray.icc"), QImage::Format_RGBA8888},
        {"RGB profile on grey", prophoto, QImage::Format_Grayscale8, false},
        {"cut inside its tags", prophoto.left(prophoto.size() / 2), QImage::Format_RGB888},
        {"a device link", fileBytes(kIcc + "CineLogCurve.icc"), QImage::Format_RGB888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage img = test::patternImage({32, 16}, c.format);
        const QImage before = img.copy();
        // Each profile is offered as the picture's description and must be dropped, leaving the
        // pixels exactly as they were.
        const ConvertResult r = convertToTarget(img, ColourSource::fromIcc(c.profile), ColourTarget::srgb());
        EXPECT_FALSE(r.changed);
        // An empty profile gives nothing to drop, so `sourceIgnored` is false only for that case.
        EXPECT_EQ(r.sourceIgnored, !c.profile.isEmpty());
        EXPECT_EQ(img, before);
        // as a screen's profile, each of them means sRGB
        QString why;
        // The same bytes as a screen profile: unusable ones fall back to sRGB and set `why`; a
        // usable one (ProPhoto) leaves `why` empty.
        EXPECT_EQ(ColourTarget::fromProfile(c.profile, &why).isSrgb(), c.unusableOnAScreen);
        EXPECT_EQ(why.isEmpty(), !c.unusableOnAScreen);
    }
}

// Alpha is copied as it is; the colour channels convert as an RGB888 picture's do, in
// every 8-bit layout.
TEST_F(ColourTest, AlphaIsUntouchedAndLayoutsAgree) {
    const ColourSource p3 = ColourSource::fromIcc(displayP3());
    QImage rgb = test::patternImage({40, 30}, QImage::Format_RGB888);
    // The RGB888 result is the reference that every other layout must match to within 1 per
    // channel.
    QImage reference = rgb;
    convertToTarget(reference, p3, ColourTarget::srgb());
    for (QImage::Format format : {QImage::Format_RGBA8888, QImage::Format_ARGB32, QImage::Format_RGB32,
                                  QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(int(format));
        QImage img = rgb.convertToFormat(format);
        // Alpha is varied only in straight-alpha layouts; changing alpha in the premultiplied
        // layout would alter the stored colour values too, so there it stays opaque.
        const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                // Alpha follows (x × 7 + y) % 256, so neighbouring pixels differ and a swapped or
                // shifted alpha channel would show; for example, pixel (2, 3) gets alpha 17.
                if (img.hasAlphaChannel() && !premultiplied) img.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 7 + y) % 256));
            }
        const QImage before = img;
        ASSERT_TRUE(convertToTarget(img, p3, ColourTarget::srgb()).changed);
        // The conversion keeps the layout it was given rather than returning RGB888.
        EXPECT_EQ(img.format(), format);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb got = img.pixel(x, y), want = reference.pixel(x, y);
                ASSERT_EQ(qAlpha(got), qAlpha(before.pixel(x, y)));
                ASSERT_NEAR(qRed(got), qRed(want), 1);
                ASSERT_NEAR(qGreen(got), qGreen(want), 1);
                ASSERT_NEAR(qBlue(got), qBlue(want), 1);
            }
    }
    // A grey picture on a screen of its own becomes RGB for that screen.
    QImage grey = test::patternImage({20, 10}, QImage::Format_Grayscale8);
    const ColourTarget prophoto = ColourTarget::fromProfile(fileBytes(kColord + "ProPhotoRGB.icc"));
    // An sRGB grey picture on a ProPhoto screen no longer fits in grey values, so the conversion
    // must report a change and return RGB888.
    ASSERT_TRUE(convertToTarget(grey, ColourSource::srgb(), prophoto).changed);
    EXPECT_EQ(grey.format(), QImage::Format_RGB888);
}

// One transform per pair, shared by every picture and thread; the cache keeps the 32 most
// recently used.
TEST_F(ColourTest, TransformsAreBuiltOncePerPairAndTheCacheIsBounded) {
    // Starts from an empty cache so that the first build below is counted, whatever earlier tests
    // built.
    clearTransformCache();
    const ColourSource p3 = ColourSource::fromCicp({12, 13, 0, true});
    const quint64 start = transformsBuilt();
    QList<int> jobs;
    for (int i = 0; i < 30; ++i) jobs << i;
    // Thirty conversions with the same pair, spread over the thread pool; exactly one build must
    // be counted, so concurrent first uses must wait for, and share, one transform.
    const QList<QImage> done = QtConcurrent::blockingMapped(jobs, [&](int) {
        QImage img = test::patternImage({60, 45}, QImage::Format_RGB888);
        convertToTarget(img, p3, ColourTarget::srgb());
        return img;
    });
    EXPECT_EQ(transformsBuilt() - start, 1u);
    // All results must be equal, which would not hold if a thread had used a half-built or
    // different transform.
    for (const QImage& img : done) EXPECT_EQ(img, done.first());

    const quint64 before = transformsBuilt();
    QImage img = test::patternImage({8, 8}, QImage::Format_RGB888);
    // Gammas 1.50, 1.52, …, 2.14 give 33 distinct sources, one more than the cache holds, so each
    // needs its own build and the first is pushed out by the 33rd.
    for (int i = 0; i < 33; ++i) convertToTarget(img, ColourSource::fromIcc(gammaProfile(1.5 + i * 0.02)), ColourTarget::srgb());
    EXPECT_EQ(transformsBuilt() - before, 33u);
    // the most recent one is kept, the first one was pushed out
    convertToTarget(img, ColourSource::fromIcc(gammaProfile(1.5 + 32 * 0.02)), ColourTarget::srgb());
    EXPECT_EQ(transformsBuilt() - before, 33u);
    // Gamma 1.5 was the least recently used and was evicted, so using it again costs one more
    // build (34).
    convertToTarget(img, ColourSource::fromIcc(gammaProfile(1.5)), ColourTarget::srgb());
    EXPECT_EQ(transformsBuilt() - before, 34u);
}

// The readers walk only the headers and refuse what does not add up.
TEST_F(ColourTest, JpegSegmentsAreAssembledAndCheckedInOrder) {
    const QByteArray profile = tableProfile();
    // More than three segments' worth of bytes, so the profile needs at least four segments and
    // ordering and counting really matter.
    ASSERT_GT(profile.size(), 3 * 65519);
    // `save` creates the file empty; Qt then writes the chart over it as a quality-90 JPEG with no
    // profile.
    const QString file = save("chart.jpg", {});
    chart().save(file, "JPEG", 90);
    const QByteArray plain = fileBytes(file);
    // ICC_PROFILE segments, each with its sequence number and the count
    auto segments = [&](const QList<int>& order, int count) {
        QByteArray out;
        // A JPEG segment holds at most 65535 bytes including its 2 length bytes; taking away the
        // 12-byte "ICC_PROFILE\0" and the sequence and count bytes leaves 65535 − 2 − 12 − 2 =
        // 65519 bytes of profile per segment.
        const int chunk = 65519;
        for (int seq : order) {
            // Sequence numbers start at 1, so segment `seq` carries profile bytes from (seq − 1) ×
            // 65519; the last one is shorter.
            const QByteArray part = profile.mid(qsizetype(seq - 1) * chunk, chunk);
            const QByteArray body = QByteArray("ICC_PROFILE\0", 12) + char(seq) + char(count) + part;
            // The length field counts itself, so it is the body size plus 2, written big-endian
            // after the APP2 marker.
            const int len = int(body.size()) + 2;
            out += QByteArray("\xFF\xE2") + char(len >> 8) + char(len & 0xFF) + body;
        }
        return out;
    };
    // Rounds up: a profile of 200000 bytes needs (200000 + 65518) / 65519 = 4 segments.
    const int count = int((profile.size() + 65518) / 65519);
    // Inserts the segments right after the 2-byte start-of-image marker, ahead of the segments Qt
    // wrote.
    auto withSegments = [&](const QByteArray& segs) { return plain.left(2) + segs + plain.mid(2); };
    auto read = [](const QByteArray& bytes) {
        QBuffer b;
        b.setData(bytes);
        b.open(QIODevice::ReadOnly);
        return readJpegColour(b);
    };
    QList<int> inOrder, shuffled;
    for (int i = 1; i <= count; ++i) inOrder << i;
    for (int i = count; i >= 1; --i) shuffled << i;
    EXPECT_EQ(read(withSegments(segments(inOrder, count))).source.icc(), profile);
    // Segments in reverse order must still assemble into the same bytes, so the reader places each
    // one by its sequence number, not by where it appears in the file.
    EXPECT_EQ(read(withSegments(segments(shuffled, count))).source.icc(), profile);
    const JpegColour plainInfo = read(plain);
    EXPECT_EQ(plainInfo.source.kind(), ColourSource::Kind::Srgb);
    EXPECT_EQ(plainInfo.components, 3);
    const struct {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        {"a segment missing", withSegments(segments(inOrder.mid(1), count))},
        {"a segment twice", withSegments(segments(inOrder + QList<int>{1}, count))},
        {"counts that disagree", withSegments(segments({1}, count) + segments(inOrder.mid(1), count + 1))},
        {"a segment past the end", plain.left(2) + segments({1}, count).left(3000)},
        {"a length below 2", plain.left(2) + QByteArray("\xFF\xE2\x00\x01", 4) + plain.mid(2)},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        // Every broken form falls back to the untagged (sRGB) description rather than a partial
        // profile.
        EXPECT_EQ(read(c.bytes).source.kind(), ColourSource::Kind::Srgb);
    }
}

// Checks that PNG colour chunks take precedence in the order cICP, then iCCP, then sRGB, and that
// a damaged, oversized or overrunning chunk gives the untagged description.
TEST_F(ColourTest, PngChunksFollowTheirPrecedenceAndBounds) {
    const QByteArray prophoto = fileBytes(kColord + "ProPhotoRGB.icc");
    const QByteArray srgbChunk = test::pngChunk("sRGB", QByteArray(1, '\0'));
    const QByteArray cicp = test::pngChunk("cICP", QByteArray("\x09\x08\x00\x00", 4));
    QByteArray damaged = iccpChunk(prophoto);
    // Alters the chunk's last byte, so the chunk no longer matches its checksum or its compressed
    // data.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x55);
    // an iCCP that inflates past the bound: 17 MB of zeros in a few kilobytes
    const QByteArray bomb = test::pngChunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(QByteArray(17 << 20, '\0'), 9).mid(4));
    QByteArray badLength = test::pngChunk("tEXt", "a\0b");
    // Overwrites the top byte of the chunk's length with 0x10, so the declared length is at least
    // 0x10000000 (256 MiB) while only a few bytes follow.
    badLength[0] = char(0x10);  // 256 MB said, a few bytes there
    const QImage img = test::patternImage({16, 8}, QImage::Format_RGB888);
    const struct {
        const char* name;
        QByteArray chunks;
        ColourSource::Kind kind;
    } cases[] = {
        {"nothing", {}, ColourSource::Kind::Srgb},
        {"sRGB", srgbChunk, ColourSource::Kind::Srgb},
        {"iCCP over sRGB", srgbChunk + iccpChunk(prophoto), ColourSource::Kind::Icc},
        {"cICP over iCCP", iccpChunk(prophoto) + cicp, ColourSource::Kind::Cicp},
        {"a damaged iCCP", damaged, ColourSource::Kind::Srgb},
        {"an iCCP over 16 MB inflated", bomb, ColourSource::Kind::Srgb},
        {"a chunk past the end", badLength, ColourSource::Kind::Srgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = pngWithChunks(img, c.chunks);
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        const ColourSource s = readPngColour(b);
        EXPECT_EQ(s.kind(), c.kind);
        if (c.kind == ColourSource::Kind::Icc) EXPECT_EQ(s.icc(), prophoto);
        // `Cicp` compares all four fields, so the reader must keep the chunk's matrix and
        // full-range bytes as given (0 and false here), not only primaries and transfer.
        if (c.kind == ColourSource::Kind::Cicp) EXPECT_EQ(s.cicp(), (Cicp{9, 8, 0, false}));
    }
}

TEST_F(ColourTest, WebpChunksAreCheckedAgainstTheRiffSize) {
    const QByteArray bluish = fileBytes(kColord + "Bluish.icc");
    const QImage img = test::patternImage({16, 8}, QImage::Format_RGB888);
    // The profile travels in an ICCP chunk, so the reader can only find it through the VP8X flag
    // and chunk walk.
    const QByteArray good = webpWithProfile(img, bluish);
    ASSERT_FALSE(good.isEmpty());
    QByteArray plain;
    {
        QBuffer b(&plain);
        b.open(QIODevice::WriteOnly);
        // Qt's own output is the simple format, with no VP8X and so no place for a profile.
        img.save(&b, "WEBP", 100);
    }
    QByteArray shortRiff = good;
    // The RIFF size becomes 40 (little-endian), so the RIFF ends at byte 48. The ICCP chunk's
    // header ends at byte 42, so its declared size runs past the RIFF.
    shortRiff[4] = char(40);  // the RIFF ends inside the ICCP chunk
    shortRiff[5] = shortRiff[6] = shortRiff[7] = 0;
    const struct {
        const char* name;
        QByteArray bytes;
        ColourSource::Kind kind;
    } cases[] = {
        {"ICCP", good, ColourSource::Kind::Icc},
        {"the simple format", plain, ColourSource::Kind::Srgb},
        {"a chunk past the RIFF size", shortRiff, ColourSource::Kind::Srgb},
        {"cut in the ICCP chunk", good.left(60), ColourSource::Kind::Srgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        const ColourSource s = readWebpColour(b);
        EXPECT_EQ(s.kind(), c.kind);
        if (c.kind == ColourSource::Kind::Icc) EXPECT_EQ(s.icc(), bluish);
    }
}

namespace {

// A flat picture of one colour, written by libvips with `profile` embedded (none when
// empty) in the format the name's extension names.
QString flatWithProfile(const QString& file, QRgb colour, const QByteArray& profile, QSize size = {64, 48}) {
    // Builds the pixels packed as RGB triplets, 3 × width × height bytes, which is the layout
    // `vips_image_new_from_memory_copy` is told to expect.
    QByteArray packed;
    for (int i = 0; i < size.width() * size.height(); ++i)
        packed.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    VipsImage* v = vips_image_new_from_memory_copy(packed.constData(), size_t(packed.size()), size.width(),
                                                   size.height(), 3, VIPS_FORMAT_UCHAR);
    if (!v) return {};
    // The copying setter is used because `profile` stays owned by the caller; an empty profile
    // writes a file with no profile.
    if (!profile.isEmpty()) vips_image_set_blob_copy(v, VIPS_META_ICC_NAME, profile.constData(), size_t(profile.size()));
    const QByteArray name = QFile::encodeName(file);
    // JPEG is written at quality 95 so that a flat patch keeps its colour; every other format is
    // chosen by libvips from the extension.
    const int rc = file.endsWith(QLatin1String(".jpg")) ? vips_jpegsave(v, name.constData(), "Q", 95, nullptr)
                                                         : vips_image_write_to_file(v, name.constData(), nullptr);
    g_object_unref(v);
    if (rc != 0) {
        ADD_FAILURE() << "libvips cannot write " << file.toStdString() << ": " << vips_error_buffer();
        // The error buffer is cleared after reporting, so the message does not carry over into a
        // later failure.
        vips_error_clear();
        return {};
    }
    return file;
}

// Each function that gives pixels, asked for the picture at its own size or smaller, for
// a target; the colour at the centre.
struct DecodeWay {
    // The name is matched as text by the tests: names containing "alpha", and the two full-size
    // ways, get extra checks.
    const char* name;
    std::function<std::optional<QImage>(const QString&, const ColourTarget&)> decode;
};
std::vector<DecodeWay> decodeWays() {
    return {
        {"decodeScaled", [](const QString& p, const ColourTarget& t) {
             // Halves the size with the boolean set to true, while the "with alpha" way passes
             // false at full size; the alpha check is made only for the "with alpha" way.
             return decodeScaled(p, [](QSize s) { return s / 2; }, true, nullptr, t);
         }},
        {"decodeScaled with alpha", [](const QString& p, const ColourTarget& t) {
             return decodeScaled(p, [](QSize s) { return s; }, false, nullptr, t);
         }},
        {"decodeThumbnail", [](const QString& p, const ColourTarget& t) {
             // Asks for a quarter of the size; flat pictures keep the same centre colour at any
             // size.
             return decodeThumbnail(p, [](QSize s) { return s / 4; }, nullptr, nullptr, t);
         }},
        {"decodePicture", [](const QString& p, const ColourTarget& t) { return decodePicture(p, nullptr, t); }},
    };
}

// For the flat test pictures any pixel would do; the centre avoids edge effects of scaling.
QRgb centreOf(const QImage& img) {
    return img.pixel(img.width() / 2, img.height() / 2);
}

::testing::AssertionResult near(QRgb got, QRgb want, int tolerance) {
    // Each channel is checked on its own against the tolerance, and the failure message prints
    // both colours so a wrong channel shows at once.
    if (std::abs(qRed(got) - qRed(want)) <= tolerance && std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
        std::abs(qBlue(got) - qBlue(want)) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << qRed(got) << "," << qGreen(got) << "," << qBlue(got)
                                         << "), want about (" << qRed(want) << "," << qGreen(want) << ","
                                         << qBlue(want) << ")";
}

}  // namespace

// Decoding honours the picture's profile in every format's decoder and every function
// that gives pixels, for the sRGB target and for a screen's own profile.
TEST_F(ColourTest, DecodedPicturesAreConvertedToTheTarget) {
    const QByteArray prophoto = fileBytes(kColord + "ProPhotoRGB.icc");
    const QByteArray swapped = fileBytes(kColord + "SwappedRedAndGreen.icc");
    ASSERT_FALSE(swapped.isEmpty()) << "colord-data is missing";
    // (150, 100, 80) is the colour of the known example, and under ProPhoto it is expected to show
    // as #cd695e.
    const QRgb skin = qRgb(150, 100, 80);
    QImage red(64, 48, QImage::Format_RGB888);
    red.fill(qRgb(255, 0, 0));
    QImage redAlpha(64, 48, QImage::Format_ARGB32);
    redAlpha.fill(qRgba(255, 0, 0, 200));
    // An indexed copy of the red picture, so that the palette decoding path also has its profile
    // applied.
    QImage palette = red.convertToFormat(QImage::Format_Indexed8);
    QImage skinImage(64, 48, QImage::Format_RGB888);  // written losslessly as WebP
    skinImage.fill(skin);

    struct Case {
        const char* name;
        QString file;
        ColourTarget target;
        QRgb want;
        int tolerance;
    };
    // A ProPhoto screen profile must give a real target; if it were folded into sRGB, the screen
    // cases would test nothing.
    const ColourTarget onProPhoto = ColourTarget::fromProfile(prophoto);
    ASSERT_FALSE(onProPhoto.isSrgb());
    const Case cases[] = {
        {"ProPhoto JPEG", flatWithProfile(path("prophoto.jpg"), skin, prophoto), {}, qRgb(0xcd, 0x69, 0x5e), 3},
        {"ProPhoto TIFF (the profile Qt's reader finds)", flatWithProfile(path("prophoto.tif"), skin, prophoto), {},
         qRgb(0xcd, 0x69, 0x5e), 1},
        {"ProPhoto WebP", save("prophoto.webp", webpWithProfile(skinImage, prophoto)), {}, qRgb(0xcd, 0x69, 0x5e), 1},
        {"ProPhoto JPEG XL",
         writeJxlWithProfile(path("prophoto.jxl"), flatWithProfile(path("skin.png"), skin, {}), prophoto)
             ? path("prophoto.jxl")
             : QString(),
         {}, qRgb(0xcd, 0x69, 0x5e), 1},
        {"PNG with red and green swapped", save("swapped.png", pngWithChunks(red, iccpChunk(swapped))), {},
         qRgb(0, 255, 0), 2},
        {"PNG with alpha, red and green swapped",
         save("swapped-alpha.png", pngWithChunks(redAlpha, iccpChunk(swapped))), {}, qRgb(0, 255, 0), 2},
        {"palette PNG, red and green swapped", save("swapped-palette.png", pngWithChunks(palette, iccpChunk(swapped))),
         {}, qRgb(0, 255, 0), 2},
        {"untagged picture on a ProPhoto screen", flatWithProfile(path("plain-skin.png"), qRgb(0xcd, 0x69, 0x5e), {}),
         onProPhoto, skin, 2},
        {"ProPhoto JPEG on a ProPhoto screen", flatWithProfile(path("prophoto2.jpg"), skin, prophoto), onProPhoto,
         skin, 3},
        {"PNG whose profile is cut short: shown as stored",
         save("cut.png", pngWithChunks(red, iccpChunk(prophoto.left(prophoto.size() / 2)))), {}, qRgb(255, 0, 0), 0},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.isEmpty()) << c.name;
        // Every way of decoding is run on every file, so a decoder path that skipped conversion
        // would show up as its own failure.
        for (const DecodeWay& way : decodeWays()) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            const std::optional<QImage> img = way.decode(c.file, c.target);
            ASSERT_TRUE(img.has_value());
            EXPECT_TRUE(near(centreOf(*img), c.want, c.tolerance));
            // Alpha is checked only for the alpha PNG decoded by the way that keeps alpha; 200
            // must pass through the conversion unchanged.
            if (c.file.contains(QLatin1String("alpha")) && QString::fromLatin1(way.name).contains("alpha"))
                EXPECT_EQ(qAlpha(centreOf(*img)), 200) << "alpha is not colour";
        }
    }
}

// Untagged pictures and pictures tagged sRGB, for the sRGB target, are exactly what the
// decoder gave: the same bytes as Qt's own reading of the file.
TEST_F(ColourTest, SrgbPicturesDecodeByteIdentical) {
    const QImage pattern = chart();
    // One file has no colour chunk and one has only an sRGB chunk; both must take the
    // no-conversion path.
    const QString plain = save("plain.png", pngWithChunks(pattern, {}));
    const QString srgbChunk = save("srgb-chunk.png", pngWithChunks(pattern, test::pngChunk("sRGB", QByteArray(1, '\0'))));
    for (const QString& file : {plain, srgbChunk}) {
        SCOPED_TRACE(file.toStdString());
        // Qt's own decoding, with no colour handling of this library, is the byte-for-byte
        // reference.
        const QImage qt = QImage(file).convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(qt.isNull());
        for (const DecodeWay& way : decodeWays()) {
            SCOPED_TRACE(way.name);
            if (QString::fromLatin1(way.name) != QLatin1String("decodeScaled with alpha") &&
                QString::fromLatin1(way.name) != QLatin1String("decodePicture"))
                continue;  // the others shrink: compared with Qt's pixels only at full size
            const std::optional<QImage> img = way.decode(file, ColourTarget::srgb());
            ASSERT_TRUE(img.has_value());
            // The result is brought to RGB888 so that rows compare as 3 × width bytes, whatever
            // format the decoder returned.
            const QImage got = img->convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(got.size(), qt.size());
            // Compares raw row bytes rather than whole images, since the images could differ in
            // their colour-space field while holding the same pixels.
            for (int y = 0; y < got.height(); ++y)  // the pixels alone: Qt's copy also names its colour space
                ASSERT_EQ(std::memcmp(got.constScanLine(y), qt.constScanLine(y), size_t(got.width()) * 3), 0) << "row " << y;
        }
    }
}
