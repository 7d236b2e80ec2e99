#include "library/imagelist.h"

#include "base/platform.h"

#include "base/settings.h"
#include "base/atomicfile.h"
#include "base/values.h"
#include "base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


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

namespace {

// Appends the upper-cased UTF-16 code units of a name held as bytes.
void appendFolded(std::string_view bytes, std::u16string& out) {
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (const char c : bytes) out.push_back(char16_t(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
        return;
    }
    // Each bad byte of a name that is no UTF-8 reads as U+FFFD.
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    for (const QChar c : text) out.push_back(char16_t(QChar::toUpper(char32_t(c.unicode()))));
}

// Names equal without regard to case are ordered by their bytes (unsigned).
int compareBytes(std::string_view a, std::string_view b) {
    return a.compare(b);
}

}  // namespace

bool NameKey::operator<(const NameKey& o) const {
    if (const int c = folded.compare(o.folded)) return c < 0;
    return compareBytes(bytes, o.bytes) < 0;
}

NameKey nameKey(std::string_view bytes) {
    NameKey k;
    k.folded.reserve(bytes.size());
    appendFolded(bytes, k.folded);
    k.bytes.assign(bytes);
    return k;
}

NameKey nameKey(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    return nameKey(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QStringList sortByName(const QStringList& names) {
    std::vector<std::pair<NameKey, qsizetype>> keyed;
    keyed.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) keyed.emplace_back(nameKey(names.at(i)), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(names.size());
    for (const auto& k : keyed) out << names.at(k.second);
    return out;
}

namespace {

// A name's place in a block of names: bytes [start, start + size).
struct Span {
    quint32 start = 0;
    quint32 size = 0;
};

// Puts spans of `bytes` into name order (NameKey's), making each name's key once: its
// upper-cased code units go into one block, and eight of them, packed into two numbers,
// settle most comparisons without reading the block (a read there, at a random place of
// it, costs more than the rest of the comparison). Those eight follow the part every key
// shares ("IMG_" of a camera's folder), which decides nothing.
void sortSpansByName(std::string_view bytes, Span* first, Span* last) {
    const size_t n = size_t(last - first);
    if (n < 2) return;
    struct Record {
        quint64 head;  // folded code units 0-3 after the shared part, the first in the top bits
        quint64 next;  // code units 4-7 after it
        quint32 from;  // the folded key in `units`
        quint32 length;
        Span span;
    };
    std::u16string units;
    std::vector<Record> records;
    records.reserve(n);
    size_t total = 0;
    for (const Span* s = first; s != last; ++s) total += s->size;
    units.reserve(total);
    size_t shared = SIZE_MAX;  // code units at the start of every key
    for (const Span* s = first; s != last; ++s) {
        const size_t from = units.size();
        appendFolded(bytes.substr(s->start, s->size), units);
        const size_t length = units.size() - from;
        if (shared == SIZE_MAX) {
            shared = length;
        } else {
            const size_t limit = std::min(shared, length);
            size_t k = 0;
            while (k < limit && units[from + k] == units[records.front().from + k]) ++k;
            shared = k;
        }
        records.push_back(Record{0, 0, quint32(from), quint32(length), *s});
    }
    auto pack = [&units](const Record& r, size_t from) {
        quint64 v = 0;
        for (size_t k = from; k < from + 4; ++k) v = (v << 16) | (k < r.length ? quint64(units[r.from + k]) : 0);
        return v;
    };
    for (Record& r : records) {
        r.head = pack(r, shared);
        r.next = pack(r, shared + 4);
    }
    const std::u16string_view all(units);
    std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        if (const int c = all.substr(a.from + shared, a.length - shared).compare(all.substr(b.from + shared, b.length - shared)))
            return c < 0;
        // Equal without regard to case; a folder holds no name twice.
        return compareBytes(bytes.substr(a.span.start, a.span.size), bytes.substr(b.span.start, b.span.size)) < 0;
    });
    for (size_t i = 0; i < n; ++i) first[i] = records[i].span;
}

// A folder's names as UTF-8, one after the other in one block: a million names take
// about 16 bytes each here, where a QString each (plus a QFileInfo while listing) took
// several hundred.
struct NameBlock {
    std::string bytes;
    std::vector<quint32> starts;  // name i is bytes[starts[i], starts[i + 1])

    qsizetype size() const { return qsizetype(starts.size()); }
    std::string_view at(qsizetype i) const {
        const size_t from = starts[size_t(i)];
        const size_t to = size_t(i) + 1 < starts.size() ? starts[size_t(i) + 1] : bytes.size();
        return std::string_view(bytes).substr(from, to - from);
    }
    bool append(std::string_view name) {
        if (bytes.size() + name.size() > UINT32_MAX) return false;
        starts.push_back(quint32(bytes.size()));
        bytes.append(name);
        return true;
    }
};

QString fromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The sort key of one name, made once: the value itself when it has at most 18 digits,
// else the saturated sign with the whole key beside it. It carries the name's place in
// the block, so that the sorted names are read straight from there.
struct SortKey {
    qint64 value = 0;
    quint32 start = 0;  // also the order read: equal values keep it unless put in name order
    quint16 size = 0;
    quint16 big = 0;    // 1: a long key, held beside by its start
};

constexpr int kShortDigits = 18;

bool asciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The key of a name held as UTF-8. ASCII keys are read here; any other goes through
// numberKey (Unicode digits and blanks).
std::optional<NumberKey> keyOfUtf8(std::string_view name, bool* shortKey, qint64* value) {
    const size_t dot = name.find('.');
    std::string_view key = dot == std::string_view::npos ? name : name.substr(0, dot);
    auto slow = [&]() -> std::optional<NumberKey> {
        std::optional<NumberKey> k = numberKey(fromUtf8(name));
        if (!k) return k;
        *shortKey = k->digits.size() <= kShortDigits;
        if (*shortKey) {
            const qint64 magnitude = k->digits.toLongLong();
            *value = k->negative ? -magnitude : magnitude;
        }
        return k;
    };
    if (!isAscii(key)) return slow();
    while (!key.empty() && asciiBlank(key.front())) key.remove_prefix(1);
    while (!key.empty() && asciiBlank(key.back())) key.remove_suffix(1);
    if (key.empty()) return std::nullopt;
    bool negative = false;
    size_t i = 0;
    if (key[0] == '+' || key[0] == '-') {
        negative = key[0] == '-';
        i = 1;
    }
    // Digits without leading zeros; single underscores between digits are skipped.
    char digits[kShortDigits];
    int count = 0;
    bool any = false;
    bool lastWasDigit = false;
    std::string longDigits;  // only for keys longer than kShortDigits
    for (; i < key.size(); ++i) {
        const char c = key[i];
        if (c >= '0' && c <= '9') {
            any = true;
            lastWasDigit = true;
            if (count == 0 && c == '0') continue;
            if (count < kShortDigits) {
                digits[count] = c;
            } else {
                if (count == kShortDigits) longDigits.assign(digits, kShortDigits);
                longDigits += c;
            }
            ++count;
        } else if (c == '_' && lastWasDigit && i + 1 < key.size() && key[i + 1] >= '0' && key[i + 1] <= '9') {
            lastWasDigit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!any) return std::nullopt;
    NumberKey k;
    if (count == 0) {
        k.digits = QStringLiteral("0");
        *shortKey = true;
        *value = 0;
        return k;
    }
    k.negative = negative;
    *shortKey = count <= kShortDigits;
    if (*shortKey) {
        qint64 magnitude = 0;
        for (int d = 0; d < count; ++d) magnitude = magnitude * 10 + (digits[d] - '0');
        *value = negative ? -magnitude : magnitude;
        return k;  // digits are not needed for a short key
    }
    k.digits = QString::fromLatin1(longDigits.data(), qsizetype(longDigits.size()));
    return k;
}

// The names in number order (as places in the block), or nothing when a name has no
// number key. Names of equal numbers ("1.jpg", "01.jpg") keep the block's order, or with
// `tiesByName` come in name order.
std::optional<std::vector<SortKey>> numberOrder(const NameBlock& names, bool tiesByName = false) {
    std::vector<SortKey> keys;
    keys.reserve(size_t(names.size()));
    std::unordered_map<quint32, NumberKey> longKeys;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::string_view name = names.at(i);
        bool shortKey = false;
        qint64 value = 0;
        std::optional<NumberKey> k = keyOfUtf8(name, &shortKey, &value);
        if (!k || name.size() > UINT16_MAX) return std::nullopt;
        SortKey sk;
        sk.start = names.starts[size_t(i)];
        sk.size = quint16(name.size());
        if (shortKey) {
            sk.value = value;
        } else {
            sk.value = k->negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
            longKeys.emplace(sk.start, std::move(*k));
            sk.big = 1;
        }
        keys.push_back(sk);
    }
    // The place in the block breaks ties, so an unstable sort keeps equal keys in order.
    std::sort(keys.begin(), keys.end(), [&longKeys](const SortKey& a, const SortKey& b) {
        if (a.value != b.value) return a.value < b.value;
        if (a.big && b.big) {
            const NumberKey& ka = longKeys.at(a.start);
            const NumberKey& kb = longKeys.at(b.start);
            if (ka < kb) return true;
            if (kb < ka) return false;
        }
        return a.start < b.start;
    });
    if (tiesByName) {
        auto sameNumber = [&longKeys](const SortKey& a, const SortKey& b) {
            if (a.value != b.value || a.big != b.big) return false;
            return !a.big || longKeys.at(a.start) == longKeys.at(b.start);
        };
        std::vector<Span> run;
        for (size_t i = 0; i < keys.size();) {
            size_t end = i + 1;
            while (end < keys.size() && sameNumber(keys[i], keys[end])) ++end;
            if (end - i > 1) {
                run.clear();
                for (size_t k = i; k < end; ++k) run.push_back(Span{keys[k].start, keys[k].size});
                sortSpansByName(names.bytes, run.data(), run.data() + run.size());
                // Equal numbers: only the places in the block move.
                for (size_t k = i; k < end; ++k) {
                    keys[k].start = run[k - i].start;
                    keys[k].size = quint16(run[k - i].size);
                }
            }
            i = end;
        }
    }
    return keys;
}

// prefix + the UTF-8 name, in one allocation of the exact size for ASCII names.
QString joinName(const QString& prefix, std::string_view name) {
    if (!isAscii(name)) return prefix + fromUtf8(name);
    QString path(prefix.size() + qsizetype(name.size()), Qt::Uninitialized);
    QChar* out = path.data();
    std::copy(prefix.constBegin(), prefix.constEnd(), out);
    out += prefix.size();
    for (const char c : name) *out++ = QChar(uchar(c));
    return path;
}

// The accepted-suffix test for raw names. The answer depends only on the text from the
// last "." on (every accepted suffix is one "." and letters or digits), so it is asked once per
// distinct ending.
class SuffixFilter {
public:
    bool accepts(std::string_view name) {
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) return false;
        const std::string_view tail = name.substr(dot);
        if (tail.size() > 16) return hasListedSuffix(fromUtf8(name));
        const auto it = known_.find(std::string(tail));
        if (it != known_.end()) return it->second;
        const bool ok = hasListedSuffix(fromUtf8(tail));
        if (known_.size() < 4096) known_.emplace(std::string(tail), ok);
        return ok;
    }

private:
    std::unordered_map<std::string, bool> known_;
};

// The folder's own entries with an accepted suffix, in listing order (files and folders
// alike). False when the folder cannot be listed or the scan was called off.
bool listPictureNames(const QString& dir, NameBlock& out, const std::function<bool()>& cancelled) {
    SuffixFilter filter;
    bool ok = true;
    quint32 seen = 0;
    const sys::Status listed = sys::listNames(QFile::encodeName(dir), [&](std::string_view name) {
        if (++seen % kScanCancelEvery == 0 && cancelled && cancelled()) {
            ok = false;
            return false;
        }
        if (!filter.accepts(name)) return true;
        // A name that is not UTF-8 has no text that opens it again: left out, as Qt's
        // own listing does.
        if (!isAscii(name) && fromUtf8(name).toUtf8() != QByteArrayView(name.data(), qsizetype(name.size())))
            return true;
        return out.append(name);
    });
    if (!listed) return false;
    return ok;
}

}  // namespace

