// Many pictures joined into one PNG: stacked in a column or side by side in a row, at
// their own size or scaled to a common width (column) or height (row). Widget-free; the
// run streams through a libvips pipeline into the file, so memory stays far below the
// canvas. Calls block and may run on any thread; progress is called on the calling thread.
#pragma once

#include "base/failure.h"
#include "base/platform.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace glimora {

enum class MergeAxis { Column = 0, Row = 1 };            // out_var: "单列", "单行"
enum class MergeSizing { Original = 0, FitScreen = 1, Custom = 2 };  // width_var
enum class MergeScaling { Sharpness = 0, Result = 1 };  // sf_var: "清晰度优先", "输出结果优先"

// Canvases beyond this many pixels are refused before anything is written: four
// billion pixels (12 GB of samples) take minutes to encode; beyond lies days.
inline constexpr qint64 kMaxCanvasPixels = 4'000'000'000;
// Pictures that cannot be decoded strip by strip (interlaced, turned by their
// orientation, WebP, HEIF...) are held whole; at most this many bytes of them at once.
// The bound holds for the whole run: the decoders' estimate (mergecanvas.h) plus this
// much for the rest of it (the program, libvips' strips, the PNG writer: 50 to 90 MB
// measured).
inline constexpr qint64 kMergeMemoryBudget = qint64(1) << 30;
inline constexpr qint64 kMergeRunReserve = qint64(128) << 20;

// The question after a finished merge.
inline const QString kMergeDoneTitle = QStringLiteral("合并完成");
inline const QString kMergeDoneText = QStringLiteral("图片合并已完成，是否查看？");

// hb_sf: the size at which a picture of `picture` pixels is placed, for target TW × TH.
// The quotient first (double), then the product, then truncation. A side that would come
// to 0 is kept at 1.
QSize hb_sf(QSize picture, MergeAxis axis, MergeScaling scaling, int TW, int TH);

// hb_sx: merge order. In order: sorted by the number before the first "." when every
// entry reads as a whole number (the image list's rule), else unchanged. random: a
// uniform shuffle with rng.
QStringList hb_sx(const QStringList& entries, bool random, QRandomGenerator& rng);

// hb_width: (TW, TH). Original → 0 × 0; FitScreen → screen; Custom → N × N from the
// pixel field (blanks around allowed); nothing when the field is not a whole decimal
// number above 0.
std::optional<QSize> hb_width(MergeSizing sizing, const QString& pixelField, QSize screen);

// "Glimora_图片合并_单列_{stamp}.png" / "Glimora_图片合并_单行_{stamp}.png".
QString mergeOutputName(MergeAxis axis, const QDateTime& stamp);

// The source: a folder and the names of its pictures, or (folder empty) full paths.
struct MergeSource {
    QString folder;
    QStringList entries;
    QString pathOf(const QString& entry) const;  // folder + native separator + entry
};

// The accepted pictures of a folder (its own entries, in listing order: sortByName, hidden
// ones left out), by name.
QStringList folderPictures(const QString& folder);
// The videos of a folder, by name, as folderPictures lists pictures: the merge leaves
// them out and says so.
QStringList folderVideos(const QString& folder);
// Names in the folder that end like a picture but are no valid text in the system's
// encoding (UTF-8): they cannot be named, so they cannot be merged; shown as best as can.
QStringList undecodablePictureNames(const QString& folder);

// What a folder given as a merge's source holds: its pictures, the names that cannot be
// named, and the videos left out. Reads the folder: a worker's job in the window.
struct MergeFolderScan {
    QStringList pictures;     // folderPictures
    QStringList undecodable;  // undecodablePictureNames
    QStringList videos;       // folderVideos
    // The remark the user gets about what is not taken, or empty text: undecodable names
    // first (the first of them), else the videos.
    QString remark() const;
};
MergeFolderScan scanMergeFolder(const QString& folder);

struct MergeOptions {
    MergeAxis axis = MergeAxis::Column;
    MergeSizing sizing = MergeSizing::Original;
    QString pixelField = QStringLiteral("500");
    MergeScaling scaling = MergeScaling::Sharpness;
    bool random = false;
    QSize screen;  // the primary display, for FitScreen
};

// Which of the merge's own checks refused a run, beside the failure's kind.
enum class MergeCheck {
    None,            // no check: a picture (the failure's index), the write, or the unexpected
    NoPictures,      // NotFound: no picture given
    TooFewPictures,  // NotFound: fewer than the source needs (index: how many; subject: its folder)
    PixelField,      // Unsupported: the request's pixel field is no whole number above 0 (subject)
    PixelValue,      // Unsupported: the run's pixel field gives no size (subject)
    NoScreen,        // NotFound: fit to the screen without a screen size
    SaveFolder,      // NotFound or Unsupported (no folder): the save folder (subject)
    CanvasSide,      // TooLarge: a side beyond what libvips or PNG take
    CanvasPixels,    // TooLarge: beyond kMaxCanvasPixels (canvas: the size it would have)
    Memory,          // TooLarge: beyond kMergeMemoryBudget (heldBytes)
    OpenFiles,       // TooLarge: a row of more pictures than files may be open
};

struct MergeResult {
    bool ok = false;
    QString output;  // the written file
    QSize canvas;    // its size; for CanvasPixels, the size refused
    // When !ok: how it failed. A picture that could not be read has its path as the subject
    // and its place in merge order as the index; a failed write is NoSpace, or NotWritable
    // with the system's reason in writeError when there is one.
    Failure failure;
    MergeCheck check = MergeCheck::None;
    qint64 heldBytes = 0;   // Memory: the bytes the pictures would hold at once
    sys::Error writeError;  // NotWritable: why the file could not be written

    // The picture that failed, when one did.
    QString failedFile() const { return failure.index >= 0 ? failure.subject : QString(); }
};

// progress(placed, total) after each picture placed. It is called on the calling thread
// from inside the write (libvips' eval signal), one call per picture, the last with
// placed == total; it may let pending events run but must not start another merge.
using MergeProgress = std::function<void(int placed, int total)>;

// Runs the whole merge into save folder s_path: order (hb_sx with rng), measuring pass,
// the time stamp from clock() taken after measuring, placing pass streamed into PNG.
// 8-bit RGB, black where no picture falls, bicubic. Under Original + Result every picture
// is scaled to the widest width (column) / tallest height (row) and the canvas fits them.
// On any failure no output file is left (the previous file of that name stays as it was)
// and the result's failure says why (mergeFailureText in library/toolrequests.h words it):
// no pictures, the pixel field, no screen size, no save folder, a picture that cannot be
// read (failedFile), a canvas or memory beyond the bounds, too many pictures for a row,
// a full disk, or the file not written.
// The output never replaces a file: when the name is taken (a merge of the same second,
// a file of the user's) the next free name "{name}_1.png"... is used, and output names it.
// Pictures are turned upright by their orientation tag; hidden files of a folder are no
// pictures. Expects applyToolSettings() to have run once at start-up.
MergeResult mergePictures(const MergeSource& source, const MergeOptions& options, const QString& s_path,
                          QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                          const MergeProgress& progress = {});

}  // namespace glimora
