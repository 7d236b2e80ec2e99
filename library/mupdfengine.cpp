#include "library/mupdfengine.h"
#include "library/mupdfbudget.h"

#include "base/log.h"
#include "base/platform.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Exported by libmupdf but not declared in its public headers: what the store charges for
// a pixmap, its record plus w * h * n sample bytes.
extern "C" size_t fz_pixmap_size(fz_context* ctx, fz_pixmap* pix);

namespace glimora {

namespace {

// MuPDF's own warnings (repairs, padded streams, odd fonts): silent unless asked for with
// QT_LOGGING_RULES="glimora.mupdf.debug=true". The errors that matter come back as values.
Q_LOGGING_CATEGORY(lcMupdf, "glimora.mupdf", QtWarningMsg)

void logMupdf(void*, const char* message) { qCDebug(lcMupdf) << message; }

// ---- Handles --------------------------------------------------------------------------

template <typename T, void (*Drop)(fz_context*, T*)>
struct Dropper {
    fz_context* ctx = nullptr;
    void operator()(T* p) const { Drop(ctx, p); }
};
template <typename T, void (*Drop)(fz_context*, T*)>
using Owned = std::unique_ptr<T, Dropper<T, Drop>>;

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

const QRegularExpression& imageSubtype() {
    static const QRegularExpression re(QStringLiteral("/Subtype(?= */Image)"));
    return re;
}

}  // namespace

struct MupdfEngine::Impl {
    mupdfbudget::Budget budget;  // first in, last out: the context allocates from it until dropped
    int fd = -1;
    FILE* file = nullptr;  // reads fd; closes it
    fz_alloc_context alloc{};
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    QString path;

    qint64 pageTimeMs = kPageTimeLimitMs;

    ~Impl() {
        if (doc) fz_drop_document(ctx, doc);
        if (ctx) fz_drop_context(ctx);
        if (file)
            std::fclose(file);
        else if (fd >= 0)
            sys::close(fd);
    }

