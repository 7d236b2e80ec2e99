/*
 * Validates and runs the two tools, document conversion and picture merging, and turns their
 * failures into the text the user reads. ConvertRequest and MergeRequest each check themselves
 * first: problem() or refusal() returns the first thing wrong, and run() repeats that check before
 * calling the converter or mergePictures. Exceptions from those calls become an Other failure
 * instead of escaping. Failures carry a tag and a detail of the form "what: more"; helpers here
 * take the text after the first ": " and pull numbers out of it, so the messages can quote sizes,
 * limits, seconds and system error codes. The save-folder check is shared by both tools.
 */
#include "library/toolrequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <exception>

#include "base/files.h"
#include "base/platform.h"
#include "library/imagelist.h"

namespace glimora {

namespace {

// The save folder's failure: NotFound, or Unsupported when something else has its name.
Failure saveFolderFailure(const QString& folder) {
    // A blank or all-space folder counts as missing without touching the disk. Otherwise the path
    // is encoded with QFile::encodeName and its status read.
    const sys::Result<sys::FileStatus> st =
        folder.trimmed().isEmpty() ? sys::Error(sys::Error::Kind::NotFound) : sys::pathStatus(QFile::encodeName(folder));
    // The failure's subject is the folder as given, not trimmed, so the message shows what the
    // user typed.
    if (!st) return Failure(Failure::Kind::NotFound, st.error().text(), folder);
    // The path exists but is something other than a directory, such as a file of that name.
    if (!st->directory) return Failure(Failure::Kind::Unsupported, QStringLiteral("not a folder"), folder);
    // An empty Failure tests false, which is how callers such as saveFolderProblem and refusal
    // tell a usable folder.
    return {};
}

QString saveFolderText(const Failure& f) {
    // Only Unsupported gets the not-a-folder wording; any other kind, including NotFound, gets the
    // missing-folder wording.
    return f.is(Failure::Kind::Unsupported)
               ? QStringLiteral("保存目录不是文件夹：%1").arg(QDir::toNativeSeparators(f.subject))
               : QStringLiteral("保存目录不存在：%1").arg(QDir::toNativeSeparators(f.subject));
}

}  // namespace

QString saveFolderProblem(const QString& folder) {
    const Failure f = saveFolderFailure(folder);
    return f ? saveFolderText(f) : QString();
}

// ---- Conversion ----------------------------------------------------------------------

QString zoomChoicesText() {
    QStringList texts;
    for (double z : kConvertZooms) texts << QString::number(z);
    // Every choice but the last is joined with "、", and the last is appended after " 或 ", which
    // gives "1、2 或 0.5" for the three zooms the header names.
    return texts.mid(0, texts.size() - 1).join(QStringLiteral("、")) + QStringLiteral(" 或 ") + texts.last();
}

std::optional<double> zoomOfText(const QString& text) {
    bool ok = false;
    // Surrounding spaces are dropped, so "2 " reads as 2, while "2x" fails to parse and gives
    // nothing. A parsed number must still be one of the exact zoom choices.
    const double zoom = text.trimmed().toDouble(&ok);
    if (!ok || !isConvertZoom(zoom)) return std::nullopt;
    return zoom;
}

QString zoomProblem(const QString& given) {
    return QStringLiteral("缩放比例只能是 %1：%2").arg(zoomChoicesText(), given);
}

QString ConvertRequest::problem() const {
    if (document.isEmpty()) return kMissingDocument;
    // The zoom is checked before the save folder. The first problem found is the only one
    // reported.
    if (!isConvertZoom(zoom)) return zoomProblem(QString::number(zoom));
    if (extract && testPage) return QString();  // the test run extracts from the whole document
    // An empty result means the request can run.
    return saveFolderProblem(saveFolder);
}

ConvertResult ConvertRequest::run(const ConvertProgress& progress) const {
    ConvertResult r;
    // Repeating problem() here keeps an invalid request from reaching the converter. The text
    // travels under convfail::kRequest, and convertReasonText reads it back with moreOf.
    const QString wrong = problem();
    if (!wrong.isEmpty()) {
        r.failure = docFailure(Failure::Kind::Other, convfail::kRequest, wrong, document);
        return r;
    }
    try {
        ConvertControl control;
        control.cancel = cancel;
        control.encoders = encoders;
        // Extraction takes neither zoom nor testPage. Both paths share one control carrying the
        // cancel flag and the encoder lane.
        return extract ? pdf2image1(document, saveFolder, progress, control)
                       : pdf2img(document, saveFolder, zoom, testPage, progress, control);
    } catch (const std::exception& e) {
        // The exception's message is decoded from the local 8-bit encoding. No document is named
        // as the subject here.
        r.failure = docFailure(Failure::Kind::Other, convfail::kUnexpected, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // An exception of an unknown type leaves the failure with no detail.
        r.failure = docFailure(Failure::Kind::Other, convfail::kUnexpected);
    }
    return r;
}

namespace {

const QString kUnknownReason = QStringLiteral("原因不明");

// What a failure's detail says after its first words ("what: more"): `more`.
QString moreOf(const Failure& f) {
    // Only the first ": " splits the detail, so "a: b: c" gives "b: c". A detail without one gives
    // empty text, which also leaves figuresOf and secondsOf empty.
    const qsizetype colon = f.detail.indexOf(QStringLiteral(": "));
    return colon < 0 ? QString() : f.detail.mid(colon + 2);
}

// The figures after a failure's first words, in order ("20000 x 300" → 20000, 300).
QStringList figuresOf(const Failure& f) {
    // Matches whole and decimal numbers, negative too. For a detail "x: 595.5 x 842" the figures
    // are "595.5" and "842". Being static, the pattern is compiled once.
    static const QRegularExpression number(QStringLiteral("-?\\d+(?:\\.\\d+)?"));
    QStringList figures;
    for (const QRegularExpressionMatch& m : number.globalMatch(moreOf(f))) figures << m.captured();
    return figures;
}
// value() gives empty text when there are fewer figures than asked, so a message then shows a
// blank instead of failing.
QString figure(const Failure& f, int i) { return figuresOf(f).value(i); }

// Seconds of a time bound: "30" of "30 s".
QString secondsOf(const Failure& f) {
    QString s = moreOf(f);
    // "30 s" gives "30"; text without the " s" ending is returned whole.
    if (s.endsWith(QStringLiteral(" s"))) s.chop(2);
    return s;
}

// The system's error of a failure whose figures start with its number, in the words the
// program uses for it everywhere.
QString systemText(const Failure& f) {
    bool ok = false;
    // A first figure that is not a whole number, or no figure at all, is reported as an Other
    // system error.
    const int code = figure(f, 0).toInt(&ok);
    return userErrorText(ok ? sys::Error::fromCode(code) : sys::Error(sys::Error::Kind::Other));
}

// The failure that kept picture `f` from being written: after convfail::kWrite.
Failure causeOf(const Failure& f) { return Failure(f.kind, moreOf(f), f.subject, f.index); }

// The write's own tags are tried first; anything else is taken to be an encoder failure and worded
// by pngFailureText.
QString writeCauseText(const Failure& cause) {
    if (isDocFailure(cause, convfail::kWriteFile)) return systemText(cause);
    if (isDocFailure(cause, convfail::kDropped)) return QStringLiteral("转换已停止");
    if (isDocFailure(cause, docfail::kMemory)) return QStringLiteral("内存不足");
    return pngFailureText(cause);
}

}  // namespace

// Each encoder tag is tried in turn; an unknown tag gets the general encoding-failed text.
QString pngFailureText(const Failure& f) {
    if (isDocFailure(f, pngfail::kFormat)) return QStringLiteral("不支持的像素格式");
    if (isDocFailure(f, pngfail::kMemory)) return QStringLiteral("内存不足，无法编码 PNG");
    if (isDocFailure(f, pngfail::kStart)) return QStringLiteral("PNG 编码无法启动");
    if (isDocFailure(f, pngfail::kWrite)) return QStringLiteral("无法写入 PNG");
    if (isDocFailure(f, pngfail::kRows)) return QStringLiteral("PNG 的行数不对");
    return QStringLiteral("PNG 编码失败");
}

QString documentFailureText(const Failure& f) {
    using namespace docfail;
    // One template for all three ways the helper process can end; %1 is filled with the exit
    // status, the signal, or the could-not-start wording.
    const QString helperEnded = QStringLiteral("处理文档的进程意外结束（%1），文档可能嵌套过深或已损坏");
    if (isDocFailure(f, kNotRegular)) return QStringLiteral("不是文件：%1").arg(f.subject);
    if (isDocFailure(f, kNoContext)) return QStringLiteral("MuPDF 无法启动");
    if (isDocFailure(f, kOpen))
        return QStringLiteral("无法打开文档（不是支持的文档格式，或文件已损坏）：%1").arg(f.subject);
    if (isDocFailure(f, kCount)) return QStringLiteral("无法读取文档的页数");
    if (isDocFailure(f, kBudget))
        return QStringLiteral("文档需要的内存超过上限（%1 MB），无法转换").arg(figure(f, 0));
    if (isDocFailure(f, kPageContent)) return QStringLiteral("页面内容无法解析");
    if (isDocFailure(f, kPageSize))
        return QStringLiteral("页面尺寸 %1 x %2 无法转换").arg(figure(f, 0), figure(f, 1));
    if (isDocFailure(f, kPictureInPage)) return QStringLiteral("页面中的图片过大，无法绘制");
    if (isDocFailure(f, kColour)) return QStringLiteral("无法转换为 RGB 颜色");
    if (isDocFailure(f, kComponents)) return QStringLiteral("不支持的像素格式（%1 个分量）").arg(figure(f, 0));
    if (isDocFailure(f, kPictureSize)) return QStringLiteral("图片尺寸 %1 x %2 过大").arg(figure(f, 0), figure(f, 1));
    if (isDocFailure(f, kPictureDecode)) return QStringLiteral("图片无法解码");
    if (isDocFailure(f, kNoHelper))
        return QStringLiteral("找不到文档转换程序 %1，请重新安装 Glimora").arg(f.subject);
    if (isDocFailure(f, kHelperStart)) return QStringLiteral("无法启动文档转换程序");
    if (isDocFailure(f, kHelperRun)) return QStringLiteral("无法运行文档转换程序：%1").arg(f.subject);
    if (isDocFailure(f, kHelperExit)) return helperEnded.arg(QStringLiteral("退出状态 %1").arg(figure(f, 0)));
    if (isDocFailure(f, kHelperSignal)) return helperEnded.arg(QStringLiteral("信号 %1").arg(figure(f, 0)));
    if (isDocFailure(f, kHelperUnknown)) return helperEnded.arg(QStringLiteral("无法启动"));
    if (isDocFailure(f, kHelperData)) return QStringLiteral("处理文档的进程发来了无效的数据");
    if (isDocFailure(f, kOpenTime)) return QStringLiteral("打开文档超过 %1 秒，已停止").arg(secondsOf(f));
    if (isDocFailure(f, kLayoutTime)) return QStringLiteral("文档排版超过 %1 秒，已停止").arg(secondsOf(f));
    if (isDocFailure(f, kPageTime)) return QStringLiteral("页面绘制超过 %1 秒，已停止").arg(secondsOf(f));
    if (isDocFailure(f, kPictureTime)) return QStringLiteral("图片解码超过 %1 秒，已停止").arg(secondsOf(f));
    if (isDocFailure(f, kReadTime)) return QStringLiteral("读取文档超时");
    if (isDocFailure(f, kMemory)) return QStringLiteral("内存不足");
    if (isDocFailure(f, kStopped)) return kCancelledText;
    // Reached only when no tag matched: the failure's kind alone picks the text, and an unknown
    // kind gets kUnknownReason.
    switch (f.kind) {
    case Failure::Kind::Encrypted: return kPdfEncrypted;
    case Failure::Kind::NotFound: return QStringLiteral("文件不存在：%1").arg(f.subject);
    case Failure::Kind::NotReadable: return QStringLiteral("无法读取文件：%1").arg(f.subject);
    case Failure::Kind::Cancelled: return kCancelledText;
    default: return kUnknownReason;
    }
}

QString convertReasonText(const ConvertResult& r, bool extract) {
    using namespace convfail;
    const Failure& f = r.failure;
    // A result without a failure still gets a reason, the shared unknown one.
    if (!f) return kUnknownReason;
    if (isDocFailure(f, kRequest)) return moreOf(f);
    if (isDocFailure(f, kUnexpected)) return QStringLiteral("转换意外中断");
    if (isDocFailure(f, kZoom)) return QStringLiteral("缩放比例无效：%1").arg(moreOf(f));
    // The first figure of the detail is read as the system's error code.
    if (isDocFailure(f, kSaveFolder)) return QStringLiteral("无法打开保存目录：%1（%2）").arg(f.subject, systemText(f));
    if (isDocFailure(f, kFolderLink)) return QStringLiteral("输出目录是一个符号链接，不写入：%1").arg(f.subject);
    if (isDocFailure(f, kFolderTaken))
        return QStringLiteral("无法创建文件夹（已有同名文件或符号链接）：%1").arg(f.subject);
    if (isDocFailure(f, kFolderMake)) return QStringLiteral("无法创建文件夹：%1（%2）").arg(f.subject, systemText(f));
    if (isDocFailure(f, kFolderBusy))
        return QStringLiteral("另一个转换正在写入此文件夹，请等它结束后再试：%1").arg(f.subject);
    // Both bounds share one message. Figure 0 is the limit or the free space left, figure 1 the
    // megabytes written, and r.written the count of pages or pictures.
    if (isDocFailure(f, kOutputBound) || isDocFailure(f, convfail::kDiskReserve)) {
        const QString why = isDocFailure(f, kOutputBound)
                                ? QStringLiteral("输出已达此文档的上限 %1 MB").arg(figure(f, 0))
                                : QStringLiteral("磁盘剩余空间不足（剩余 %1 MB）").arg(figure(f, 0));
        // The single-argument arg fills %1 with the count; the two-argument arg then fills %2 and
        // %3 together.
        return (extract ? QStringLiteral("已写入 %1 张图片（%2 MB）后停止：%3")
                        : QStringLiteral("已写入 %1 页（%2 MB）后停止：%3"))
            .arg(r.written)
            .arg(figure(f, 1), why);
    }
    if (isDocFailure(f, kWrite)) {
        // Only the file's name is shown, not its folder.
        const QString file = QFileInfo(f.subject).fileName();
        // Pages are counted from zero in the failure and shown from one, so index 0 reads as page
        // 1. Object numbers are shown unchanged.
        return extract ? QStringLiteral("对象 %1（%2）无法写入：%3").arg(f.index).arg(file, writeCauseText(causeOf(f)))
                       : QStringLiteral("第 %1 页（%2）无法写入：%3").arg(f.index + 1).arg(file, writeCauseText(causeOf(f)));
    }
    if (isDocFailure(f, kRunStopped)) return QStringLiteral("转换已被停止");
    if (isDocFailure(f, kPageBound)) {
        // %2 appears twice and both places get figure 1, the page limit.
        return QStringLiteral("文档有 %1 页，超过此文档允许输出的 %2 页：已写入前 %2 页后停止")
            .arg(figure(f, 0), figure(f, 1));
    }
    if (isDocFailure(f, kPictureBound))
        return QStringLiteral("图片超过此文档允许输出的 %1 张：已写入前 %1 张后停止").arg(figure(f, 0));
    if (isDocFailure(f, kInterrupted))
        return extract ? QStringLiteral("导出中断：内存不足") : QStringLiteral("转换中断：内存不足");
    // The document's own failure, at a page or object when it names one.
    if (f.index >= 0 && !f.is(Failure::Kind::Encrypted)) {
        return extract ? QStringLiteral("对象 %1 无法导出：%2").arg(f.index).arg(documentFailureText(f))
                       : QStringLiteral("第 %1 页无法转换：%2").arg(f.index + 1).arg(documentFailureText(f));
    }
    return documentFailureText(f);
}

QString convertFailureText(const ConvertResult& r, bool extract) {
    // An encrypted document gets only the encryption text, without the heading or the kept-files
    // line.
    if (r.failure.is(Failure::Kind::Encrypted)) return kPdfEncrypted;
    QString text = extract ? QStringLiteral("图片提取失败，已停止：\n") : QStringLiteral("文件转换失败，已停止：\n");
    text += convertReasonText(r, extract);
    // The kept-files line is added only when something was written before the stop.
    if (r.written > 0) {
        text += extract ? QStringLiteral("\n已提取的 %1 张图片保留在 %2").arg(r.written).arg(r.folder)
                        : QStringLiteral("\n已转换的 %1 页保留在 %2").arg(r.written).arg(r.folder);
    }
    return text;
}

QString ConvertRequest::outputFolder() const {
    const QString stem = documentStem(document);
    // The folder depends on documentStem of the document and on the save folder, so it can be
    // known before any run.
    return extract ? imagesFolder(saveFolder, stem) : pagesFolder(saveFolder, stem);
}

QString convertedFolder(const ConvertRequest& request, const ConvertResult& r) {
    // An empty folder in the result falls back to the request's own output folder.
    return r.folder.isEmpty() ? request.outputFolder() : r.folder;
}

QString documentKindsText() {
    QStringList kinds;
    // Upper-cased in the order of kDocumentSuffixes, giving "PDF、XPS、EPUB".
    for (const QString& suffix : kDocumentSuffixes) kinds << suffix.toUpper();
    return kinds.join(QStringLiteral("、"));
}

QString documentFileFilter() {
    // The dialog has always listed EPUB before XPS.
    return QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式 (*)");
}

// Empty text when there is no failure.
QString DocumentPages::why() const { return failure ? documentFailureText(failure) : QString(); }

QString DocumentPages::problem(const QString& document) const {
    // A locked document is reported first, with the encryption text and the document's name.
    if (locked()) return QStringLiteral("%1：%2").arg(kPdfEncrypted, document);
    if (!pages) return why();
    // A count that succeeded but is zero or negative still makes the document unconvertible.
    if (*pages <= 0) return QStringLiteral("文档没有页面：%1").arg(document);
    return QString();
}

DocumentPages countDocumentPages(const QString& document) {
    DocumentPages d;
    const Outcome<int> pages = pdf_page_num(document);
    if (pages) d.pages = *pages;
    else d.failure = pages.failure();
    return d;
}

// ---- Merging -------------------------------------------------------------------------

QSize fitScreenSize() {
    // A plain QCoreApplication, as a command-line run may have, cannot ask for screens, so the
    // size stays empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

QString pixelFieldProblem(const QString& field) {
    // The field is accepted when hb_width accepts it for Custom sizing.
    if (hb_width(MergeSizing::Custom, field, {})) return QString();
    MergeResult r;
    r.check = MergeCheck::PixelField;
    r.failure = Failure(Failure::Kind::Unsupported, {}, field.trimmed());
    // Building a MergeResult routes the text through mergeReasonText, so it reads the same as the
    // refusal MergeRequest gives for the same field.
    return mergeReasonText(r);
}

QString undecodableNameText(const QString& name) {
    return QStringLiteral("文件名不是有效的 UTF-8 编码，无法处理：%1").arg(name);
}

QString videosNotTakenText(const QStringList& names) {
    constexpr int kNamed = 3;
    QString list = names.mid(0, kNamed).join(QStringLiteral("、"));
    // Five names show the first three, followed by a count of all five.
    if (names.size() > kNamed) list += QStringLiteral(" 等 %1 个").arg(names.size());
    return QStringLiteral("视频不能合并，未采用：%1").arg(list);
}

QString notAPictureText(const QString& path) {
    return QStringLiteral("不是支持的图片：%1").arg(QDir::toNativeSeparators(path));
}

// The suffix is checked first, so the disk is asked whether the path is a folder only for
// picture-like names.
bool isMergePicture(const QString& path) { return hasPictureSuffix(path) && !QFileInfo(path).isDir(); }

PathsMergeSource mergeSourceOfPaths(const QStringList& given, const QString& workingFolder) {
    PathsMergeSource r;
    for (const QString& arg : given) {
        const QFileInfo info(QDir(workingFolder), arg);
        // Relative arguments resolve against workingFolder, absolute ones stand alone, and
        // cleanPath removes "." and ".." parts.
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (info.isDir()) {
            const MergeFolderScan scan = scanMergeFolder(path);
            // A name that cannot be named stops the run; left-out videos are only said.
            if (!scan.undecodable.isEmpty()) {
                // The scan's remark carries the reason, and nothing gathered so far is returned as
                // a source.
                r.problem = scan.remark();
                return r;
            }
            if (!scan.remark().isEmpty()) r.remarks << scan.remark();
            // The folder's own order, as the merge orders a folder source (hb_sx in order).
            const QStringList names = sortByNumber(scan.pictures);
            if (given.size() == 1) {
                // Only a folder given alone becomes a folder source, which then needs
                // kMinFolderPictures. Mixed with other paths, its pictures are flattened into full
                // paths.
                r.source = {path, names};
            } else {
                for (const QString& name : names) r.source.entries << joinNative(path, name);
            }
        } else if (!info.exists()) {
            // The message names the argument as given, not the resolved path.
            r.problem = QStringLiteral("文件不存在：%1").arg(arg);
            return r;
        } else if (!isMergePicture(path)) {
            r.problem = notAPictureText(arg);
            return r;
        } else {
            r.source.entries << QDir::toNativeSeparators(path);
        }
    }
    // With no arguments the source is empty and no problem is set; refusal then reports too few
    // pictures.
    return r;
}

MergeResult MergeRequest::refusal() const {
    MergeResult r;
    if (!hasEnoughPictures()) {
        r.check = MergeCheck::TooFewPictures;
        // The folder goes into the subject and the count found into index. mergeReasonText tells a
        // folder source from a listed one by that subject.
        r.failure = Failure(Failure::Kind::NotFound, {}, source.folder, int(source.entries.size()));
        return r;
    }
    // The pixel field matters only for Custom sizing; other sizings ignore whatever it holds.
    if (options.sizing == MergeSizing::Custom && !hb_width(MergeSizing::Custom, options.pixelField, {})) {
        r.check = MergeCheck::PixelField;
        r.failure = Failure(Failure::Kind::Unsupported, {}, options.pixelField.trimmed());
        return r;
    }
    // Checked last, so a request with too few pictures and a bad folder reports only the pictures.
    if (Failure folder = saveFolderFailure(saveFolder)) {
        r.check = MergeCheck::SaveFolder;
        r.failure = std::move(folder);
    }
    // A result without a failure means the request can run.
    return r;
}

QString MergeRequest::problem() const {
    const MergeResult r = refusal();
    return r.failure ? mergeReasonText(r) : QString();
}

MergeResult MergeRequest::run(QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                              const MergeProgress& progress) const {
    // Repeating refusal here keeps an invalid request from ever starting a merge.
    MergeResult r = refusal();
    if (r.failure) return r;
    try {
        return mergePictures(source, options, saveFolder, rng, clock, progress);
    } catch (const std::exception& e) {
        r.failure = Failure(Failure::Kind::Other, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        r.failure = Failure(Failure::Kind::Other, QStringLiteral("unknown exception"));
    }
    // Reached only when an exception stopped the merge; a refusal or an ordinary failure returns
    // before this.
    qCWarning(lcGlimora) << "merge stopped by an exception:" << r.failure.detail;
    return r;
}

QString mergeReasonText(const MergeResult& r) {
    const Failure& f = r.failure;
    // A check set by refusal or by the merge decides the text first. Only None falls through to
    // the failure-based wording below.
    switch (r.check) {
        case MergeCheck::NoPictures:
            return QStringLiteral("没有要合并的图片");
        case MergeCheck::TooFewPictures:
            // An empty subject means a listed source, whose message gives the minimum and the
            // number found; a folder source names the folder instead.
            return f.subject.isEmpty()
                       ? QStringLiteral("要合并的图片少于 %1 张（找到 %2 张）").arg(kMinListedPictures).arg(f.index)
                       : QStringLiteral("目录中的图片少于 %1 张：%2")
                             .arg(kMinFolderPictures)
                             .arg(QDir::toNativeSeparators(f.subject));
        case MergeCheck::PixelField:
            return QStringLiteral("像素值必须是大于0的整数：%1").arg(f.subject);
        case MergeCheck::PixelValue:
            return QStringLiteral("像素值无效：%1").arg(f.subject);
        case MergeCheck::NoScreen:
            return QStringLiteral("无法获取屏幕大小");
        case MergeCheck::SaveFolder:
            return saveFolderText(f);
        case MergeCheck::CanvasSide:
            return QStringLiteral("合并后的图片过大，无法保存");
        case MergeCheck::CanvasPixels:
            // The limit is divided by one hundred million, with integer division, to match the
            // unit the text uses.
            return QStringLiteral("合并后的图片有 %1 × %2 像素，超过上限 %3 亿像素")
                .arg(r.canvas.width())
                .arg(r.canvas.height())
                .arg(kMaxCanvasPixels / 100'000'000);
        case MergeCheck::Memory:
            // Bytes are rounded up to whole megabytes: one byte gives 1, exactly 1 MiB gives 1,
            // and one byte more gives 2.
            return QStringLiteral("合并需要同时解码约 %1 MB 的图片，超过上限 %2 MB")
                .arg((r.heldBytes + (1 << 20) - 1) >> 20)
                .arg(kMergeMemoryBudget >> 20);
        case MergeCheck::OpenFiles:
            return QStringLiteral("图片太多，无法合并成一行");
        case MergeCheck::None:
            break;
    }
    if (!f) return QStringLiteral("原因不明");
    // A failure naming an index is one of the source pictures failing to read.
    if (f.index >= 0) return QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(f.subject));
    if (f.is(Failure::Kind::NoSpace)) return QStringLiteral("磁盘空间不足，无法保存合并图片");
    if (f.is(Failure::Kind::NotWritable)) {
        // The system error is added only when the write recorded one.
        return r.writeError.failed() ? QStringLiteral("无法保存合并图片：%1").arg(userErrorText(r.writeError))
                                     : QStringLiteral("无法保存合并图片");
    }
    return QStringLiteral("合并意外中断");
}

QString mergeFailureText(const MergeResult& r) {
    // A heading line followed by the same reason mergeReasonText gives.
    return QStringLiteral("图片合并失败，没有生成合并图片：\n%1").arg(mergeReasonText(r));
}

}  // namespace glimora
