/*
 * Encodes and decodes the frames between the program and the document helper, and runs the
 * helper's request loop. Writer appends 8-byte integers and doubles in the machine's byte order,
 * and text as a byte count followed by UTF-8. Reader takes fields back in the same order; a read
 * past the payload's end gives a zero value and leaves the reader failed from then on. serve reads
 * one header and its payload at a time and needs kOpen before any other request. It answers each
 * request with one kValue, kFailure, kRaster or kPicture frame, and log messages share the channel
 * as kLog frames. Its result is the exit status: 0 when the channel closes or the open fails, 1
 * when an answer cannot be sent, 2 on a malformed request.
 */
#include "library/docworker.h"

#include "base/platform.h"
#include "library/mupdfengine.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace glimora::docworker {

Writer& Writer::integer(qint64 v) {
    b_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
}

Writer& Writer::real(double v) {
    b_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
}

Writer& Writer::text(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    // The prefix counts UTF-8 bytes, not QString code units: "é" is one code unit but gives a
    // length of 2.
    integer(utf8.size());
    b_.append(utf8);
    return *this;
}

template <typename T>
T Reader::take() {
    T v{};
    // Once ok_ is false every later take fails too, so a caller checks ok() or atEnd() once after
    // all its reads. Comparing the remaining bytes, rather than adding to at_, cannot overflow.
    if (!ok_ || b_.size() - at_ < qsizetype(sizeof v)) {
        ok_ = false;
        return T{};
    }
    std::memcpy(&v, b_.constData() + at_, sizeof v);
    at_ += qsizetype(sizeof v);
    return v;
}

qint64 Reader::integer() { return take<qint64>(); }

double Reader::real() { return take<double>(); }

QString Reader::text() {
    const qint64 n = integer();
    // A hostile length such as 2^62 fails here instead of reading past the payload. A failed
    // integer() has already cleared ok_.
    if (!ok_ || n < 0 || n > b_.size() - at_) {
        ok_ = false;
        return {};
    }
    const QString s = QString::fromUtf8(b_.constData() + at_, qsizetype(n));
    at_ += qsizetype(n);
    return s;
}

// Bytes 0-3 hold the type, 4-7 are zero and 8-15 hold the length, 16 in all; parseHeader ignores
// bytes 4-7.
QByteArray header(quint32 type, qint64 length) {
    QByteArray h(kHeaderBytes, '\0');
    const quint32 zero = 0;
    std::memcpy(h.data(), &type, 4);
    std::memcpy(h.data() + 4, &zero, 4);
    std::memcpy(h.data() + 8, &length, 8);
    return h;
}

void parseHeader(const char* h, quint32* type, qint64* length) {
    std::memcpy(type, h, 4);
    std::memcpy(length, h + 8, 8);
}

namespace {

// ---- The helper's side --------------------------------------------------------------

int g_channel = -1;

bool send(quint32 type, const QByteArray& payload) {
    return sys::sendAll(g_channel, (header(type, payload.size()) + payload).constData(), kHeaderBytes + payload.size());
}

// The helper's log lines go to the program, which logs them with its own.
void forwardLog(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    // Messages logged before serve sets g_channel are dropped.
    if (g_channel >= 0) send(kLog, Writer().integer(int(type)).text(msg).bytes());
}

bool readExactly(int fd, char* to, qint64 size) {
    while (size > 0) {
        const sys::Result<qint64> n = sys::readSome(fd, to, size);
        // A read of 0 bytes means the peer closed. A frame cut off part way counts as the program
        // being done.
        if (!n || *n == 0) return false;
        to += *n;
        size -= *n;
    }
    return true;
}

bool sendRaster(quint32 type, const QByteArray& lead, const Raster& r) {
    const QByteArray fields = lead + Writer().integer(r.w).integer(r.h).integer(r.n).bytes();
    // The declared length includes the pixels, which go in a second send straight from the raster.
    // For example, 24 field bytes plus 10×10×3 pixels give a length of 324. A raster without data
    // sends only its fields.
    const qint64 pixels = r.data ? r.bytes() : 0;
    const QByteArray head = header(type, fields.size() + pixels) + fields;
    return sys::sendAll(g_channel, head.constData(), head.size()) &&
           (pixels == 0 || sys::sendAll(g_channel, reinterpret_cast<const char*>(r.data.get()), pixels));
}

bool failure(const Failure& f) {
    return send(kFailure, Writer().integer(int(f.kind)).integer(f.index).text(f.subject).text(f.detail).bytes());
}
bool value(qint64 v) { return send(kValue, Writer().integer(v).bytes()); }

// What a broken helper would do, for the program's tests.
void misbehave(TestMode mode) {
    switch (mode) {
    case TestMode::Garbage: {
        // The length 5 matches "junk!", so the frame is well formed but of an unknown type.
        const QByteArray junk = header(0xBAD, 5) + "junk!";
        sys::sendAll(g_channel, junk.constData(), junk.size());
        break;
    }
    case TestMode::Oversized: {
        // 100 000 x 100 000 pixels: the program must refuse before allocating 30 GB.
        const Raster claim{100000, 100000, 3, nullptr};
        // The header claims 24 + 30 000 000 000 bytes, and no pixels follow.
        const QByteArray head = header(kRaster, kRasterFieldBytes + claim.bytes()) +
                                Writer().integer(claim.w).integer(claim.h).integer(claim.n).bytes();
        sys::sendAll(g_channel, head.constData(), head.size());
        break;
    }
    case TestMode::Silent:
        for (;;) ::pause();
    case TestMode::Crash:
        std::abort();
    case TestMode::None:
        return;
    }
    ::_exit(0);
}

}  // namespace

