/*
 * Keeps, as JSON in the output folder, the pictures a conversion wrote and which file each was
 * (device, inode, size and modification time). read() rebuilds a record from that file, add()
 * grows one during a run, and write() replaces the file whole. removeAllBut() is meant to run on
 * the earlier record, read before the new run writes its own, and deletes only files it can match
 * to that record.
 */
#include "library/pagerecord.h"

#include "base/atomicfile.h"
#include "base/files.h"
#include "base/log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace glimora {

namespace {

// A record of a few hundred thousand pictures is still far below this.
constexpr qint64 kMaxRecordBytes = qint64(64) << 20;
const QString kFormatKey = QStringLiteral("glimora-pages");

// Whole numbers stored as decimal text: JSON numbers lose precision beyond 2^53.
QString numberText(quint64 v) { return QString::number(v); }
// A value stored as a JSON number, or as negative or non-numeric text, fails here: toString()
// gives no digits for a number, so ok stays false and the entry is dropped.
bool readNumber(const QJsonValue& v, quint64* out) {
    bool ok = false;
    *out = v.toString().toULongLong(&ok);
    return ok;
}

// Only plain names in the folder itself: a record can never point anywhere else.
bool plainName(const QString& name) {
    // Leaving out the record's own name keeps removeAllBut() from ever deleting the record itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != PageRecord::kName;
}

}  // namespace

const QString PageRecord::kName = QStringLiteral(".glimora-pages.json");

PageRecord PageRecord::read(const Folder& folder) {
    PageRecord record;
    const Outcome<QByteArray> bytes = readRegularFileIn(folder, kName, kMaxRecordBytes);
    // A missing, unreadable or oversized file is not reported: the run just starts with an empty
    // record.
    if (!bytes) return record;
    const QJsonObject root = QJsonDocument::fromJson(*bytes).object();
    // A missing key reads as 0, so any JSON that write() did not produce counts as no record.
    if (root.value(kFormatKey).toInt() != 1) {
        qCInfo(lcGlimora).noquote() << "no usable record of written pictures in" << folder.path();
        return record;
    }
    for (const QJsonValue& v : root.value(QStringLiteral("pictures")).toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.name = o.value(QStringLiteral("name")).toString();
        quint64 size = 0, mtime = 0;
        // Only the faulty entry is skipped; the rest of the record still loads.
        if (!plainName(e.name) || !readNumber(o.value(QStringLiteral("device")), &e.device) ||
            !readNumber(o.value(QStringLiteral("inode")), &e.inode) ||
            !readNumber(o.value(QStringLiteral("size")), &size) ||
            !readNumber(o.value(QStringLiteral("mtime")), &mtime))
            continue;
        // Casting back undoes the unsigned cast in write(), so a negative value survives the round
        // trip: -1 is stored as "18446744073709551615" and read back as -1.
        e.size = qint64(size);
        e.mtimeNs = qint64(mtime);
        record.entries_ << e;
    }
    return record;
}

void PageRecord::add(const QString& name, const sys::FileStatus& status) {
    // Duplicates are not checked; contains() stops at the first match.
    entries_ << Entry{name, status.device, status.inode, status.size, status.mtimeNs};
}

bool PageRecord::contains(const QString& name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return true;
    return false;
}

int PageRecord::removeAllBut(const Folder& folder, const QSet<QString>& keep) const {
    int removed = 0;
    for (const Entry& e : entries_) {
        if (keep.contains(e.name)) continue;
        const sys::Result<sys::FileStatus> now = sys::nameStatusAt(folder.fd(), QFile::encodeName(e.name));
        // A symbolic link at the name is left alone rather than followed, and so is anything that
        // is not a regular file.
        if (!now || now->link || !now->regular) continue;
        // All four must match: a file with the same inode but a new size or modification time
        // counts as the user's and is kept.
        if (now->device != e.device || now->inode != e.inode || now->size != e.size || now->mtimeNs != e.mtimeNs) {
            qCInfo(lcGlimora).noquote() << "kept a picture changed since it was written:" << folder.pathOf(e.name);
            continue;
        }
        // Only removals that succeed are counted.
        if (folder.removeFile(e.name)) {
            ++removed;
            qCInfo(lcGlimora).noquote() << "removed a picture of an earlier conversion:" << folder.pathOf(e.name);
        }
    }
    return removed;
}

Failure PageRecord::write(const Folder& folder, const QString& document) const {
    QJsonArray pictures;
    for (const Entry& e : entries_) {
        pictures.append(QJsonObject{{QStringLiteral("name"), e.name},
                                    {QStringLiteral("device"), numberText(e.device)},
                                    {QStringLiteral("inode"), numberText(e.inode)},
                                    {QStringLiteral("size"), numberText(quint64(e.size))},
                                    {QStringLiteral("mtime"), numberText(quint64(e.mtimeNs))}});
    }
    const QJsonObject root{{kFormatKey, 1}, {QStringLiteral("document"), document},
                           {QStringLiteral("pictures"), pictures}};
    TempFile tmp(folder);
    // Copies the earlier record's permissions to the new file.
    tmp.copyModeFrom(kName);
    // The steps short-circuit, so if any of them fails, replace() never runs and the earlier
    // record stays as it was.
    if (tmp.isOpen() && tmp.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) && tmp.finish() &&
        tmp.replace(folder.pathOf(kName)))
        return {};
    qCWarning(lcGlimora).noquote() << "cannot write the record of written pictures:" << tmp.errorString();
    return failureOf(tmp.error(), folder.pathOf(kName));
}

}  // namespace glimora
