// The merge's rules: placed size, order, target size, output name, the pictures of a
// folder. Pure functions of their arguments (and the folder listing).
#include "library/merge.h"
#include "library/toolrequests.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/platform.h"
#include "base/seams.h"
#include "library/imagelist.h"

namespace glimora {

namespace {

int truncatedSide(double v) {
    if (!(v >= 1.0)) return 1;  // also NaN
    if (v >= double(INT_MAX)) return INT_MAX;
    return int(v);
}

}  // namespace

QSize hb_sf(QSize picture, MergeAxis axis, MergeScaling scaling, int TW, int TH) {
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0) return picture;
    if (axis == MergeAxis::Column) {
        if (scaling == MergeScaling::Sharpness && w <= TW) return picture;
        const double q = double(TW) / double(w);
        return {std::max(TW, 1), truncatedSide(q * double(h))};
    }
    if (scaling == MergeScaling::Sharpness && h <= TH) return picture;
    const double q = double(TH) / double(h);
    return {truncatedSide(q * double(w)), std::max(TH, 1)};
}

QStringList hb_sx(const QStringList& entries, bool random, QRandomGenerator& rng) {
    if (!random) return sortByNumber(entries);
    QStringList out = entries;
    // Fisher–Yates: every order equally likely.
    for (qsizetype i = out.size() - 1; i > 0; --i) {
        const auto j = qsizetype(rng.bounded(quint64(i) + 1));
        out.swapItemsAt(i, j);
    }
    return out;
}

std::optional<QSize> hb_width(MergeSizing sizing, const QString& pixelField, QSize screen) {
    switch (sizing) {
        case MergeSizing::Original:
            return QSize(0, 0);
        case MergeSizing::FitScreen:
            return screen;
        case MergeSizing::Custom:
            break;
    }
    // The image list's rule for a whole number (blanks around, sign, any script's digits,
    // single underscores between digits), on the whole field: "1.5" is not whole.
    if (pixelField.contains(QLatin1Char('.'))) return std::nullopt;
    const auto key = numberKey(pixelField);
    if (!key || key->negative || key->digits == QLatin1String("0")) return std::nullopt;
    bool ok = false;
    const qlonglong n = key->digits.size() <= 10 ? key->digits.toLongLong(&ok) : 0;
    if (!ok || n > INT_MAX) return std::nullopt;
    return QSize(int(n), int(n));
}

QString mergeOutputName(MergeAxis axis, const QDateTime& stamp) {
    const QString mode = axis == MergeAxis::Column ? QStringLiteral("单列") : QStringLiteral("单行");
    return QStringLiteral("Glimora_图片合并_%1_%2.png").arg(mode, timeStamp(stamp));
}

QString MergeSource::pathOf(const QString& entry) const { return folder.isEmpty() ? entry : joinNative(folder, entry); }

namespace {

// The folder's own regular files whose names `takes`, hidden ones left out, sorted by name.
QStringList folderFiles(const QString& folder, bool (*takes)(const QString&)) {
    // Regular files only (symbolic links to them included): a folder or a FIFO named
    // like a picture is no picture.
    // Hidden files are no pictures of the user's: a half-written file of another program
    // (or of an earlier, killed run) lies there under a dot name.
    // In listing order: the order of names, whatever the file system lists.
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    QStringList out;
    const sys::Status listed = sys::listNames(native, [&](std::string_view raw) {
        const QByteArray name(raw.data(), qsizetype(raw.size()));
        const QString n = QFile::decodeName(name);
        if (!takes(n) || n.startsWith(QLatin1Char('.'))) return true;
        const sys::Result<sys::FileStatus> st = sys::pathStatus(native + '/' + name);
        if (st && st->regular) out << n;
        return true;
    });
    // A missing folder is the request's to report; anything else is worth a line in the log.
    if (!listed && !listed.failedWith(sys::Error::Kind::NotFound))
        qCWarning(lcGlimora) << "cannot list" << folder << "-" << listed.error().text();
    return sortByName(out);
}

}  // namespace

QStringList folderPictures(const QString& folder) { return folderFiles(folder, hasPictureSuffix); }

QStringList folderVideos(const QString& folder) { return folderFiles(folder, hasVideoSuffix); }

MergeFolderScan scanMergeFolder(const QString& folder) {
    return {folderPictures(folder), undecodablePictureNames(folder), folderVideos(folder)};
}

QString MergeFolderScan::remark() const {
    if (!undecodable.isEmpty()) return undecodableNameText(undecodable.first());
    if (!videos.isEmpty()) return videosNotTakenText(videos);
    return {};
}

QStringList undecodablePictureNames(const QString& folder) {
    std::vector<std::pair<NameKey, QString>> found;
    const sys::Result<QList<QByteArray>> names = sys::folderNames(QFile::encodeName(folder));
    for (const QByteArray& raw : *names) {
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw && hasPictureSuffix(name))
            found.emplace_back(nameKey(std::string_view(raw.constData(), size_t(raw.size()))), name);
    }
    // In listing order too, by their bytes: the first one is the one reported.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& f : found) out << f.second;
    return out;
}

}  // namespace glimora
