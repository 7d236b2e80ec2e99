// The document helper's side of Glimora's documents: glimora-docworker runs MuPDF
// (library/mupdfengine.h) for one document in a process of its own, so that a crash, a
// stack overflow or a hang in MuPDF ends that process and never the program. The program
// (library/mupdfdocument.cpp) talks to it over a local socket in small frames; this file
// holds both ends of that protocol.
//
// A frame is a 16-byte header (type, 0, payload length, all in the machine's order: both
// ends are the same build on the same machine) and its payload. The program sends one
// request and reads log frames until the one answer. Everything the helper sends is
// checked by the program before it is used: types, lengths, and picture sizes against
// kMaxPagePixels before any memory is taken for them.
#pragma once

#include <QByteArray>
#include <QString>

namespace glimora::docworker {

enum Frame : quint32 {
    // Requests.
    kOpen = 1,        // path text, memory budget, page time (ms), test mode
    kNeedsPassword,   // -
    kPageCount,       // -
    kRenderPage,      // page index, zoom
    kObjectCount,     // -
    kImageObject,     // object number, minimum size
    // Answers.
    kValue = 101,     // one integer
    kFailure,         // a failure: kind, index, subject text, detail text
    kRaster,          // width, height, components, then the rows
    kPicture,         // small (0/1), then as kRaster (no rows when small)
    kLog,             // a message of the helper for the program's log (severity, text)
};

// Behaviours of a broken helper, for the program's tests: after opening, the helper
// answers a page with garbage, claims a page larger than any allowed, never answers, or
// crashes.
enum class TestMode : int { None = 0, Garbage, Oversized, Silent, Crash };

inline constexpr qint64 kHeaderBytes = 16;
// Every frame but the pixels is small.
inline constexpr qint64 kMaxMessageBytes = qint64(1) << 20;
// The leading fields of kRaster (and of kPicture after its flag).
inline constexpr qint64 kRasterFieldBytes = 3 * 8;

// Payload fields.
class Writer {
public:
    Writer& integer(qint64 v);
    Writer& real(double v);
    Writer& text(const QString& s);
    const QByteArray& bytes() const { return b_; }

private:
    QByteArray b_;
};

class Reader {
public:
    explicit Reader(const QByteArray& b) : b_(b) {}
    qint64 integer();
    double real();
    QString text();
    // Every read so far was inside the payload.
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && at_ == b_.size(); }

private:
    // The next field of T's size, or T{} (and !ok()) past the payload's end.
    template <typename T>
    T take();
    const QByteArray& b_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

QByteArray header(quint32 type, qint64 length);
// Type and payload length from a header (16 bytes).
void parseHeader(const char* h, quint32* type, qint64* length);

// The helper: answers requests on `channel` about the document open on `document` until
// the program closes the channel. The exit status of the process.
int serve(int channel, int document);

}  // namespace glimora::docworker
