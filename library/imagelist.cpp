#include "library/imagelist.h"

#include "base/configfile.h"
#include "base/atomicfile.h"
#include "base/values.h"
#include "base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <climits>

namespace glimora {

bool NumberKey::operator<(const NumberKey& o) const {
    if (negative != o.negative) return negative;
    // Same sign: compare magnitudes, reversed for negatives.
    const bool magLess = digits.size() != o.digits.size() ? digits.size() < o.digits.size() : digits < o.digits;
    const bool magEqual = digits == o.digits;
    if (magEqual) return false;
    return negative ? !magLess : magLess;
}

std::optional<NumberKey> numberKey(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString key = (dot < 0 ? name : name.left(dot)).trimmed();
    if (key.isEmpty()) return std::nullopt;

    NumberKey k;
    qsizetype i = 0;
    if (key[0] == QLatin1Char('+') || key[0] == QLatin1Char('-')) {
        k.negative = key[0] == QLatin1Char('-');
        i = 1;
    }
    QString digits;
    bool lastWasDigit = false;
    for (; i < key.size(); ++i) {
        const QChar c = key[i];
        if (c.isDigit()) {
            digits += QChar(u'0' + c.digitValue());
            lastWasDigit = true;
        } else if (c == QLatin1Char('_') && lastWasDigit && i + 1 < key.size() && key[i + 1].isDigit()) {
            lastWasDigit = false;  // a single underscore between two digits
        } else {
            return std::nullopt;
        }
    }
    if (digits.isEmpty()) return std::nullopt;
    qsizetype firstNonZero = 0;
    while (firstNonZero < digits.size() - 1 && digits[firstNonZero] == QLatin1Char('0')) ++firstNonZero;
    k.digits = digits.mid(firstNonZero);
    if (k.digits == QLatin1String("0")) k.negative = false;
    return k;
}

QStringList sortByNumber(const QStringList& names) {
    QList<std::pair<NumberKey, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& n : names) {
        auto k = numberKey(n);
        if (!k) return names;  // one name without a number: nothing moves
        keyed.append({*k, n});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(keyed.size());
    for (const auto& [k, n] : keyed) out << n;
    return out;
}

namespace {

QStringList listing(const QString& dir, QDir::Filters filters) {
    QDir d(dir);
    return d.entryList(filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
}

void walk(const QString& dir, QStringList& out, int depth) {
    if (depth > 256) return;  // a tree this deep is a loop of links
    QDir d(dir);
    if (!d.exists() || !d.isReadable()) return;
    const QFileInfoList entries =
        d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList subdirs;
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            if (!e.isSymLink()) subdirs << e.fileName();  // links to folders are not followed
        } else if (hasPictureSuffix(e.fileName())) {
            out << dir + QLatin1Char('/') + e.fileName();
        }
    }
    for (const QString& s : subdirs) walk(joinNative(dir, s), out, depth + 1);
}

}  // namespace

QStringList collectPictures(const QString& pic_dir, bool subfolders) {
    QStringList out;
    if (subfolders) {
        walk(pic_dir, out, 0);
        return out;
    }
    QStringList names;
    for (const QString& n : listing(pic_dir, QDir::AllEntries)) {
        if (hasPictureSuffix(n)) names << n;
    }
    for (const QString& n : sortByNumber(names)) out << pic_dir + QLatin1Char('/') + n;
    return out;
}

PagePlan ini_list(int count, int pnum) {
    PagePlan plan;
    if (count <= 0 || pnum <= 0) return plan;
    for (int first = 0; first < count; first += pnum) {
        QList<int> page;
        for (int i = first; i < std::min(count, first + pnum); ++i) page << i;
        plan << page;
    }
    return plan;
}

QString plistPath(const AppState& st) {
    return st.mkpath + QStringLiteral("/plist");
}

bool writePlist(const QString& path, const PagePlan& plan) {
    QJsonArray pages;
    for (const auto& page : plan) {
        QJsonArray a;
        for (int i : page) a.append(i);
        pages.append(a);
    }
    QString error;
    if (!writeFileAtomic(path, QJsonDocument(pages).toJson(QJsonDocument::Compact), &error)) {
        qCWarning(lcGlimora).noquote() << "the page plan cannot be written:" << error;
        return false;
    }
    return true;
}

std::optional<PagePlan> readPlist(const QString& path) {
    // Room for millions of pictures; the buffer is sized by the file, not by this.
    constexpr qint64 kMaxPlistBytes = qint64(64) << 20;
    QString error;
    const std::optional<QByteArray> bytes = readRegularFile(path, kMaxPlistBytes, &error);
    if (!bytes) {
        if (QFileInfo::exists(path))
            qCWarning(lcGlimora).noquote() << "the page plan" << path << "cannot be read:" << error;
        return std::nullopt;
    }
    std::optional<PagePlan> plan = parsePlist(*bytes);
    if (!plan) qCWarning(lcGlimora) << "the page plan" << path << "is unreadable";
    return plan;
}

