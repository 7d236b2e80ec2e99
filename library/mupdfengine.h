// MuPDF itself, in the process that runs it: the document helper (glimora-docworker,
// library/docworker.h) and nothing else. One document opened on a descriptor it was
// handed, its pages drawn to pixels within a time bound, its embedded pictures decoded;
// MuPDF's every allocation for it counts against a memory budget. MuPDF's messages are
// logged; callers get failures (docfail in mupdfdocument.h). One thread at a time.
#pragma once

#include "library/mupdfdocument.h"

#include <QString>

#include <memory>
#include <optional>

namespace glimora {

class MupdfEngine {
public:
    struct Options {
        qint64 memoryBudget = kDocumentMemoryBudget;
        qint64 pageTimeMs = kPageTimeLimitMs;
    };
    // Takes `fd` (a regular file, read from where it stands; closed with the engine).
    // `path` names the document in messages and picks MuPDF's handler by its extension.
    static Outcome<std::unique_ptr<MupdfEngine>> open(int fd, const QString& path, const Options& options);
    ~MupdfEngine();
    MupdfEngine(const MupdfEngine&) = delete;
    MupdfEngine& operator=(const MupdfEngine&) = delete;

    bool needsPassword();
    Outcome<int> pageCount();
    // The page's drawing is aborted after Options::pageTimeMs (pageTimeFailure).
    Outcome<Raster> renderPage(int index, double zoom);
    int objectCount();
    using Picture = MupdfDocument::Picture;
    // Nothing and no failure: not an image.
    Outcome<std::optional<Picture>> imageObject(int num, qint64 minimumSize);

private:
    struct Impl;
    explicit MupdfEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace glimora