    // A reason for the user from MuPDF's message, which is logged as it is.
    QString reason(const QString& what, const QString& mupdf) const {
        qCWarning(lcMupdf).noquote() << what << mupdf;
        if (budget.exhausted.load())
            return QStringLiteral("文档需要的内存超过上限（%1 MB），无法转换").arg(budget.limit >> 20);
        return what;
    }
};

namespace {

// The cookie of the page being drawn, aborted by the alarm when its time is up.
fz_cookie* volatile g_drawing = nullptr;
void abortDrawing() {
    if (fz_cookie* c = g_drawing) c->abort = 1;
}

// MuPDF's words for a picture whose size it cannot handle.
bool pictureTooLarge(const QString& mupdf) {
    static const QRegularExpression re(
        QStringLiteral("(image|pixmap|bitmap)[a-z ]*(too large|too wide|too high|might overflow|out of range)"),
        QRegularExpression::CaseInsensitiveOption);
    return mupdf.contains(re);
}

}  // namespace

MupdfEngine::MupdfEngine(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MupdfEngine::~MupdfEngine() = default;

std::unique_ptr<MupdfEngine> MupdfEngine::open(int fd, const QString& path, const Options& options,
                                               QString* error) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->fd = fd;
    d->budget.limit = options.memoryBudget;
    d->pageTimeMs = options.pageTimeMs;
    const sys::Result<sys::FileStatus> st = sys::status(d->fd);
    if (!st || !st->regular) {
        *error = QStringLiteral("不是文件：%1").arg(path);
        return nullptr;
    }
    d->file = sys::readStream(d->fd);
    if (!d->file) {
        *error = QStringLiteral("无法读取文件：%1").arg(path);
        return nullptr;
    }
    d->alloc = fz_alloc_context{&d->budget, mupdfbudget::allocate, mupdfbudget::reallocate, mupdfbudget::release};
    d->ctx = fz_new_context(&d->alloc, nullptr, FZ_STORE_DEFAULT);
    if (!d->ctx) {
        *error = QStringLiteral("MuPDF 无法启动");
        return nullptr;
    }
    fz_context* ctx = d->ctx;
    fz_set_warning_callback(ctx, logMupdf, nullptr);
    fz_set_error_callback(ctx, logMupdf, nullptr);
    // The handler is chosen by the document's own name, as MuPDF does for a path.
    const QByteArray magic = QFile::encodeName(QFileInfo(path).fileName());
    fz_document* doc = nullptr;
    fz_stream* stream = nullptr;
    const auto e = attempt(ctx, [&] {
        fz_register_document_handlers(ctx);
        stream = fz_open_file_ptr_no_close(ctx, d->file);
        doc = fz_open_document_with_stream(ctx, magic.constData(), stream);
    });
    if (stream) fz_drop_stream(ctx, stream);  // the document keeps its own reference
    if (e) {
        *error = d->reason(QStringLiteral("无法打开文档（不是支持的文档格式，或文件已损坏）：%1").arg(path), *e);
        return nullptr;
    }
    d->doc = doc;
    return std::unique_ptr<MupdfEngine>(new MupdfEngine(std::move(d)));
}

bool MupdfEngine::needsPassword() {
    int needs = 0;
    attempt(d->ctx, [&] { needs = fz_needs_password(d->ctx, d->doc); });
    return needs != 0;
}

std::optional<int> MupdfEngine::pageCount(QString* error) {
    int count = 0;
    if (auto e = attempt(d->ctx, [&] { count = fz_count_pages(d->ctx, d->doc); })) {
        *error = d->reason(QStringLiteral("无法读取文档的页数"), *e);
        return std::nullopt;
    }
    return qMax(0, count);
}

std::optional<Raster> MupdfEngine::renderPage(int index, double zoom, QString* error) {
    fz_context* ctx = d->ctx;
    const QString failed = QStringLiteral("页面内容无法解析");
    fz_page* rawPage = nullptr;
    if (auto e = attempt(ctx, [&] { rawPage = fz_load_page(ctx, d->doc, index); })) {
        *error = d->reason(failed, *e);
        return std::nullopt;
    }
    Page page(rawPage, {ctx});
    const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
    fz_irect box{};
    if (auto e = attempt(ctx, [&] { box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page.get()), ctm)); })) {
        *error = d->reason(failed, *e);
        return std::nullopt;
    }
    const qint64 w = qint64(box.x1) - box.x0, h = qint64(box.y1) - box.y0;
    if (w <= 0 || h <= 0 || w * h > kMaxPagePixels) {
        *error = QStringLiteral("页面尺寸 %1 x %2 无法转换").arg(w).arg(h);
        return std::nullopt;
    }
    Raster r;
    r.w = int(w);
    r.h = int(h);
    r.n = 3;
    r.data.reset(new (std::nothrow) uchar[size_t(w * h * 3)]);
    if (!r.data) {
        *error = QStringLiteral("内存不足");
        return std::nullopt;
    }
    std::memset(r.data.get(), 0xFF, size_t(w * h * 3));

    fz_pixmap* rawPix = nullptr;
    if (auto e = attempt(ctx, [&] {
            rawPix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 0, r.data.get());
        })) {
        *error = d->reason(failed, *e);
        return std::nullopt;
    }
    Pixmap pix(rawPix, {ctx});
    fz_device* rawDev = nullptr;
    if (auto e = attempt(ctx, [&] { rawDev = fz_new_draw_device(ctx, ctm, pix.get()); })) {
        *error = d->reason(failed, *e);
        return std::nullopt;
    }
    Device dev(rawDev, {ctx});
    // The page's drawing is bounded in time: the alarm aborts the cookie, which MuPDF
    // checks between the operations of the page.
    fz_cookie cookie{};
    g_drawing = &cookie;
    sys::setAlarm(d->pageTimeMs, abortDrawing);
    const auto e = attempt(ctx, [&] {
        fz_run_page(ctx, page.get(), dev.get(), fz_identity, &cookie);
        fz_close_device(ctx, dev.get());
    });
    sys::setAlarm(0, nullptr);
    g_drawing = nullptr;
    if (cookie.abort) {
        qCWarning(lcMupdf).noquote() << "page" << index << "aborted after" << d->pageTimeMs << "ms";
        *error = pageTimeText(d->pageTimeMs);
        return std::nullopt;
    }
    if (e) {
        *error = pictureTooLarge(*e) ? d->reason(QStringLiteral("页面中的图片过大，无法绘制"), *e) : d->reason(failed, *e);
        return std::nullopt;
    }
    return r;
}

