#include "library/docconvert.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <png.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomicfile.h"
#include "base/files.h"

// Exported by libmupdf but not declared in its public headers: what the store charges for
// a pixmap, its record plus w * h * n sample bytes.
extern "C" size_t fz_pixmap_size(fz_context* ctx, fz_pixmap* pix);

namespace glimora {

namespace {

// MuPDF's own warnings (repairs, padded streams, odd fonts): silent unless asked for with
// QT_LOGGING_RULES="glimora.mupdf.debug=true". The errors that matter come back as values.
Q_LOGGING_CATEGORY(lcMupdf, "glimora.mupdf", QtWarningMsg)

// Pictures larger than this many pixels are refused before any memory is taken for them
// (a 4-component picture of this size needs 512 MB). An A0 poster at 144 dpi is 16 Mpx.
constexpr qint64 kMaxPixels = qint64(1) << 27;

// ---- MuPDF handles ------------------------------------------------------------------

void logMupdf(void*, const char* message) { qCDebug(lcMupdf) << message; }

struct ContextDrop {
    void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};
using Context = std::unique_ptr<fz_context, ContextDrop>;

template <typename T, void (*Drop)(fz_context*, T*)>
struct Dropper {
    fz_context* ctx = nullptr;
    void operator()(T* p) const { Drop(ctx, p); }
};
template <typename T, void (*Drop)(fz_context*, T*)>
using Owned = std::unique_ptr<T, Dropper<T, Drop>>;

using Document = Owned<fz_document, fz_drop_document>;
using Page = Owned<fz_page, fz_drop_page>;
using Pixmap = Owned<fz_pixmap, fz_drop_pixmap>;
using Device = Owned<fz_device, fz_drop_device>;
using Image = Owned<fz_image, fz_drop_image>;
using Object = Owned<pdf_obj, pdf_drop_obj>;

// Runs one MuPDF step; a MuPDF error comes back as its message. MuPDF unwinds with
// longjmp, so a step only stores plain pointers and values: no C++ object with a
// destructor may live inside it.
template <typename Step>
std::optional<QString> attempt(fz_context* ctx, Step&& step) {
    fz_try(ctx) { step(); }
    fz_catch(ctx) { return QString::fromUtf8(fz_caught_message(ctx)); }
    return std::nullopt;
}

// One context per call: calls on different threads share nothing. MuPDF's messages go to
// lcMupdf instead of stderr.
Context newContext(QString* error) {
    Context ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
    if (!ctx) {
        *error = QStringLiteral("MuPDF 无法启动");
        return {};
    }
    fz_set_warning_callback(ctx.get(), logMupdf, nullptr);
    fz_set_error_callback(ctx.get(), logMupdf, nullptr);
    if (auto e = attempt(ctx.get(), [&] { fz_register_document_handlers(ctx.get()); })) {
        *error = *e;
        return {};
    }
    return ctx;
}

Document openDocument(fz_context* ctx, const QString& path, QString* error) {
    // MuPDF opens with fopen: a FIFO would block for ever, a folder fails late and oddly.
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("文件不存在：%1").arg(path);
        return Document(nullptr, {ctx});
    }
    if (!info.isFile()) {
        *error = QStringLiteral("不是文件：%1").arg(path);
        return Document(nullptr, {ctx});
    }
    const QByteArray name = QFile::encodeName(path);
    fz_document* raw = nullptr;
    if (auto e = attempt(ctx, [&] { raw = fz_open_document(ctx, name.constData()); })) {
        *error = QStringLiteral("无法打开文档：%1").arg(*e);
    }
    return Document(raw, {ctx});
}

// ---- PNG encoding -------------------------------------------------------------------

// A picture handed from the rendering thread to an encoder: tightly packed rows of n
// 8-bit samples per pixel, n = 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (not premultiplied).
struct Raster {
    int w = 0, h = 0, n = 0;
    std::unique_ptr<unsigned char[]> data;
};

struct PngSink {
    QByteArray bytes;
    QString error;
};

void pngAppend(png_structp png, png_bytep data, png_size_t length) {
    static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message) {
    static_cast<PngSink*>(png_get_error_ptr(png))->error = QString::fromUtf8(message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp message) { qCDebug(lcMupdf) << "libpng:" << message; }

// Text and drawings repeat pixels along their rows; photographs and scans do not. A few
// sampled rows tell which: more than half the pixels equal to their left neighbour.
bool looksFlat(const Raster& r) {
    const size_t stride = size_t(r.w) * size_t(r.n);
    const int rows = qMin(r.h, 64);
    qint64 same = 0, total = 0;
    for (int k = 0; k < rows; ++k) {
        const unsigned char* row = r.data.get() + stride * size_t(qint64(k) * r.h / rows);
        for (size_t x = size_t(r.n); x < stride; x += size_t(r.n)) {
            same += std::memcmp(row + x, row + x - size_t(r.n), size_t(r.n)) == 0;
            ++total;
        }
    }
    return 2 * same >= total;
}

// The whole PNG file in memory. Flat pictures (rendered text pages) go unfiltered at zlib
// level 3: 8 % larger than MuPDF's own writer (unfiltered, level 6) in about a quarter of
// its time. Photographs and scans take the "up" filter at level 1: half the size of
// MuPDF's writer, 5 % above the best filtered level 6 at a sixth of its time or less.
// Figures in docs/benchmarks.md, "Document conversion".
bool encodePng(const Raster& r, PngSink* sink) {
    static const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    const bool flat = looksFlat(r);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, pngError, pngWarning);
    if (!png) {
        sink->error = QStringLiteral("libpng 无法启动");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (sink->error.isEmpty()) sink->error = QStringLiteral("PNG 编码失败");
        return false;
    }
    sink->bytes.reserve(qsizetype(r.w) * r.h * r.n / 8 + 1024);
    png_set_write_fn(png, sink, pngAppend, pngFlush);
    png_set_IHDR(png, info, png_uint_32(r.w), png_uint_32(r.h), 8, colourTypes[r.n - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, flat ? PNG_FILTER_NONE : PNG_FILTER_UP);
    png_set_compression_level(png, flat ? 3 : 1);
    png_write_info(png, info);
    const size_t stride = size_t(r.w) * size_t(r.n);
    for (int y = 0; y < r.h; ++y) png_write_row(png, r.data.get() + stride * size_t(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- Encoders on every core ---------------------------------------------------------

// Pictures are made in order on the calling thread and encoded on worker threads; the
// caller takes the encoded files back in the same order and writes them. At most
// `capacity` pictures are held at once, made or encoded, so memory stays bounded by a few
// pictures however long the document.
class EncoderPool {
public:
    explicit EncoderPool(int threads) {
        threads = qBound(1, threads, 8);
        capacity_ = threads + 2;
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    ~EncoderPool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    int capacity() const { return capacity_; }

    void submit(int index, Raster raster) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({index, std::move(raster)});
        }
        wake_.notify_one();
    }

    bool ready(int index) {
        std::lock_guard lock(mutex_);
        return done_.count(index) != 0;
    }

    // The encoded file of picture `index`, waiting for it; removes it from the pool.
    PngSink take(int index) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_.count(index) != 0; });
        PngSink sink = std::move(done_[index]);
        done_.erase(index);
        return sink;
    }

private:
    struct Job {
        int index;
        Raster raster;
    };

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            PngSink sink;
            try {
                if (!encodePng(job.raster, &sink)) sink.bytes.clear();
            } catch (const std::exception& e) {
                sink.bytes.clear();
                sink.error = QString::fromUtf8(e.what());
            }
            job.raster.data.reset();
            {
                std::lock_guard lock(mutex_);
                done_[job.index] = std::move(sink);
            }
            finished_.notify_all();
        }
    }

    int capacity_ = 2;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Job> queue_;
    std::map<int, PngSink> done_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

