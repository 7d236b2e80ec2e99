#include "library/toolrequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <exception>

#include "base/files.h"
#include "base/platform.h"
#include "library/imagelist.h"

namespace glimora {

namespace {

// The save folder's failure: NotFound, or Unsupported when something else has its name.
Failure saveFolderFailure(const QString& folder) {
    const sys::Result<sys::FileStatus> st =
        folder.trimmed().isEmpty() ? sys::Error(sys::Error::Kind::NotFound) : sys::pathStatus(QFile::encodeName(folder));
    if (!st) return Failure(Failure::Kind::NotFound, st.error().text(), folder);
    if (!st->directory) return Failure(Failure::Kind::Unsupported, QStringLiteral("not a folder"), folder);
    return {};
}

QString saveFolderText(const Failure& f) {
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
    return texts.mid(0, texts.size() - 1).join(QStringLiteral("、")) + QStringLiteral(" 或 ") + texts.last();
}

std::optional<double> zoomOfText(const QString& text) {
    bool ok = false;
    const double zoom = text.trimmed().toDouble(&ok);
    if (!ok || !isConvertZoom(zoom)) return std::nullopt;
    return zoom;
}

QString zoomProblem(const QString& given) {
    return QStringLiteral("缩放比例只能是 %1：%2").arg(zoomChoicesText(), given);
}

QString ConvertRequest::problem() const {
    if (document.isEmpty()) return kMissingDocument;
    if (!isConvertZoom(zoom)) return zoomProblem(QString::number(zoom));
    if (extract && testPage) return QString();  // the test run extracts from the whole document
    return saveFolderProblem(saveFolder);
}

ConvertResult ConvertRequest::run(const ConvertProgress& progress) const {
    ConvertResult r;
    const QString wrong = problem();
    if (!wrong.isEmpty()) {
        r.error = wrong;
        return r;
    }
    try {
        ConvertControl control;
        control.cancel = cancel;
        control.encoders = encoders;
        return extract ? pdf2image1(document, saveFolder, progress, control)
                       : pdf2img(document, saveFolder, zoom, testPage, progress, control);
    } catch (const std::exception&) {
        r.error = QStringLiteral("转换意外中断");
    } catch (...) {
        r.error = QStringLiteral("转换意外中断");
    }
    return r;
}

QString convertFailureText(const ConvertResult& r, bool extract) {
    if (r.needsPassword) return kPdfEncrypted;
    QString text = extract ? QStringLiteral("图片提取失败，已停止：\n") : QStringLiteral("文件转换失败，已停止：\n");
    text += r.error.isEmpty() ? QStringLiteral("原因不明") : r.error;
    if (r.written > 0) {
        text += extract ? QStringLiteral("\n已提取的 %1 张图片保留在 %2").arg(r.written).arg(r.folder)
                        : QStringLiteral("\n已转换的 %1 页保留在 %2").arg(r.written).arg(r.folder);
    }
    return text;
}

QString ConvertRequest::outputFolder() const {
    const QString stem = documentStem(document);
    return extract ? imagesFolder(saveFolder, stem) : pagesFolder(saveFolder, stem);
}

QString convertedFolder(const ConvertRequest& request, const ConvertResult& r) {
    return r.folder.isEmpty() ? request.outputFolder() : r.folder;
}

QString documentKindsText() {
    QStringList kinds;
    for (const QString& suffix : kDocumentSuffixes) kinds << suffix.toUpper();
    return kinds.join(QStringLiteral("、"));
}

QString documentFileFilter() {
    // The dialog has always listed EPUB before XPS.
    return QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式 (*)");
}

QString DocumentPages::problem(const QString& document) const {
    if (locked) return QStringLiteral("%1：%2").arg(kPdfEncrypted, document);
    if (!pages) return why;
    if (*pages <= 0) return QStringLiteral("文档没有页面：%1").arg(document);
    return QString();
}

DocumentPages countDocumentPages(const QString& document) {
    DocumentPages d;
    d.pages = pdf_page_num(document, &d.why, &d.locked);
    return d;
}

// ---- Merging -------------------------------------------------------------------------

QSize fitScreenSize() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

QString pixelFieldProblem(const QString& field) {
    if (hb_width(MergeSizing::Custom, field, {})) return QString();
    MergeResult r;
    r.check = MergeCheck::PixelField;
    r.failure = Failure(Failure::Kind::Unsupported, {}, field.trimmed());
    return mergeReasonText(r);
}

QString undecodableNameText(const QString& name) {
    return QStringLiteral("文件名不是有效的 UTF-8 编码，无法处理：%1").arg(name);
}

QString videosNotTakenText(const QStringList& names) {
    constexpr int kNamed = 3;
    QString list = names.mid(0, kNamed).join(QStringLiteral("、"));
    if (names.size() > kNamed) list += QStringLiteral(" 等 %1 个").arg(names.size());
    return QStringLiteral("视频不能合并，未采用：%1").arg(list);
}

QString notAPictureText(const QString& path) {
    return QStringLiteral("不是支持的图片：%1").arg(QDir::toNativeSeparators(path));
}

bool isMergePicture(const QString& path) { return hasPictureSuffix(path) && !QFileInfo(path).isDir(); }

PathsMergeSource mergeSourceOfPaths(const QStringList& given, const QString& workingFolder) {
    PathsMergeSource r;
    for (const QString& arg : given) {
        const QFileInfo info(QDir(workingFolder), arg);
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (info.isDir()) {
            const MergeFolderScan scan = scanMergeFolder(path);
            // A name that cannot be named stops the run; left-out videos are only said.
            if (!scan.undecodable.isEmpty()) {
                r.problem = scan.remark();
                return r;
            }
            if (!scan.remark().isEmpty()) r.remarks << scan.remark();
            // The folder's own order, as the merge orders a folder source (hb_sx in order).
            const QStringList names = sortByNumber(scan.pictures);
            if (given.size() == 1) {
                r.source = {path, names};
            } else {
                for (const QString& name : names) r.source.entries << joinNative(path, name);
            }
        } else if (!info.exists()) {
            r.problem = QStringLiteral("文件不存在：%1").arg(arg);
            return r;
        } else if (!isMergePicture(path)) {
            r.problem = notAPictureText(arg);
            return r;
        } else {
            r.source.entries << QDir::toNativeSeparators(path);
        }
    }
    return r;
}

MergeResult MergeRequest::refusal() const {
    MergeResult r;
    if (!hasEnoughPictures()) {
        r.check = MergeCheck::TooFewPictures;
        r.failure = Failure(Failure::Kind::NotFound, {}, source.folder, int(source.entries.size()));
        return r;
    }
    if (options.sizing == MergeSizing::Custom && !hb_width(MergeSizing::Custom, options.pixelField, {})) {
        r.check = MergeCheck::PixelField;
        r.failure = Failure(Failure::Kind::Unsupported, {}, options.pixelField.trimmed());
        return r;
    }
    if (Failure folder = saveFolderFailure(saveFolder)) {
        r.check = MergeCheck::SaveFolder;
        r.failure = std::move(folder);
    }
    return r;
}

QString MergeRequest::problem() const {
    const MergeResult r = refusal();
    return r.failure ? mergeReasonText(r) : QString();
}

MergeResult MergeRequest::run(QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                              const MergeProgress& progress) const {
    MergeResult r = refusal();
    if (r.failure) return r;
    try {
        return mergePictures(source, options, saveFolder, rng, clock, progress);
    } catch (const std::exception& e) {
        r.failure = Failure(Failure::Kind::Other, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        r.failure = Failure(Failure::Kind::Other, QStringLiteral("unknown exception"));
    }
    qCWarning(lcGlimora) << "merge stopped by an exception:" << r.failure.detail;
    return r;
}

QString mergeReasonText(const MergeResult& r) {
    const Failure& f = r.failure;
    switch (r.check) {
        case MergeCheck::NoPictures:
            return QStringLiteral("没有要合并的图片");
        case MergeCheck::TooFewPictures:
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
            return QStringLiteral("合并后的图片有 %1 × %2 像素，超过上限 %3 亿像素")
                .arg(r.canvas.width())
                .arg(r.canvas.height())
                .arg(kMaxCanvasPixels / 100'000'000);
        case MergeCheck::Memory:
            return QStringLiteral("合并需要同时解码约 %1 MB 的图片，超过上限 %2 MB")
                .arg((r.heldBytes + (1 << 20) - 1) >> 20)
                .arg(kMergeMemoryBudget >> 20);
        case MergeCheck::OpenFiles:
            return QStringLiteral("图片太多，无法合并成一行");
        case MergeCheck::None:
            break;
    }
    if (!f) return QStringLiteral("原因不明");
    if (f.index >= 0) return QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(f.subject));
    if (f.is(Failure::Kind::NoSpace)) return QStringLiteral("磁盘空间不足，无法保存合并图片");
    if (f.is(Failure::Kind::NotWritable)) {
        return r.writeError.failed() ? QStringLiteral("无法保存合并图片：%1").arg(userErrorText(r.writeError))
                                     : QStringLiteral("无法保存合并图片");
    }
    return QStringLiteral("合并意外中断");
}

QString mergeFailureText(const MergeResult& r) {
    return QStringLiteral("图片合并失败，没有生成合并图片：\n%1").arg(mergeReasonText(r));
}

}  // namespace glimora
