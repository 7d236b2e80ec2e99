// The merge run: checks, measuring, the bounds, then the canvas (library/mergecanvas.h)
// streamed into the PNG writer through one whole-file writer and placed at a free name.
#include "library/merge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "base/atomicfile.h"
#include "base/files.h"
#include "base/platform.h"
#include "library/mergecanvas.h"
#include "library/picture.h"
#include "library/pngwriter.h"
#include "library/toolsettings.h"

#include <algorithm>
#include <vector>

namespace glimora {

using namespace merging;

namespace {

const QString kTooLarge = QStringLiteral("合并后的图片过大，无法保存");
const QString kDiskFull = QStringLiteral("磁盘空间不足，无法保存合并图片");

// The canvas's strips, computed by libvips' workers and handed over in order, go into
// the program's PNG writer: rows filtered "up" (or unfiltered when the pictures are flat)
// at zlib's fastest level, smaller than libvips' own level 6 without filters and several
// times faster; memory stays at a few strips.
struct StripWriter {
    PngStream* png;
};

int writeStrip(VipsRegion* region, VipsRect* area, void* user) {
    auto* w = static_cast<StripWriter*>(user);
    const auto* rows = reinterpret_cast<const uchar*>(VIPS_REGION_ADDR(region, area->left, area->top));
    return w->png->addRows(rows, qsizetype(VIPS_REGION_LSKIP(region)), area->height) ? 0 : -1;
}

bool diskFull(const sys::Error& err) { return err.is(sys::Error::Kind::NoSpace); }

// Progress of the write, from libvips' eval signal on the written image (raised on the
// thread that runs the save): rows written become pictures placed.
struct WriteProgress {
    std::vector<qint64> ends;  // per picture: the canvas row (column) where it ends
    qint64 width = 0;
    qint64 height = 0;
    bool column = true;
    int placed = 0;
    qint64 rows = 0;
    const MergeProgress* report = nullptr;