int MupdfEngine::objectCount() {
    int objects = 0;
    attempt(d->ctx, [&] {
        if (pdf_document* pdf = pdf_specifics(d->ctx, d->doc)) objects = pdf_xref_len(d->ctx, pdf);
    });
    return objects;
}

namespace {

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
            qCWarning(lcMupdf) << "colour conversion failed:" << *e;
            *error = QStringLiteral("无法转换为 RGB 颜色");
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
    r.data.reset(new (std::nothrow) uchar[rowBytes * size_t(src->h)]);
    if (!r.data) {
        *error = QStringLiteral("内存不足");
        return std::nullopt;
    }
    for (int y = 0; y < src->h; ++y) {
        const uchar* in = src->samples + src->stride * y;
        uchar* out = r.data.get() + rowBytes * size_t(y);
        if (mask) {
            for (int x = 0; x < src->w; ++x) out[x] = 255 - in[x];
        } else if (src->alpha) {
            for (int x = 0; x < src->w; ++x, in += n, out += n) {
                const unsigned a = in[n - 1];
                for (int c = 0; c < n - 1; ++c) out[c] = a ? uchar(qMin(255u, (in[c] * 255u + a / 2) / a)) : 0;
                out[n - 1] = uchar(a);
            }
        } else {
            std::memcpy(out, in, rowBytes);
        }
    }
    return r;
}

}  // namespace

std::optional<MupdfEngine::Picture> MupdfEngine::imageObject(int num, qint64 minimumSize, QString* error) {
    fz_context* c = d->ctx;
    pdf_document* pdf = nullptr;
    attempt(c, [&] { pdf = pdf_specifics(c, d->doc); });
    if (!pdf) return std::nullopt;
    const std::optional<QString> text = objectText(c, pdf, num);
    if (!text || !text->contains(imageSubtype())) return std::nullopt;

    const QString failed = QStringLiteral("图片无法解码");
    pdf_obj* rawObj = nullptr;
    fz_image* rawImage = nullptr;
    std::optional<QString> e = attempt(c, [&] { rawObj = pdf_new_indirect(c, pdf, num, 0); });
    Object ref(rawObj, {c});
    if (!e) e = attempt(c, [&] { rawImage = pdf_load_image(c, pdf, ref.get()); });
    Image image(rawImage, {c});
    if (!e && qint64(image->w) * image->h > kMaxPagePixels) {
        *error = QStringLiteral("图片尺寸 %1 x %2 过大").arg(image->w).arg(image->h);
        return std::nullopt;
    }
    fz_pixmap* rawPix = nullptr;
    if (!e) e = attempt(c, [&] { rawPix = fz_get_pixmap_from_image(c, image.get(), nullptr, nullptr, nullptr, nullptr); });
    Pixmap pix(rawPix, {c});
    if (e) {
        *error = d->reason(failed, *e);
        return std::nullopt;
    }
    Picture picture;
    if (qint64(fz_pixmap_size(c, pix.get())) < minimumSize) {
        picture.small = true;
        return picture;
    }
    std::optional<Raster> raster = rasterFromPixmap(c, pix.get(), error);
    if (!raster) return std::nullopt;
    picture.raster = std::move(*raster);
    return picture;
}

}  // namespace glimora
