// The record a conversion keeps in its output folder of the pictures it wrote there: each
// picture's name and which file it is (device, inode, size, modification time). A later
// conversion into the folder removes a picture of an earlier one only when the record
// names it and the name still leads to that very, unchanged file: nothing the program did
// not write, and nothing the user changed since, is removed, whatever its name. Written
// whole through the one writer. Any thread; a run holds its folder's lock meanwhile.
#pragma once

#include "base/failure.h"
#include "base/folder.h"
#include "base/platform.h"

#include <QList>
#include <QSet>
#include <QString>

namespace glimora {

class PageRecord {
public:
    // The record's name in an output folder (hidden; no picture suffix, so never listed).
    static const QString kName;

    // The folder's record; empty when there is none, or it is unreadable or no record.
    static PageRecord read(const Folder& folder);

    // The picture `name` written by this run, `status` taken from its open descriptor.
    void add(const QString& name, const sys::FileStatus& status);
    bool contains(const QString& name) const;
    qsizetype size() const { return entries_.size(); }

    // Removes from the folder every picture this (earlier) record names that `keep` does
    // not, where the name still leads to the very file recorded, unchanged. Returns how
    // many went.
    int removeAllBut(const Folder& folder, const QSet<QString>& keep) const;

    // Writes the record into the folder, replacing the earlier one; the failure (logged
    // here) when it cannot.
    Failure write(const Folder& folder, const QString& document) const;

private:
    struct Entry {
        QString name;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0;
    };
    QList<Entry> entries_;
};

}  // namespace glimora