int encoderThreads() { return QThread::idealThreadCount(); }

// Creates the output folder, with its parents, when nothing of that name exists.
bool makeOutputFolder(const QString& folder, QString* error) {
    glimora::mkdir(folder);
    if (QFileInfo(folder).isDir()) return true;
    *error = QStringLiteral("无法创建文件夹：%1").arg(folder);
    return false;
}

// Writes the encoded pictures in order as they come back from the pool: "{i}.png" in the
// folder, which is made before the first file. Stops at the first failure.
class OrderedWriter {
public:
    OrderedWriter(EncoderPool& pool, QString folder, int maximum, const ConvertProgress& progress)
        : pool_(pool), folder_(std::move(folder)), maximum_(maximum), progress_(progress) {}

    int written() const { return next_; }
    const QString& error() const { return error_; }
    bool failed() const { return !error_.isEmpty(); }

    bool makeFolder() {
        if (!folderMade_) folderMade_ = makeOutputFolder(folder_, &error_);
        return folderMade_;
    }

    void submit(Raster raster) {
        pool_.submit(submitted_++, std::move(raster));
        while (!failed() && next_ < submitted_ && (submitted_ - next_ >= pool_.capacity() || pool_.ready(next_))) {
            writeNext();
        }
    }

    void finish() {
        while (!failed() && next_ < submitted_) writeNext();
    }