std::optional<PagePlan> parsePlist(const QByteArray& bytes) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    PagePlan plan;
    for (const QJsonValue& pv : doc.array()) {
        if (!pv.isArray()) return std::nullopt;
        QList<int> page;
        for (const QJsonValue& iv : pv.toArray()) {
            const std::optional<int> index = iv.isDouble() ? wholeNumber(iv.toDouble(), 0, INT_MAX) : std::nullopt;
            if (!index) return std::nullopt;
            page << *index;
        }
        if (page.isEmpty()) return std::nullopt;
        plan << page;
    }
    return plan;
}

int update_list(AppState& st, const QString& pic_dir) {
    st.n_pics_dict.clear();
    if (pic_dir.isEmpty()) return 0;

    QStringList candidates = collectPictures(pic_dir, st.ml_son == 1);
    candidates += st.tz_pic;

    QSet<QString> seen;
    for (const QString& p : candidates) {
        if (seen.contains(p)) continue;
        seen.insert(p);
        st.n_pics_dict << p;
    }
    const int count = int(st.n_pics_dict.size());

    mkdir(st.mkpath);
    writePlist(plistPath(st), ini_list(count, st.pnum));
    savepath(st, pic_dir, count);
    return count;
}

ChangeResult changelist(AppState& st, const QString& folder, const std::function<void()>& emptyCache) {
    ChangeResult r;
    if (folder.isEmpty()) return r;
    if (QFileInfo(st.mkpath).isDir()) {
        if (emptyCache)
            emptyCache();
        else
            delete_dirs(st.mkpath);
    }
    mkdir(st.mkpath);
    st.pic_dir = folder;
    st.pics_len = update_list(st, folder);
    st.hvar = folder;
    st.hvar_pics = QString::number(st.pics_len);
    st.y_ini = 0;
    r.count = st.pics_len;
    if (r.count != 0) {
        r.enableStart = true;
        st.clear_pic = 0;
    }
    return r;
}

DropResult tz_file(AppState& st, const QStringList& files, const std::function<void()>& emptyCache) {
    DropResult result;
    for (const QString& path : files) {
        DropStep step{DropStep::Unsupported, path, {}};
        const QFileInfo fi(path);
        if (fi.isDir()) {
            int pictures = 0;
            for (const QString& n : listing(path, QDir::AllEntries)) {
                if (hasPictureSuffix(n)) ++pictures;
            }
            if (pictures == 0) {
                step.kind = DropStep::EmptyFolder;
                st.hvar = kNoPicturesInDroppedFolder;
                result.folderLabel = st.hvar;
            } else {
                step.kind = DropStep::FolderChosen;
                step.change = changelist(st, path, emptyCache);
                result.folderLabel = st.hvar;
                if (step.change.enableStart) result.startEnabled = true;
            }
        } else if (hasPictureSuffix(path)) {
            if (st.tz_pic.contains(path)) {
                step.kind = DropStep::PictureAlreadyDropped;
            } else {
                step.kind = DropStep::PictureAdded;
                st.tz_pic << path;
                st.hvar = kHandPicked;
                result.folderLabel = st.hvar;
                result.folderLabelBlue = true;
                st.pics_len = update_list(st, st.pic_dir);
            }
        } else {
            st.hvar = kUnsupportedFile;
            result.folderLabel = st.hvar;
        }
        result.steps << step;
    }
    st.hvar_pics = QString::number(st.n_pics_dict.size());
    return result;
}

ToggleResult ml_all(AppState& st, bool countLabelIsZero) {
    ToggleResult r;
    if (st.ml_son == 0) {
        st.ml_son = 1;
    } else {
        st.ml_son = 0;
        if (!countLabelIsZero) {
            r.resetLabels = true;
            st.hvar_pics = QStringLiteral("0");
            st.hvar = kChooseFolder;
        }
    }
    r.ml_son = st.ml_son;
    saveconf(st, st);
    return r;
}

bool hasPictureSuffix(const QString& name) {
    static const char* const suffixes[] = {".jpg",  ".bmp",  ".png",  ".gif", ".tif",
                                           ".jpeg", ".webp", ".heic", ".heif", ".avif"};
    const QString lower = name.toLower();
    for (const char* s : suffixes) {
        if (lower.endsWith(QLatin1String(s))) return true;
    }
    return false;
}

Settings loadconf(AppState& st) {
    bool scanDue = false;
    Settings s = loadSettings(st, &scanDue);
    if (scanDue) {
        st.pics_len = update_list(st, s.pic_dir);
        s.pics_len = st.pics_len;
    }
    return s;
}

}  // namespace glimora
