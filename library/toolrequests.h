// What each tool is asked to do, with the tools' rules in one place for both of their
// faces, the tools window and the command line: each request checks itself and says what
// is wrong as a value (empty when it can run), runs, and turns a failed result into the
// text the user reads. Widget-free; run() blocks and may be called on any thread.
#pragma once

#include "library/docconvert.h"
#include "library/merge.h"

#include <QString>
#include <QStringList>

namespace glimora {

// ---- Document conversion -------------------------------------------------------------

struct ConvertRequest {
    QString document;
    QString saveFolder;
    double zoom = 1;       // one of kConvertZooms
    bool extract = false;  // "只保留图像": the embedded pictures instead of whole pages
    bool testPage = false; // "输出效果测试页": the first page only (whole pages)
    DocumentCancel* cancel = nullptr;  // cancel() from any thread: the run stops
    Lane* encoders = nullptr;          // where the pictures are encoded (ConvertControl)

    QString problem() const;
    ConvertResult run(const ConvertProgress& progress = {}) const;
};

// "1、2 或 0.5": the zoom choices as the help and the messages list them.
QString zoomChoicesText();
// The zoom a text names (the command line's --zoom), or nothing; zoomProblem says why,
// for the text as the user gave it.
std::optional<double> zoomOfText(const QString& text);
QString zoomProblem(const QString& given);
// A request without a document.
inline const QString kMissingDocument = QStringLiteral("缺少文档");
// The text after a run that stopped: the reason, and what was kept.
QString convertFailureText(const ConvertResult& r, bool extract);

// ---- Picture merging -----------------------------------------------------------------

// A folder source needs three pictures, dropped (or listed) pictures two.
inline constexpr int kMinFolderPictures = 3;
inline constexpr int kMinListedPictures = 2;

struct MergeRequest {
    MergeSource source;  // a folder source when source.folder is not empty
    MergeOptions options;
    QString saveFolder;

    int minimumPictures() const { return source.folder.isEmpty() ? kMinListedPictures : kMinFolderPictures; }
    bool hasEnoughPictures() const { return source.entries.size() >= minimumPictures(); }
    QString problem() const;
    MergeResult run(QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                    const MergeProgress& progress = {}) const;
};

// The size "适应屏幕" fits to: the primary display's, whichever display the windows are
// on; empty without a display (no GUI application, or no screen).
QSize fitScreenSize();

// "像素值必须是大于0的整数：{field}", or empty when the field reads as such a number.
QString pixelFieldProblem(const QString& field);
// A file whose name is no valid UTF-8: it cannot be named again once read as text.
QString undecodableNameText(const QString& name);
// Videos found in a merged folder: they are left out, named (the first few).
QString videosNotTakenText(const QStringList& names);
// A path that is no picture the merge takes (hasPictureSuffix decides).
QString notAPictureText(const QString& path);
// The text after a merge that failed: no file was made, and why.
QString mergeFailureText(const MergeResult& r);

// ---- Both ------------------------------------------------------------------------------

// The save folder: empty when it exists as a folder, else what is wrong with it.
QString saveFolderProblem(const QString& folder);

}  // namespace glimora