    // Which picture failed, for the caller's message: the index of the next one to write.
    int failedIndex() const { return next_; }

private:
    void writeNext() {
        PngSink sink = pool_.take(next_);
        if (sink.bytes.isEmpty()) {
            error_ = sink.error.isEmpty() ? QStringLiteral("PNG 编码失败") : sink.error;
            return;
        }
        if (!makeFolder()) return;
        const QString path = joinNative(folder_, QString::number(next_) + QStringLiteral(".png"));
        // A link planted under an output name is replaced as a link, never written through.
        QString why;
        if (!writeFileAtomic(path, sink.bytes, &why)) {
            error_ = QStringLiteral("无法写入 %1：%2").arg(path, why);
            return;
        }
        ++next_;
        if (progress_) progress_(next_, maximum_);
    }

    EncoderPool& pool_;
    QString folder_;
    int maximum_;
    const ConvertProgress& progress_;
    int submitted_ = 0;
    int next_ = 0;
    bool folderMade_ = false;
    QString error_;
};

// ---- Pages --------------------------------------------------------------------------

// Page `index` drawn as 8-bit RGB on white, sized as MuPDF sizes a page pixmap: the
// bounds of the page under the zoom, rounded outwards with its small tolerance.
std::optional<Raster> renderPage(fz_context* ctx, fz_document* doc, int index, double zoom, QString* error) {
    fz_page* rawPage = nullptr;
    if (auto e = attempt(ctx, [&] { rawPage = fz_load_page(ctx, doc, index); })) {
        *error = *e;
        return std::nullopt;
    }
    Page page(rawPage, {ctx});
    const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
    fz_irect box{};
    if (auto e = attempt(ctx, [&] { box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page.get()), ctm)); })) {
        *error = *e;
        return std::nullopt;
    }
    const qint64 w = qint64(box.x1) - box.x0, h = qint64(box.y1) - box.y0;
    if (w <= 0 || h <= 0 || w * h > kMaxPixels) {
        *error = QStringLiteral("页面尺寸 %1 x %2 无法转换").arg(w).arg(h);
        return std::nullopt;
    }
    Raster r;
    r.w = int(w);
    r.h = int(h);
    r.n = 3;
    r.data.reset(new (std::nothrow) unsigned char[size_t(w * h * 3)]);
    if (!r.data) {
        *error = QStringLiteral("内存不足");
        return std::nullopt;
    }
    std::memset(r.data.get(), 0xFF, size_t(w * h * 3));

    fz_pixmap* rawPix = nullptr;
    if (auto e = attempt(ctx, [&] {
            rawPix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 0, r.data.get());
        })) {
        *error = *e;
        return std::nullopt;
    }
    Pixmap pix(rawPix, {ctx});
    fz_device* rawDev = nullptr;
    if (auto e = attempt(ctx, [&] { rawDev = fz_new_draw_device(ctx, ctm, pix.get()); })) {
        *error = *e;
        return std::nullopt;
    }
    Device dev(rawDev, {ctx});
    if (auto e = attempt(ctx, [&] {
            fz_run_page(ctx, page.get(), dev.get(), fz_identity, nullptr);
            fz_close_device(ctx, dev.get());
        })) {
        *error = *e;
        return std::nullopt;
    }
    return r;
}

// ---- Embedded pictures --------------------------------------------------------------

const QRegularExpression& imageSubtype() {
    static const QRegularExpression re(QStringLiteral("/Subtype(?= */Image)"));
    return re;
}

// Object `num` printed as MuPDF prints PDF syntax (a stream shows its dictionary). Nothing
// when the object cannot be read.
std::optional<QString> objectText(fz_context* ctx, pdf_document* pdf, int num) {
    pdf_obj* raw = nullptr;
    if (attempt(ctx, [&] { raw = pdf_load_object(ctx, pdf, num); })) return std::nullopt;
    Object obj(raw, {ctx});
    char* text = nullptr;
    size_t len = 0;
    if (attempt(ctx, [&] { text = pdf_sprint_obj(ctx, nullptr, 0, &len, obj.get(), 0, 0); })) return std::nullopt;
    QString s = QString::fromLatin1(text, qsizetype(len));
    fz_free(ctx, text);
    return s;
}

