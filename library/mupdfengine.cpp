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

    // The failure of a MuPDF step from its message, which is logged as it is: the memory
    // budget when that ran out, else `kind` with `what`.
    Failure reason(Failure::Kind kind, const char* what, const QString& mupdf, QString subject = {},
                   int index = -1) const {
        qCWarning(lcMupdf).noquote() << what << subject << index << mupdf;
        if (budget.exhausted.load())
            return docFailure(Failure::Kind::TooLarge, docfail::kBudget,
                              QStringLiteral("%1 MB: %2").arg(budget.limit >> 20).arg(mupdf), std::move(subject), index);
        return docFailure(kind, what, mupdf, std::move(subject), index);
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

Outcome<std::unique_ptr<MupdfEngine>> MupdfEngine::open(int fd, const QString& path, const Options& options) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->fd = fd;
    d->budget.limit = options.memoryBudget;
    d->pageTimeMs = options.pageTimeMs;
    const sys::Result<sys::FileStatus> st = sys::status(d->fd);
    if (!st || !st->regular) return docFailure(Failure::Kind::Unsupported, docfail::kNotRegular, {}, path);
    d->file = sys::readStream(d->fd);
    if (!d->file) return Failure(Failure::Kind::NotReadable, QStringLiteral("cannot read the descriptor"), path);
    d->alloc = fz_alloc_context{&d->budget, mupdfbudget::allocate, mupdfbudget::reallocate, mupdfbudget::release};
    d->ctx = fz_new_context(&d->alloc, nullptr, FZ_STORE_DEFAULT);
    if (!d->ctx) return docFailure(Failure::Kind::Other, docfail::kNoContext);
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
    if (e) return d->reason(Failure::Kind::Damaged, docfail::kOpen, *e, path);
    d->doc = doc;
    return std::unique_ptr<MupdfEngine>(new MupdfEngine(std::move(d)));
}

bool MupdfEngine::needsPassword() {
    int needs = 0;
    attempt(d->ctx, [&] { needs = fz_needs_password(d->ctx, d->doc); });
    return needs != 0;
}

Outcome<int> MupdfEngine::pageCount() {
    int count = 0;
    if (auto e = attempt(d->ctx, [&] { count = fz_count_pages(d->ctx, d->doc); }))
        return d->reason(Failure::Kind::Damaged, docfail::kCount, *e);
    return qMax(0, count);
}