int serve(int channel, int document) {
    g_channel = channel;
    qInstallMessageHandler(forwardLog);
    // A page's buffer of a few megabytes, once per page: kept in the heap for the next
    // page rather than mapped and faulted in afresh.
    sys::tuneHeap();
    std::unique_ptr<MupdfEngine> engine;
    TestMode mode = TestMode::None;
    for (;;) {
        char head[kHeaderBytes];
        if (!readExactly(channel, head, kHeaderBytes)) return 0;  // the program is done
        quint32 type = 0;
        qint64 length = 0;
        parseHeader(head, &type, &length);
        // The length is checked before the payload buffer is allocated.
        if (length < 0 || length > kMaxMessageBytes) return 2;
        QByteArray payload(qsizetype(length), '\0');
        if (!readExactly(channel, payload.data(), length)) return 0;
        Reader in(payload);
        if (type == kOpen) {
            const QString path = in.text();
            MupdfEngine::Options options;
            options.memoryBudget = in.integer();
            options.pageTimeMs = in.integer();
            mode = TestMode(in.integer());
            // A second kOpen, trailing bytes or no document descriptor is malformed. After the
            // first open, document is -1.
            if (!in.atEnd() || engine || document < 0) return 2;
            Outcome<std::unique_ptr<MupdfEngine>> opened = MupdfEngine::open(document, path, options);
            document = -1;  // the engine owns it now, also when it failed to open
            const Failure why = opened.failure();
            engine = std::move(opened).value();
            // An open that fails sends its failure and then ends the helper with status 0.
            if (!(engine ? value(1) : failure(why))) return 1;
            if (!engine) return 0;
            continue;
        }
        if (!engine) return 2;
        bool sent = false;
        switch (type) {
        case kNeedsPassword:
            sent = value(engine->needsPassword() ? 1 : 0);
            break;
        case kPageCount: {
            // Silent hangs here. Every other mode acts at renderPage, where misbehave returns at
            // once for None.
            if (mode == TestMode::Silent) misbehave(mode);
            const Outcome<int> count = engine->pageCount();
            sent = count ? value(*count) : failure(count.failure());
            break;
        }
        case kRenderPage: {
            const qint64 index = in.integer();
            const double zoom = in.real();
            // The index is bounded to int before it is narrowed.
            if (!in.atEnd() || index < 0 || index > INT_MAX) return 2;
            misbehave(mode);
            const Outcome<Raster> r = engine->renderPage(int(index), zoom);
            sent = r ? sendRaster(kRaster, {}, *r) : failure(r.failure());
            break;
        }
        case kObjectCount:
            sent = value(engine->objectCount());
            break;
        case kImageObject: {
            const qint64 num = in.integer();
            const qint64 minimum = in.integer();
            if (!in.atEnd() || num < 0 || num > INT_MAX) return 2;
            const Outcome<std::optional<MupdfEngine::Picture>> p = engine->imageObject(int(num), minimum);
            if (!p || !*p) {
                sent = failure(p.failure());  // no failure: not an image
            } else {
                // The small flag comes before the raster fields; kRasterFieldBytes counts only the
                // fields after it.
                sent = sendRaster(kPicture, Writer().integer((*p)->small ? 1 : 0).bytes(), (*p)->raster);
            }
            break;
        }
        default:
            return 2;
        }
        if (!sent) return 1;
    }
}

}  // namespace glimora::docworker