// Grey, grey + alpha, RGB or RGBA rows from a decoded picture; other colours are converted
// to RGB, an alpha-only mask becomes black on white, and premultiplied alpha is undone.
std::optional<Raster> rasterFromPixmap(fz_context* ctx, fz_pixmap* decoded, QString* error) {
    fz_pixmap* src = decoded;
    Pixmap converted(nullptr, {ctx});
    fz_colorspace* cs = decoded->colorspace;
    if (cs && (decoded->s > 0 || (!fz_colorspace_is_gray(ctx, cs) && !fz_colorspace_is_rgb(ctx, cs)))) {
        fz_pixmap* raw = nullptr;
        if (auto e = attempt(ctx, [&] {
                raw = fz_convert_pixmap(ctx, decoded, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
            })) {
            *error = QStringLiteral("无法转为 RGB：%1").arg(*e);
            return std::nullopt;
        }
        converted.reset(raw);
        src = raw;
    }
    const int n = src->n;
    const bool mask = !src->colorspace;
    if (src->s > 0 || n < 1 || n > 4 || (mask && n != 1)) {
        *error = QStringLiteral("不支持的像素格式（%1 个分量）").arg(n);
        return std::nullopt;
    }
    Raster r;
    r.w = src->w;
    r.h = src->h;
    r.n = mask ? 1 : n;
    const size_t rowBytes = size_t(src->w) * size_t(n);
    r.data.reset(new (std::nothrow) unsigned char[rowBytes * size_t(src->h)]);
    if (!r.data) {
        *error = QStringLiteral("内存不足");
        return std::nullopt;
    }
    for (int y = 0; y < src->h; ++y) {
        const unsigned char* in = src->samples + src->stride * y;
        unsigned char* out = r.data.get() + rowBytes * size_t(y);
        if (mask) {
            for (int x = 0; x < src->w; ++x) out[x] = 255 - in[x];
        } else if (src->alpha) {
            for (int x = 0; x < src->w; ++x, in += n, out += n) {
                const unsigned a = in[n - 1];
                for (int c = 0; c < n - 1; ++c) out[c] = a ? (unsigned char)qMin(255u, (in[c] * 255u + a / 2) / a) : 0;
                out[n - 1] = (unsigned char)a;
            }
        } else {
            std::memcpy(out, in, rowBytes);
        }
    }
    return r;
}

// Why a conversion could not go on, as the run reports it.
ConvertResult failure(ConvertResult r, const QString& error) {
    r.ok = false;
    r.error = error;
    qCWarning(lcGlimora) << "document conversion:" << error;
    return r;
}

}  // namespace