QStringList sortByNumber(const QStringList& names) {
    NameBlock block;
    for (const QString& n : names) {
        const QByteArray utf8 = n.toUtf8();
        block.append(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    const std::optional<std::vector<SortKey>> order = numberOrder(block);
    if (!order) return names;  // one name without a number: nothing moves
    std::unordered_map<quint32, qsizetype> indexOf;
    for (qsizetype i = 0; i < block.size(); ++i) indexOf.emplace(block.starts[size_t(i)], i);
    QStringList out;
    out.reserve(names.size());
    for (const SortKey& k : *order) out << names.at(indexOf.at(k.start));
    return out;
}

namespace {

void walk(const QString& dir, QStringList& out, int depth, const std::function<bool()>& cancelled) {
    if (depth > 256) return;  // a tree this deep is a loop of links
    if (cancelled && cancelled()) return;
    const QByteArray folder = QFile::encodeName(dir);
    QStringList subdirs;
    QStringList pictures;
    const sys::Status listed = sys::listNames(folder, [&](std::string_view raw) {
        const QString name = fromUtf8(raw);
        // A name that is not UTF-8 has no text that opens it again: left out.
        if (!isAscii(raw) && name.toUtf8() != QByteArrayView(raw.data(), qsizetype(raw.size()))) return true;
        const QByteArray path = folder + '/' + QByteArray(raw.data(), qsizetype(raw.size()));
        const sys::Result<sys::FileStatus> own = sys::nameStatus(path);
        if (!own) return true;  // gone meanwhile
        if (own->directory) {
            subdirs << name;
        } else if (own->link) {
            // Links to folders are not followed; a link to anything else counts by its name.
            const sys::Result<sys::FileStatus> target = sys::pathStatus(path);
            if (!(target && target->directory) && hasListedSuffix(name)) pictures << name;
        } else if (hasListedSuffix(name)) {
            pictures << name;
        }
        return true;
    });
    if (!listed) return;  // missing or unreadable: skipped
    for (const QString& p : sortByName(pictures)) out << dir + QLatin1Char('/') + p;
    for (const QString& s : sortByName(subdirs)) walk(joinNative(dir, s), out, depth + 1, cancelled);
}

// The scan's candidates without the dropped pictures; nothing when called off.
std::optional<QStringList> collect(const QString& pic_dir, bool subfolders, const std::function<bool()>& cancelled) {
    QStringList out;
    if (subfolders) {
        walk(pic_dir, out, 0, cancelled);
    } else {
        NameBlock names;
        if (!listPictureNames(pic_dir, names, cancelled) && cancelled && cancelled()) return std::nullopt;
        if (cancelled && cancelled()) return std::nullopt;
        const std::optional<std::vector<SortKey>> order = numberOrder(names, true);
        const QString prefix = pic_dir + QLatin1Char('/');
        const std::string_view block(names.bytes);
        out.reserve(names.size());
        if (order) {
            for (const SortKey& k : *order) out << joinName(prefix, block.substr(k.start, k.size));
        } else {
            std::vector<Span> spans;
            spans.reserve(size_t(names.size()));
            for (qsizetype k = 0; k < names.size(); ++k) {
                const size_t from = names.starts[size_t(k)];
                spans.push_back(Span{quint32(from), quint32(names.at(k).size())});
            }
            sortSpansByName(block, spans.data(), spans.data() + spans.size());
            if (cancelled && cancelled()) return std::nullopt;
            for (const Span& k : spans) out << joinName(prefix, block.substr(k.start, k.size));
        }
    }
    if (cancelled && cancelled()) return std::nullopt;
    return out;
}

}  // namespace

QStringList collectPictures(const QString& pic_dir, bool subfolders) {
    return collect(pic_dir, subfolders, {}).value_or(QStringList());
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

QString plistPath() {
    return mkpath + QStringLiteral("/plist");
}

namespace {

// The plan as compact JSON, the form QJsonDocument writes: [[0,1,2],[3,4]].
QByteArray planJson(const PagePlan& plan) {
    qsizetype count = 0;
    for (const auto& page : plan) count += page.size();
    QByteArray out;
    out.reserve(count * 8 + plan.size() * 3 + 2);
    out += '[';
    char digits[16];
    for (qsizetype p = 0; p < plan.size(); ++p) {
        if (p) out += ',';
        out += '[';
        const QList<int>& page = plan.at(p);
        for (qsizetype k = 0; k < page.size(); ++k) {
            if (k) out += ',';
            const auto r = std::to_chars(digits, digits + sizeof digits, page.at(k));
            out.append(digits, r.ptr - digits);
        }
        out += ']';
    }
    out += ']';
    return out;
}

// The usual plist, read without building a JSON tree: pages of non-negative whole
// numbers. Anything else (other spellings of numbers, other JSON) gives nothing here and
// is left to the general reader.
std::optional<PagePlan> parsePlainPlan(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    };
    auto take = [&](char c) {
        blanks();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    };
    PagePlan plan;
    if (!take('[')) return std::nullopt;
    if (take(']')) {
        blanks();
        return p == end ? std::optional<PagePlan>(plan) : std::nullopt;
    }
    do {
        if (!take('[')) return std::nullopt;
        QList<int> page;
        do {
            blanks();
            int value = 0;
            const auto r = std::from_chars(p, end, value);
            if (r.ec != std::errc() || r.ptr == p || value < 0) return std::nullopt;
            if (*p == '0' && r.ptr - p > 1) return std::nullopt;  // JSON has no leading zeros
            p = r.ptr;
            if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return std::nullopt;
            page << value;
        } while (take(','));
        if (!take(']')) return std::nullopt;
        plan << page;
    } while (take(','));
    if (!take(']')) return std::nullopt;
    blanks();
    if (p != end) return std::nullopt;
    return plan;
}

// The last plan read, by the identity of its file: the wall reads plist at every page
// turn, and a plan of a million pictures is read once. Every write gives plist a new
// file, so a changed plan is never mistaken for the one held.
struct PlanCache {
    QMutex mutex;
    QString path;
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;
    PagePlan plan;
};

PlanCache& planCache() {
    static PlanCache cache;
    return cache;
}

struct FileIdentity {
    quint64 dev;
    quint64 ino;
    qint64 size;
    qint64 mtimeNs;
};

std::optional<FileIdentity> identityOf(const QString& path) {
    const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(path));
    if (!st || !st->regular) return std::nullopt;
    return FileIdentity{st->device, st->inode, st->size, st->mtimeNs};
}

}  // namespace

bool writePlist(const QString& path, const PagePlan& plan) {
    if (const sys::Status written = writeFileAtomic(path, planJson(plan)); !written) {
        qCWarning(lcGlimora).noquote() << "the page plan cannot be written:" << written.error().text();
        return false;
    }
    return true;
}

std::optional<PagePlan> readPlist(const QString& path) {
    const std::optional<FileIdentity> before = identityOf(path);
    PlanCache& cache = planCache();
    if (before) {
        QMutexLocker lock(&cache.mutex);
        if (cache.path == path && cache.dev == before->dev && cache.ino == before->ino &&
            cache.size == before->size && cache.mtimeNs == before->mtimeNs)
            return cache.plan;
    }
    // Room for millions of pictures; the buffer is sized by the file, not by this.
    constexpr qint64 kMaxPlistBytes = qint64(64) << 20;
    const Outcome<QByteArray> bytes = readRegularFile(path, kMaxPlistBytes);
    if (!bytes) {
        if (sys::pathStatus(QFile::encodeName(path)))
            qCWarning(lcGlimora).noquote() << "the page plan" << path << "cannot be read:" << bytes.failure().detail;
        return std::nullopt;
    }
    std::optional<PagePlan> plan = parsePlist(*bytes);
    if (!plan) {
        qCWarning(lcGlimora) << "the page plan" << path << "is unreadable";
        return plan;
    }
    // Held only when the file read is the one identified (not swapped meanwhile).
    const std::optional<FileIdentity> after = identityOf(path);
    if (before && after && before->dev == after->dev && before->ino == after->ino && before->size == after->size &&
        before->mtimeNs == after->mtimeNs && after->size == bytes->size()) {
        QMutexLocker lock(&cache.mutex);
        cache.path = path;
        cache.dev = after->dev;
        cache.ino = after->ino;
        cache.size = after->size;
        cache.mtimeNs = after->mtimeNs;
        cache.plan = *plan;
    }
    return plan;
}

std::optional<PagePlan> parsePlist(const QByteArray& bytes) {
    if (std::optional<PagePlan> plain = parsePlainPlan(bytes)) return plain;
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

ScanResult scanPictures(const ScanRequest& request, const std::function<bool()>& cancelled) {
    ScanResult r;
    r.pic_dir = request.pic_dir;
    if (request.emptyCacheFirst) request.emptyCacheFirst();
    if (request.pic_dir.isEmpty()) return r;
    std::optional<QStringList> found = collect(request.pic_dir, request.subfolders, cancelled);
    if (!found) {
        r.cancelled = true;
        return r;
    }
    r.list = std::move(*found);
    // A scan gives every path once (one listing has no name twice, and paths of different
    // folders differ), so only the dropped pictures need looking up.
    if (!request.tz_pic.isEmpty()) {
        QSet<QString> dropped(request.tz_pic.cbegin(), request.tz_pic.cend());
        QSet<QString> listed;
        for (const QString& p : std::as_const(r.list))
            if (dropped.contains(p)) listed.insert(p);
        for (const QString& p : request.tz_pic) {
            if (listed.contains(p)) continue;
            listed.insert(p);
            r.list << p;
        }
    }
    if (cancelled && cancelled()) {
        r.cancelled = true;
        r.list.clear();
        return r;
    }
    if (!request.plistFile.isEmpty()) {
        const QString folder = QFileInfo(request.plistFile).path();
        if (ownFolder(folder))
            r.plistWritten = writePlist(request.plistFile, ini_list(int(qMin<qsizetype>(r.list.size(), INT_MAX)), request.pnum));
        else
            qCWarning(lcGlimora) << "the page plan is not written: no folder of its own at" << folder;
    }
    return r;
}

bool hasPictureEntries(const QString& dir) {
    SuffixFilter filter;
    bool found = false;
    sys::listNames(QFile::encodeName(dir), [&](std::string_view name) {
        found = filter.accepts(name);
        return !found;
    });
    return found;
}

bool hasPictureSuffix(const QString& name) {
    static const char* const suffixes[] = {".jpg",  ".bmp",  ".png",  ".gif", ".tif",
                                           ".jpeg", ".webp", ".heic", ".heif", ".avif", ".jxl",
                                           // camera RAW files (library/decoder_raw.cpp)
                                           ".cr2", ".cr3", ".nef", ".nrw", ".arw", ".dng",
                                           ".raf", ".orf", ".rw2", ".pef", ".srw"};
    const QString lower = name.toLower();
    for (const char* s : suffixes) {
        if (lower.endsWith(QLatin1String(s))) return true;
    }
    return false;
}

bool hasVideoSuffix(const QString& name) {
    static const char* const suffixes[] = {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".3gp", ".avi"};
    const QString lower = name.toLower();
    for (const char* s : suffixes) {
        if (lower.endsWith(QLatin1String(s))) return true;
    }
    return false;
}

bool hasListedSuffix(const QString& name) {
    return hasPictureSuffix(name) || hasVideoSuffix(name);
}

}  // namespace glimora