Outcome<Raster> MupdfEngine::renderPage(int index, double zoom) {
    fz_context* ctx = d->ctx;
    const auto failed = [&](const QString& e) { return d->reason(Failure::Kind::Damaged, docfail::kPageContent, e, {}, index); };
    fz_page* rawPage = nullptr;
    if (auto e = attempt(ctx, [&] { rawPage = fz_load_page(ctx, d->doc, index); })) return failed(*e);
    Page page(rawPage, {ctx});
    const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
    fz_irect box{};
    if (auto e = attempt(ctx, [&] { box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page.get()), ctm)); }))
        return failed(*e);
    const qint64 w = qint64(box.x1) - box.x0, h = qint64(box.y1) - box.y0;
    if (w <= 0 || h <= 0 || w * h > kMaxPagePixels)
        return docFailure(Failure::Kind::TooLarge, docfail::kPageSize, QStringLiteral("%1 x %2").arg(w).arg(h), {}, index);
    Raster r;
    r.w = int(w);
    r.h = int(h);
    r.n = 3;
    r.data.reset(new (std::nothrow) uchar[size_t(w * h * 3)]);
    if (!r.data) return docFailure(Failure::Kind::OutOfMemory, docfail::kMemory, {}, {}, index);
    std::memset(r.data.get(), 0xFF, size_t(w * h * 3));

    fz_pixmap* rawPix = nullptr;
    if (auto e = attempt(ctx, [&] {
            rawPix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 0, r.data.get());
        }))
        return failed(*e);
    Pixmap pix(rawPix, {ctx});
    fz_device* rawDev = nullptr;
    if (auto e = attempt(ctx, [&] { rawDev = fz_new_draw_device(ctx, ctm, pix.get()); })) return failed(*e);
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
        return pageTimeFailure(d->pageTimeMs, index);
    }
    if (e) {
        return pictureTooLarge(*e) ? d->reason(Failure::Kind::TooLarge, docfail::kPictureInPage, *e, {}, index)
                                   : failed(*e);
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
Outcome<Raster> rasterFromPixmap(fz_context* ctx, fz_pixmap* decoded, int num) {
    fz_pixmap* src = decoded;
    Pixmap converted(nullptr, {ctx});
    fz_colorspace* cs = decoded->colorspace;
    if (cs && (decoded->s > 0 || (!fz_colorspace_is_gray(ctx, cs) && !fz_colorspace_is_rgb(ctx, cs)))) {
        fz_pixmap* raw = nullptr;
        if (auto e = attempt(ctx, [&] {
                raw = fz_convert_pixmap(ctx, decoded, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
            })) {
            qCWarning(lcMupdf) << "colour conversion failed:" << *e;
            return docFailure(Failure::Kind::Unsupported, docfail::kColour, *e, {}, num);
        }
        converted.reset(raw);
        src = raw;
    }
    const int n = src->n;
    const bool mask = !src->colorspace;
    if (src->s > 0 || n < 1 || n > 4 || (mask && n != 1))
        return docFailure(Failure::Kind::Unsupported, docfail::kComponents, QStringLiteral("%1 components").arg(n), {}, num);
    Raster r;
    r.w = src->w;
    r.h = src->h;
    r.n = mask ? 1 : n;
    const size_t rowBytes = size_t(src->w) * size_t(n);
    r.data.reset(new (std::nothrow) uchar[rowBytes * size_t(src->h)]);
    if (!r.data) return docFailure(Failure::Kind::OutOfMemory, docfail::kMemory, {}, {}, num);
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

Outcome<std::optional<MupdfEngine::Picture>> MupdfEngine::imageObject(int num, qint64 minimumSize) {
    fz_context* c = d->ctx;
    pdf_document* pdf = nullptr;
    attempt(c, [&] { pdf = pdf_specifics(c, d->doc); });
    if (!pdf) return std::optional<Picture>();
    const std::optional<QString> text = objectText(c, pdf, num);
    if (!text || !text->contains(imageSubtype())) return std::optional<Picture>();

    pdf_obj* rawObj = nullptr;
    fz_image* rawImage = nullptr;
    std::optional<QString> e = attempt(c, [&] { rawObj = pdf_new_indirect(c, pdf, num, 0); });
    Object ref(rawObj, {c});
    if (!e) e = attempt(c, [&] { rawImage = pdf_load_image(c, pdf, ref.get()); });
    Image image(rawImage, {c});
    if (!e && qint64(image->w) * image->h > kMaxPagePixels) {
        return docFailure(Failure::Kind::TooLarge, docfail::kPictureSize, QStringLiteral("%1 x %2").arg(image->w).arg(image->h),
                          {}, num);
    }
    fz_pixmap* rawPix = nullptr;
    if (!e) e = attempt(c, [&] { rawPix = fz_get_pixmap_from_image(c, image.get(), nullptr, nullptr, nullptr, nullptr); });
    Pixmap pix(rawPix, {c});
    if (e) return d->reason(Failure::Kind::Damaged, docfail::kPictureDecode, *e, {}, num);
    Picture picture;
    if (qint64(fz_pixmap_size(c, pix.get())) < minimumSize) {
        picture.small = true;
        return std::optional<Picture>(std::move(picture));
    }
    Outcome<Raster> raster = rasterFromPixmap(c, pix.get(), num);
    if (!raster) return raster.failure();
    picture.raster = std::move(raster).value();
    return std::optional<Picture>(std::move(picture));
}

}  // namespace glimora
