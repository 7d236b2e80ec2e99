// What each tool is asked to do, with the tools' rules in one place for both of their
// faces, the tools window and the command line: each request checks itself and says what
// is wrong as a value (empty when it can run), runs, and turns a failed result into the
// text the user reads. Widget-free; run() blocks and may be called on any thread.
#pragma once

#include "library/docconvert.h"
#include "library/merge.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace glimora {

// ---- Document conversion -------------------------------------------------------------

// Text of the information box after a failed whole-page run.
inline const QString kPdfTitle = QStringLiteral("PDF文件提示");
inline const QString kPdfEncrypted = QStringLiteral("文件被加密，不支持转换");
// The question of the tools window's close button while a conversion runs.
inline const QString kStopConversionText = QStringLiteral("文件转换正在进行，要停止转换吗？\n已写入的图片会保留。");
// Said after an extraction from a document without an object table (ConvertResult::note).
inline const QString kNoImagesOutsidePdf = QStringLiteral("只有 PDF 文档可以提取嵌入的图片，没有提取任何图片");
// A document's call that failed because the run was stopped.
inline const QString kCancelledText = QStringLiteral("已取消");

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
    // Where the run writes: pagesFolder, or imagesFolder when extracting, of the
    // document's stem in the save folder.
    QString outputFolder() const;
};

// The folder a finished run wrote into, to show or load: the run's own word, else where
// the request writes.
QString convertedFolder(const ConvertRequest& request, const ConvertResult& r);

// The documents the converter is made for, by suffix, in the order the texts name them;
// MuPDF opens others too, and neither face refuses them.
inline const QStringList kDocumentSuffixes{QStringLiteral("pdf"), QStringLiteral("xps"), QStringLiteral("epub")};
// "PDF、XPS、EPUB": the kinds as the texts name them.
QString documentKindsText();
// The document dialog's filter: "支持格式 (*.pdf *.epub *.xps);;所有格式 (*)".
QString documentFileFilter();

// What counting a document's pages found, and whether it can be converted: a document of
// no pages cannot, nor one that needs a password or that MuPDF cannot open.
struct DocumentPages {
    std::optional<int> pages;
    Failure failure;  // why there are none: Encrypted when it needs a password
    bool locked() const { return failure.is(Failure::Kind::Encrypted); }
    // Why it is no document, when it is none.
    QString why() const;
    bool convertible() const { return pages && *pages > 0; }
    // Empty when convertible; else what is wrong, naming the document.
    QString problem(const QString& document) const;
};
// Counts the pages (pdf_page_num): blocks on the document's helper, a worker's job in
// the window.
DocumentPages countDocumentPages(const QString& document);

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
// Why a run stopped, without the heading and what was kept: the words of its failure.
QString convertReasonText(const ConvertResult& r, bool extract);
// The words of a document's failure (library/mupdfdocument.h: opening, counting, a page
// or picture, the helper), without the page or object it concerns.
QString documentFailureText(const Failure& f);
// The words of an encoder's failure (library/pngwriter.h).
QString pngFailureText(const Failure& f);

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
    // The request's own checks (enough pictures, the pixel field, the save folder): a
    // failed result when it cannot run, else one without a failure.
    MergeResult refusal() const;
    // refusal() in words, or empty text when the request can run.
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
// Whether a given (or dropped) path is a picture the merge takes: a picture's suffix, and
// no folder, whatever its name ends with. Reads whether the path is a folder.
bool isMergePicture(const QString& path);

// The merge source of pictures and folders given by path, in their order (relative
// paths from `workingFolder`): one folder alone is the folder source, as a chosen folder
// (at least kMinFolderPictures); otherwise a list of paths (at least
// kMinListedPictures), each folder's pictures inserted where it stands, in the folder's
// own order. Reads the folders. `problem`, naming the path as given, when a path cannot
// be taken (missing, no picture, a folder holding names that cannot be named);
// `remarks`: what is left out without stopping the merge (videos).
struct PathsMergeSource {
    MergeSource source;
    QString problem;
    QStringList remarks;
};
PathsMergeSource mergeSourceOfPaths(const QStringList& given, const QString& workingFolder);

// Why a merge failed or was refused, in one line: the merge's check, the picture it
// could not read, the disk, or the write.
QString mergeReasonText(const MergeResult& r);
// The text after a merge that failed: no file was made, and why.
QString mergeFailureText(const MergeResult& r);

// ---- Both ------------------------------------------------------------------------------

// The save folder: empty when it exists as a folder, else what is wrong with it.
QString saveFolderProblem(const QString& folder);

}  // namespace glimora
