// The merge run: checks, measuring, the bounds, then the canvas (library/mergecanvas.h)
// streamed into the PNG writer through one whole-file writer and placed at a free name.
#include "library/merge.h"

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

// The write's failure: a full disk, else the output not written, with the system's reason
// when there is one.
void writeFailed(MergeResult& result, const QString& output, const sys::Error& err, const QString& detail,
                 bool withReason) {
    if (diskFull(err)) {
        result.failure = Failure(Failure::Kind::NoSpace, detail, output);
        return;
    }
    result.failure = Failure(Failure::Kind::NotWritable, detail, output);
    if (withReason) result.writeError = err;
}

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
    const auto refuse = [&result](MergeCheck check, Failure::Kind kind, const QString& subject = {}) {
        result.check = check;
        result.failure = Failure(kind, {}, subject);
        return result;
    };

    if (source.entries.isEmpty()) return refuse(MergeCheck::NoPictures, Failure::Kind::NotFound);
    const auto target = hb_width(options.sizing, options.pixelField, options.screen);
    if (!target) return refuse(MergeCheck::PixelValue, Failure::Kind::Unsupported, options.pixelField.trimmed());
    if (options.sizing == MergeSizing::FitScreen && target->isEmpty())
        return refuse(MergeCheck::NoScreen, Failure::Kind::NotFound);
    if (const sys::Result<sys::FileStatus> dir = sys::pathStatus(QFile::encodeName(s_path)); !dir || !dir->directory)
        return refuse(MergeCheck::SaveFolder, Failure::Kind::NotFound, s_path);

    QStringList paths;
    for (const QString& e : hb_sx(source.entries, options.random, rng)) paths << source.pathOf(e);

    // Measuring: headers only.
    Outcome<std::vector<Picture>> measured = measure(paths);
    if (!measured) {
        result.failure = measured.failure();
        return result;
    }
    std::vector<Picture> pictures = std::move(measured).value();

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
    if (canvas.isEmpty()) return refuse(MergeCheck::CanvasSide, Failure::Kind::TooLarge);
    if (qint64(canvas.width()) * canvas.height() > kMaxCanvasPixels) {
        result.canvas = canvas;
        return refuse(MergeCheck::CanvasPixels, Failure::Kind::TooLarge);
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
        result.heldBytes = heldAtOnce;
        return refuse(MergeCheck::Memory, Failure::Kind::TooLarge);
    }
    // A row reads every picture in every strip: each keeps its file open (and the
    // decoder its own) for the whole write. The limit was raised at start-up.
    constexpr int kOtherFiles = 64;
    if (!column && kOtherFiles + 2 * qint64(pictures.size()) > sys::openFileLimit())
        return refuse(MergeCheck::OpenFiles, Failure::Kind::TooLarge);

    // The save folder is opened once: the file is written and named in it, whatever
    // happens to its path meanwhile. What an earlier, killed run left there goes first.
    const Folder out = Folder::open(s_path);
    removeStaleTemporaries(out);
    TempFile temp(out);
    if (!temp.isOpen()) {
        writeFailed(result, s_path, temp.error(), temp.errorString(), true);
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
    // A write that stopped: the disk, a picture whose pixels could not be decoded (cut
    // off, corrupt), or else the file not written.
    const auto stopped = [&](const QString& why) {
        qCWarning(lcGlimora) << "merge: writing" << output << "failed:" << why;
        const Failure picture = canvasSource.failure();
        if (!diskFull(temp.error()) && picture) {
            result.failure = picture;
        } else {
            writeFailed(result, output, temp.error(), why, false);
        }
        return result;
    };
    try {
        const Outcome<vips::VImage> made = canvasSource.image(canvas);
        if (!made) return stopped(made.failure().detail);
        vips::VImage canvasImage = *made;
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
            return stopped(takeVipsError());
        }
    } catch (const vips::VError& e) {
        return stopped(takeVipsError(e.what()));
    }

    // Never over a file: a merge of the same second, or the user's own file of that
    // name, stays; the next free name is taken.
    QString written;
    if (temp.finish()) written = temp.placeAtFreeName(output);
    if (written.isEmpty()) {
        writeFailed(result, output, temp.error(), temp.errorString(), true);
        return result;
    }
    wp.advanceTo(canvas.height());
    result.ok = true;
    result.output = written;
    result.canvas = canvas;
    return result;
}

}  // namespace glimora