std::optional<int> pdf_page_num(const QString& document, QString* error) {
    QString why;
    std::optional<int> pages;
    try {
        if (Context ctx = newContext(&why)) {
            Document doc = openDocument(ctx.get(), document, &why);
            int count = 0;
            if (doc) {
                if (auto e = attempt(ctx.get(), [&] { count = fz_count_pages(ctx.get(), doc.get()); })) {
                    why = QStringLiteral("无法读取页数：%1").arg(*e);
                } else {
                    pages = qMax(0, count);
                }
            }
        }
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    if (!pages && error) *error = why;
    return pages;
}

QString documentStem(const QString& document) {
    const QString name = QFileInfo(document).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString pagesFolder(const QString& s_path, const QString& stem) {
    return QDir::toNativeSeparators(joinNative(s_path, stem) + QDir::separator());
}

QString imagesFolder(const QString& s_path, const QString& stem) {
    return QDir::toNativeSeparators(joinNative(pagesFolder(s_path, stem), kImagesFolder) + QDir::separator());
}

ConvertResult pdf2img(const QString& document, const QString& s_path, double zoom, bool testPage,
                      const ConvertProgress& progress) {
    ConvertResult result;
    result.folder = pagesFolder(s_path, documentStem(document));
    if (!(zoom > 0 && zoom <= 16)) return failure(result, QStringLiteral("缩放比例无效：%1").arg(zoom));
    try {
        QString why;
        Context ctx = newContext(&why);
        if (!ctx) return failure(result, why);
        fz_context* c = ctx.get();
        Document doc = openDocument(c, document, &why);
        if (!doc) return failure(result, why);
        int needsPassword = 0;
        int count = 0;
        if (auto e = attempt(c, [&] {
                needsPassword = fz_needs_password(c, doc.get());
                if (!needsPassword) count = fz_count_pages(c, doc.get());
            })) {
            return failure(result, QStringLiteral("无法读取页数：%1").arg(*e));
        }
        if (needsPassword) {
            result.needsPassword = true;
            return failure(result, QStringLiteral("第 1 页：%1").arg(kPdfEncrypted));
        }
        const int pages = testPage ? qMin(count, 1) : count;

        EncoderPool pool(qMin(encoderThreads(), qMax(pages, 1)));
        OrderedWriter writer(pool, result.folder, pages, progress);
        int failedPage = -1;
        QString renderError;
        for (int i = 0; i < pages && !writer.failed(); ++i) {
            std::optional<Raster> raster = renderPage(c, doc.get(), i, zoom, &renderError);
            if (!raster) {
                failedPage = i;
                break;
            }
            writer.submit(std::move(*raster));
        }
        writer.finish();  // the pages before a failed one are still written
        result.written = writer.written();
        if (writer.failed()) {
            return failure(result, QStringLiteral("第 %1 页（%2.png）：%3")
                                       .arg(writer.failedIndex() + 1)
                                       .arg(writer.failedIndex())
                                       .arg(writer.error()));
        }
        if (failedPage >= 0) {
            return failure(result, QStringLiteral("第 %1 页无法转换：%2").arg(failedPage + 1).arg(renderError));
        }
        if (pages == 0 && !writer.makeFolder()) return failure(result, writer.error());
        result.ok = true;
    } catch (const std::exception& e) {
        return failure(result, QStringLiteral("转换中断：%1").arg(QString::fromUtf8(e.what())));
    }
    return result;
}

ConvertResult pdf2image1(const QString& document, const QString& s_path, const ConvertProgress& progress) {
    ConvertResult result;
    result.folder = imagesFolder(s_path, documentStem(document));
    try {
        QString why;
        Context ctx = newContext(&why);
        if (!ctx) return failure(result, why);
        fz_context* c = ctx.get();

        if (!makeOutputFolder(result.folder, &why)) return failure(result, why);

        Document doc = openDocument(c, document, &why);
        if (!doc) return failure(result, why);
        int needsPassword = 0;
        int pageCount = 0;
        pdf_document* pdf = nullptr;
        int objects = 0;
        if (auto e = attempt(c, [&] {
                needsPassword = fz_needs_password(c, doc.get());
                if (!needsPassword) {
                    pageCount = fz_count_pages(c, doc.get());
                    pdf = pdf_specifics(c, doc.get());
                    if (pdf) objects = pdf_xref_len(c, pdf);
                }
            })) {
            return failure(result, QStringLiteral("无法读取文档：%1").arg(*e));
        }
        if (needsPassword) {
            result.needsPassword = true;
            return failure(result, kPdfEncrypted);
        }

        // Progress counts pictures against pages; objectOf names the object behind each
        // picture when its file fails.
        EncoderPool pool(encoderThreads());
        OrderedWriter out(pool, result.folder, qMax(pageCount, 0), progress);
        std::vector<int> objectOf;
        int failedObject = -1;
        QString objectError;
        for (int num = 1; num < objects && !out.failed(); ++num) {
            const std::optional<QString> text = objectText(c, pdf, num);
            if (!text || !text->contains(imageSubtype())) continue;

            pdf_obj* rawObj = nullptr;
            fz_image* rawImage = nullptr;
            std::optional<QString> e = attempt(c, [&] { rawObj = pdf_new_indirect(c, pdf, num, 0); });
            Object ref(rawObj, {c});
            if (!e) e = attempt(c, [&] { rawImage = pdf_load_image(c, pdf, ref.get()); });
            Image image(rawImage, {c});
            if (!e && qint64(image->w) * image->h > kMaxPixels) {
                e = QStringLiteral("图片尺寸 %1 x %2 过大").arg(image->w).arg(image->h);
            }
            fz_pixmap* rawPix = nullptr;
            if (!e) {
                e = attempt(
                    c, [&] { rawPix = fz_get_pixmap_from_image(c, image.get(), nullptr, nullptr, nullptr, nullptr); });
            }
            Pixmap pix(rawPix, {c});
            if (e) {
                failedObject = num;
                objectError = *e;
                break;
            }
            if (qint64(fz_pixmap_size(c, pix.get())) < kMinImageObjectSize) continue;
            std::optional<Raster> raster = rasterFromPixmap(c, pix.get(), &objectError);
            if (!raster) {
                failedObject = num;
                break;
            }
            pix.reset();
            image.reset();
            objectOf.push_back(num);
            out.submit(std::move(*raster));
        }
        out.finish();
        result.written = out.written();
        if (out.failed()) {
            const int num = objectOf.at(size_t(out.failedIndex()));
            return failure(result,
                           QStringLiteral("对象 %1（%2.png）：%3").arg(num).arg(out.failedIndex()).arg(out.error()));
        }
        if (failedObject >= 0) {
            return failure(result, QStringLiteral("对象 %1 无法导出：%2").arg(failedObject).arg(objectError));
        }
        result.ok = true;
    } catch (const std::exception& e) {
        return failure(result, QStringLiteral("导出中断：%1").arg(QString::fromUtf8(e.what())));
    }
    return result;
}

}  // namespace glimora