    void advanceTo(qint64 rowsDone) {
        rows = std::max(rows, rowsDone);
        const int total = int(ends.size());
        int now = 0;
        if (column) {
            now = int(std::upper_bound(ends.begin(), ends.end(), rows) - ends.begin());
        } else {
            now = height > 0 ? int(qint64(total) * rows / height) : total;
        }
        while (placed < std::min(now, total)) {
            ++placed;
            // Called from inside libvips: nothing may be thrown through it.
            if (report && *report) guarded("merge progress", [&] { (*report)(placed, total); });
        }
    }
};

void onEval(VipsImage*, VipsProgress* progress, void* user) {
    auto* wp = static_cast<WriteProgress*>(user);
    if (wp->width > 0) wp->advanceTo(qint64(progress->npels) / wp->width);
}

}  // namespace

MergeResult mergePictures(const MergeSource& source, const MergeOptions& options, const QString& s_path,
                          QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                          const MergeProgress& progress) {
    requireToolSettings("mergePictures");
    // Last out: libvips' buffers of this thread go once the pipeline is gone (the run
    // may be on a pool thread that does other work afterwards).
    struct ReleaseBuffers {
        ~ReleaseBuffers() { releaseThreadBuffers(); }
    } releaseBuffers;
    MergeResult result;
    const bool column = options.axis == MergeAxis::Column;

    if (source.entries.isEmpty()) {
        result.error = QStringLiteral("没有要合并的图片");
        return result;
    }
    const auto target = hb_width(options.sizing, options.pixelField, options.screen);
    if (!target) {
        result.error = QStringLiteral("像素值无效：%1").arg(options.pixelField.trimmed());
        return result;
    }
    if (options.sizing == MergeSizing::FitScreen && target->isEmpty()) {
        result.error = QStringLiteral("无法获取屏幕大小");
        return result;
    }
    if (const sys::Result<sys::FileStatus> dir = sys::pathStatus(QFile::encodeName(s_path)); !dir || !dir->directory) {
        result.error = QStringLiteral("保存目录不存在：%1").arg(QDir::toNativeSeparators(s_path));
        return result;
    }

    QStringList paths;
    for (const QString& e : hb_sx(source.entries, options.random, rng)) paths << source.pathOf(e);

    // Measuring: headers only.
    std::vector<Picture> pictures;
    pictures.reserve(size_t(paths.size()));
    if (!measure(paths, pictures, result)) return result;

    int TW = target->width();
    int TH = target->height();
    if (options.sizing == MergeSizing::Original) {
        for (const Picture& p : pictures) {
            if (column)
                TW = std::max(TW, p.size.width());
            else
                TH = std::max(TH, p.size.height());
        }
    }
    // The canvas: libvips' limit on a side (ten million pixels) is the tighter one; PNG
    // allows 2^31 - 1.
    qint64 along = 0;  // the canvas' height (column) or width (row)
    std::vector<qint64> ends;
    bool fits = true;
    for (Picture& p : pictures) {
        p.placed = hb_sf(p.size, options.axis, options.scaling, TW, TH);
        fits = fits && p.placed.width() <= VIPS_MAX_COORD && p.placed.height() <= VIPS_MAX_COORD;
        along += column ? p.placed.height() : p.placed.width();
        ends.push_back(along);
    }
    const qint64 across = column ? TW : TH;
    fits = fits && along <= VIPS_MAX_COORD && across <= VIPS_MAX_COORD && across > 0;
    const QSize canvas = !fits ? QSize() : column ? QSize(int(across), int(along)) : QSize(int(along), int(across));
    if (canvas.isEmpty()) {
        result.error = kTooLarge;
        return result;
    }
    if (qint64(canvas.width()) * canvas.height() > kMaxCanvasPixels) {
        result.error = QStringLiteral("合并后的图片有 %1 × %2 像素，超过上限 %3 亿像素")
                           .arg(canvas.width())
                           .arg(canvas.height())
                           .arg(kMaxCanvasPixels / 100'000'000);
        return result;
    }
    // Pictures that are decoded whole: a row holds all of them at once, a column at most
    // two neighbours.
    qint64 heldAtOnce = 0;
    if (column) {
        for (size_t i = 0; i < pictures.size(); ++i)
            heldAtOnce = std::max(heldAtOnce, pictures[i].wholeBytes + (i > 0 ? pictures[i - 1].wholeBytes : 0));
    } else {
        for (const Picture& p : pictures) heldAtOnce += p.wholeBytes;
    }
    // Beside them, the rest of the run: the program itself, libvips' strips and the PNG
    // writer.
    if (heldAtOnce > 0) heldAtOnce += kMergeRunReserve;
    if (heldAtOnce > kMergeMemoryBudget) {
        result.error = QStringLiteral("合并需要同时解码约 %1 MB 的图片，超过上限 %2 MB")
                           .arg((heldAtOnce + (1 << 20) - 1) >> 20)
                           .arg(kMergeMemoryBudget >> 20);
        return result;
    }
    // A row reads every picture in every strip: each keeps its file open (and the
    // decoder its own) for the whole write. The limit was raised at start-up.
    constexpr int kOtherFiles = 64;
    if (!column && kOtherFiles + 2 * qint64(pictures.size()) > sys::openFileLimit()) {
        result.error = QStringLiteral("图片太多，无法合并成一行");
        return result;
    }

    // The save folder is opened once: the file is written and named in it, whatever
    // happens to its path meanwhile. What an earlier, killed run left there goes first.
    const Folder out = Folder::open(s_path);
    removeStaleTemporaries(out);
    TempFile temp(out);
    if (!temp.isOpen()) {
        result.error = diskFull(temp.error())
                           ? kDiskFull
                           : QStringLiteral("无法保存合并图片：%1").arg(userErrorText(temp.error()));
        return result;
    }
    const QDateTime stamp = clock ? clock() : QDateTime::currentDateTime();
    const QString output = joinNative(s_path, mergeOutputName(options.axis, stamp));

    WriteProgress wp;
    wp.ends = ends;
    wp.width = canvas.width();
    wp.height = canvas.height();
    wp.column = column;
    wp.report = &progress;

    CanvasSource canvasSource(std::move(pictures), options.axis);
    try {
        vips::VImage canvasImage = canvasSource.image(canvas);
        // libvips' thread count is kept at 1 for the thumbnail workers; this one pipeline
        // may use every core: decoding, scaling and PNG encoding overlap.
        canvasImage.set("concurrency", std::max(2, QThread::idealThreadCount()));

        PngStream png(canvas.width(), canvas.height(), 3, PngStyle::Auto,
                      [&temp](const char* data, qsizetype size) { return temp.write(data, size); },
                      PngColour::srgb());
        StripWriter strips{&png};
        vips_image_set_progress(canvasImage.get_image(), TRUE);
        g_signal_connect(canvasImage.get_image(), "eval", G_CALLBACK(onEval), &wp);
        if (vips_sink_disc(canvasImage.get_image(), writeStrip, &strips) != 0 || !png.finish()) {
            if (png.error()) qCWarning(lcGlimora) << "merge: PNG:" << png.error().detail;
            throw vips::VError();
        }
    } catch (const vips::VError& e) {
        const QString why = takeVipsError(e.what());
        qCWarning(lcGlimora) << "merge: writing" << output << "failed:" << why;
        if (diskFull(temp.error())) {
            result.error = kDiskFull;
            return result;
        }
        // A picture whose pixels could not be decoded (cut off, corrupt).
        const int failed = canvasSource.failed();
        if (failed >= 0) {
            result.failedFile = paths[failed];
            result.error = unreadable(result.failedFile);
        } else {
            result.error = QStringLiteral("无法保存合并图片");
        }
        return result;
    }

    // Never over a file: a merge of the same second, or the user's own file of that
    // name, stays; the next free name is taken.
    QString written;
    if (temp.finish()) written = temp.placeAtFreeName(output);
    if (written.isEmpty()) {
        result.error = diskFull(temp.error())
                           ? kDiskFull
                           : QStringLiteral("无法保存合并图片：%1").arg(userErrorText(temp.error()));
        return result;
    }
    wp.advanceTo(canvas.height());
    result.ok = true;
    result.output = written;
    result.canvas = canvas;
    return result;
}

}  // namespace glimora
