/*
 * Runs each document in a separate helper process and talks to it over a socket pair.
 * MupdfDocument::open spawns the helper with the document's descriptor and its end of the channel,
 * and every later call sends one framed request and waits for one answer before a deadline. Impl
 * owns the channel, the child's pid and the failure that ends the document: a timeout, a malformed
 * frame or an early exit kills and reaps the helper, and that same failure answers every later
 * call. A DocumentCancel installed per thread by DocumentCancelScope gathers the documents opened
 * under it, so that cancel() from another thread kills all their helpers.
 */
#include "library/mupdfdocument.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/docworker.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <cstring>
#include <new>

#ifndef GLIMORA_HELPER_DIR
// The second place documentHelperPath looks, relative to the executable's directory, after the
// directory itself.
#define GLIMORA_HELPER_DIR "../libexec/glimora"
#endif

namespace glimora {

namespace dw = docworker;

namespace {

// Read by open() for two things: the budget sent to the helper and the size of the address-space
// limit put on it.
std::atomic<qint64> g_budget{kDocumentMemoryBudget};
// Zero means the constant default applies, as the three functions below show.
std::atomic<qint64> g_pageMs{0}, g_layoutMs{0}, g_graceMs{0};
std::atomic<int> g_testMode{0};
// Zero means kHelperStackBytes is used for the helper's stack limit.
std::atomic<qint64> g_stack{0};
// The cancel group of this thread, set by DocumentCancelScope; open() registers each new document
// in it.
thread_local DocumentCancel* t_cancel = nullptr;

// A setting of zero or less falls back to its constant, so setDocumentTimeLimits(0, 5000, 0)
// changes only the layout limit.
qint64 pageMs() { return g_pageMs.load() > 0 ? g_pageMs.load() : kPageTimeLimitMs; }
qint64 layoutMs() { return g_layoutMs.load() > 0 ? g_layoutMs.load() : kLayoutTimeLimitMs; }
qint64 graceMs() { return g_graceMs.load() > 0 ? g_graceMs.load() : kHelperGraceMs; }

// Three significant digits: 1500 ms gives "1.5" and 12345 ms gives "12.3".
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'g', 3); }

constexpr const char* kHelperName = "glimora-docworker";

}  // namespace

QString secondsText(qint64 ms) { return seconds(ms); }

Failure pageTimeFailure(qint64 ms, int page) {
    return docFailure(Failure::Kind::TimedOut, docfail::kPageTime, QStringLiteral("%1 s").arg(seconds(ms)), {}, page);
}

void setDocumentMemoryBudget(qint64 bytes) { g_budget.store(bytes); }

void setDocumentTimeLimits(qint64 pageMs, qint64 layoutMs, qint64 graceMs) {
    g_pageMs.store(pageMs);
    g_layoutMs.store(layoutMs);
    g_graceMs.store(graceMs);
}

void setDocumentHelperStack(qint64 bytes) { g_stack.store(bytes); }

void setDocumentHelperTestMode(int mode) { g_testMode.store(mode); }

// GLIMORA_DOCWORKER is taken as it stands, unchecked. Otherwise the first regular file among the
// two candidates wins. An empty result makes open() fail with kNoHelper.
QString documentHelperPath() {
    const QString given = qEnvironmentVariable("GLIMORA_DOCWORKER");
    if (!given.isEmpty()) return given;
    const QString dir = QFileInfo(QFile::decodeName(sys::executablePath())).path();
    for (const QString& at : {dir + QLatin1Char('/') + QLatin1String(kHelperName),
                              dir + QStringLiteral("/" GLIMORA_HELPER_DIR "/") + QLatin1String(kHelperName)}) {
        const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(at));
        if (st && st->regular) return QFileInfo(at).absoluteFilePath();
    }
    return {};
}

// ---- Cancelling ---------------------------------------------------------------------

void DocumentCancel::cancel() {
    // The flag is set under the same mutex that add() takes, so no document can join after the
    // walk. The walk calls MupdfDocument::cancel, which takes only that document's own mutex.
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    for (MupdfDocument* doc : open_) doc->cancel();
}

// Refused once cancelled, so open() reports a late document as cancelled instead of leaving a
// helper that nothing would kill.
bool DocumentCancel::add(MupdfDocument* doc) {
    std::lock_guard lock(mutex_);
    if (cancelled_.load()) return false;
    open_.push_back(doc);
    return true;
}

void DocumentCancel::remove(MupdfDocument* doc) {
    std::lock_guard lock(mutex_);
    std::erase(open_, doc);
}

// Scopes nest: each one saves the thread's previous group and restores it when it ends.
DocumentCancelScope::DocumentCancelScope(DocumentCancel* cancel) : previous_(t_cancel) { t_cancel = cancel; }
DocumentCancelScope::~DocumentCancelScope() { t_cancel = previous_; }

// ---- The program's side of the helper --------------------------------------------------

namespace {

Failure cancelledFailure() { return docFailure(Failure::Kind::Cancelled, docfail::kStopped); }
Failure invalidData() { return docFailure(Failure::Kind::Crashed, docfail::kHelperData); }

}  // namespace

struct MupdfDocument::Impl {
    QString path;
    int channel = -1;
    pid_t pid = -1;
    DocumentCancel* cancelGroup = nullptr;

    // cancel() runs on other threads and kills the pid only while it is unreaped, so pid and
    // reaped change only under this lock.
    std::mutex mutex;      // pid, reaped and cancelled against cancel() from other threads
    bool reaped = false;
    bool cancelled = false;
    // Set once the helper is gone: the failure of every later call.
    Failure dead;

    // Without a kill: closing the channel asks a healthy helper to leave, then it is reaped.
    ~Impl() { stop(false); }

    // Ends the helper: told by closing the channel when it is well, killed otherwise.
    void stop(bool kill) {
        // The channel is closed first, so a helper that is well sees its input end before
        // reapChild waits for it.
        if (channel >= 0) {
            sys::close(channel);
            channel = -1;
        }
        pid_t p = -1;
        {
            std::lock_guard lock(mutex);
            // The pid is claimed under the lock, but reaped outside it, so that a cancel()
            // meanwhile does not block on the wait.
            if (pid > 0 && !reaped) {
                if (kill) sys::killChild(pid);
                reaped = true;  // from here on nothing may signal the pid
                p = pid;
            }
        }
        if (p > 0) {
            const sys::ChildEnd end = sys::reapChild(p);
            if (!kill && !end.exited) qCWarning(lcGlimora).noquote() << "document helper ended by signal" << end.signal;
        }
    }

    // The helper failed: it is killed and reaped, and `why` becomes the failure of every
    // later call. A cancel() meanwhile wins over any other failure.
    Failure fail(const Failure& why) {
        // Only the first failure counts; later calls get it back without touching the child again.
        if (dead) return dead;
        stop(true);
        {
            std::lock_guard lock(mutex);
            // A kill by cancel() surfaces here as a closed channel or a failed read, and this
            // turns it into the cancelled failure.
            dead = cancelled ? cancelledFailure() : why;
        }
        qCWarning(lcGlimora).noquote() << "document helper for" << path << "stopped:" << dead.detail;
        return dead;
    }

    // The helper ended on its own: how.
    Failure ended() {
        if (channel >= 0) {
            sys::close(channel);
            channel = -1;
        }
        pid_t p = -1;
        {
            std::lock_guard lock(mutex);
            if (!reaped) {
                reaped = true;
                p = pid;
            }
        }
        if (p > 0) {
            const sys::ChildEnd end = sys::reapChild(p);
            // Exit status 127 is reported as the helper failing to run, naming its path.
            if (end.exited && end.status == 127)
                return fail(docFailure(Failure::Kind::Crashed, docfail::kHelperRun, {}, helperPath));
            return fail(end.exited ? docFailure(Failure::Kind::Crashed, docfail::kHelperExit, QString::number(end.status))
                                   : docFailure(Failure::Kind::Crashed, docfail::kHelperSignal, QString::number(end.signal)));
        }
        // Reached when the child was already reaped, and so when it can no longer be asked how it
        // ended.
        return fail(docFailure(Failure::Kind::Crashed, docfail::kHelperUnknown));
    }

    QString helperPath;

    bool sendRequest(quint32 type, const QByteArray& payload) {
        const QByteArray frame = dw::header(type, payload.size()) + payload;
        // False once the channel is closed, which ask() treats as the helper having ended.
        return channel >= 0 && sys::sendAll(channel, frame.constData(), frame.size());
    }

    // Reads exactly `size` bytes before `deadline`: 1 done, 0 timed out, -1 the helper
    // closed the channel or failed.
    int receive(char* to, qint64 size, qint64 deadline) {
        while (size > 0) {
            const qint64 left = deadline - sys::monotonicMs();
            if (left <= 0) return 0;
            // Each wait lasts at most a minute and then the clock is read again: with 90 s left it
            // waits 60 s, then 30 s.
            const int ready = sys::waitReadable(channel, int(qMin<qint64>(left, 1000 * 60)));
            if (ready < 0) return -1;
            if (ready == 0) continue;
            const sys::Result<qint64> n = sys::readSome(channel, to, size);
            // A read of zero bytes means the helper closed its end.
            if (!n || *n == 0) return -1;
            to += *n;
            size -= *n;
        }
        return 1;
    }

    struct Answer {
        quint32 type = 0;
        QByteArray payload;           // all but the pixels
        std::optional<Raster> raster;  // kRaster, kPicture
        bool small = false;            // kPicture
    };

    // One request and its answer within `timeoutMs`; on any failure the helper is gone
    // (`late` when the time ran out).
    Outcome<Answer> ask(quint32 type, const QByteArray& payload, qint64 timeoutMs, const Failure& late) {
        // After any failure, every call returns that same failure without sending anything.
        if (dead) return dead;
        if (!sendRequest(type, payload)) return ended();
        const qint64 deadline = sys::monotonicMs() + timeoutMs;
        // Log frames may come before the answer. They are written to the log and the wait goes on
        // under the same deadline.
        for (;;) {
            char head[dw::kHeaderBytes];
            const int got = receive(head, dw::kHeaderBytes, deadline);
            if (got <= 0) return got == 0 ? fail(late) : ended();
            Answer a;
            qint64 length = 0;
            dw::parseHeader(head, &a.type, &length);
            const bool pixels = a.type == dw::kRaster || a.type == dw::kPicture;
            const bool known = pixels || a.type == dw::kValue || a.type == dw::kFailure || a.type == dw::kLog;
            // Pixel frames skip kMaxMessageBytes because receivePixels bounds them by
            // kMaxPagePixels instead. An unknown type or a negative length kills the helper.
            if (!known || length < 0 || (!pixels && length > dw::kMaxMessageBytes)) return fail(invalidData());
            if (!pixels) {
                a.payload.resize(qsizetype(length));
                const int ok = receive(a.payload.data(), length, deadline);
                if (ok <= 0) return ok == 0 ? fail(late) : ended();
                if (a.type == dw::kLog) {
                    log(a.payload);
                    continue;
                }
                return a;
            }
            const Failure f = receivePixels(a, length, deadline, late);
            if (f) return f;
            return a;
        }
    }

    // The fields of a raster, checked against the page-pixel bound before its memory is
    // taken, then its rows straight into the raster.
    Failure receivePixels(Answer& a, qint64 length, qint64 deadline, const Failure& late) {
        // A picture frame has one more 8-byte integer, the small flag, ahead of the raster's
        // fields.
        const qint64 lead = (a.type == dw::kPicture ? 8 : 0) + dw::kRasterFieldBytes;
        QByteArray fields(qsizetype(lead), '\0');
        if (length < lead) return fail(invalidData());
        const int got = receive(fields.data(), lead, deadline);
        if (got <= 0) return got == 0 ? fail(late) : ended();
        dw::Reader in(fields);
        if (a.type == dw::kPicture) a.small = in.integer() != 0;
        const qint64 w = in.integer(), h = in.integer(), n = in.integer();
        // A small picture with all three fields zero carries no pixels, and its length must then
        // equal just the lead.
        const bool none = a.small && w == 0 && h == 0 && n == 0;
        const bool sane = w > 0 && h > 0 && n >= 1 && n <= 4 && w <= kMaxPagePixels && h <= kMaxPagePixels &&
                          w * h <= kMaxPagePixels;
        // The length must match the pixels exactly: 100 x 50 x 3 needs lead + 15000 bytes, and any
        // other length kills the helper.
        if (!(none ? length == lead : sane && length == lead + w * h * n)) {
            qCWarning(lcGlimora) << "document helper claims a raster of" << w << "x" << h << "x" << n << "in" << length
                                 << "bytes";
            return fail(invalidData());
        }
        if (none) return {};
        Raster r;
        r.w = int(w);
        r.h = int(h);
        r.n = int(n);
        // With nothrow, an allocation that fails becomes an OutOfMemory failure instead of an
        // exception.
        r.data.reset(new (std::nothrow) uchar[size_t(w * h * n)]);
        if (!r.data) return fail(docFailure(Failure::Kind::OutOfMemory, docfail::kMemory));
        const int ok = receive(reinterpret_cast<char*>(r.data.get()), w * h * n, deadline);
        if (ok <= 0) return ok == 0 ? fail(late) : ended();
        a.raster = std::move(r);
        return {};
    }

    void log(const QByteArray& payload) {
        dw::Reader in(payload);
        const qint64 type = in.integer();
        const QString text = in.text();
        // A log payload with bytes left over is dropped. Debug and info go to the debug level,
        // everything else becomes a warning.
        if (!in.atEnd()) return;
        if (type == QtDebugMsg || type == QtInfoMsg)
            qCDebug(lcGlimora).noquote() << "document helper:" << path << text;
        else
            qCWarning(lcGlimora).noquote() << "document helper:" << path << text;
    }

    // A failure the helper sent; nothing when the frame is no failure. A failure of no
    // kind is a failure's absence (an object that is no image).
    std::optional<Failure> failureOf(const Answer& a) {
        if (a.type != dw::kFailure) return std::nullopt;
        dw::Reader in(a.payload);
        const qint64 kind = in.integer();
        const qint64 index = in.integer();
        QString subject = in.text();
        QString detail = in.text();
        // The kind must lie within the enum's range and the index within -1..INT_MAX, otherwise
        // the whole frame is taken as bad data.
        if (!in.atEnd() || kind < int(Failure::Kind::None) || kind > int(Failure::Kind::Other) || index < -1 ||
            index > INT_MAX)
            return fail(invalidData());
        return Failure(Failure::Kind(kind), std::move(detail), std::move(subject), int(index));
    }

    // An answer of one integer, or the failure the helper sent.
    Outcome<qint64> integer(const Answer& a) {
        // A value frame must hold exactly one integer.
        if (a.type == dw::kValue) {
            dw::Reader in(a.payload);
            const qint64 v = in.integer();
            if (in.atEnd()) return v;
        } else if (std::optional<Failure> f = failureOf(a); f && f->failed()) {
            return *f;
        }
        return fail(invalidData());
    }
};

MupdfDocument::MupdfDocument(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MupdfDocument::~MupdfDocument() {
    // Leaves the group first, so that cancel() never reaches a freed document; Impl's destructor
    // then stops the helper.
    if (d->cancelGroup) d->cancelGroup->remove(this);
}

Outcome<std::unique_ptr<MupdfDocument>> MupdfDocument::open(const QString& path) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    // Checked before anything is opened, so a cancelled group spawns no helper.
    if (t_cancel && t_cancel->cancelled()) return cancelledFailure();
    // Once, without waiting: the type is checked on the descriptor the helper then reads.
    const sys::Result<int> opened = sys::openToRead(QFile::encodeName(path));
    if (!opened) {
        return Failure(opened.failedWith(sys::Error::Kind::NotFound) ? Failure::Kind::NotFound : Failure::Kind::NotReadable,
                       opened.error().text(), path);
    }
    const int fd = *opened;
    const sys::Result<sys::FileStatus> st = sys::status(fd);
    if (!st || !st->regular) {
        sys::close(fd);
        return docFailure(Failure::Kind::Unsupported, docfail::kNotRegular, {}, path);
    }
    d->helperPath = documentHelperPath();
    if (d->helperPath.isEmpty()) {
        sys::close(fd);
        qCWarning(lcGlimora) << "no" << kHelperName << "beside" << sys::executablePath();
        return docFailure(Failure::Kind::NotFound, docfail::kNoHelper, {}, QLatin1String(kHelperName));
    }
    int pair[2];
    // Large buffers let a page's rows flow in few steps.
    if (!sys::socketPair(pair, 1 << 20)) {
        sys::close(fd);
        return docFailure(Failure::Kind::Other, docfail::kHelperStart, QStringLiteral("no socket pair"));
    }
    const qint64 budget = g_budget.load();
    sys::ChildLimits limits;
    limits.stackBytes = g_stack.load() > 0 ? g_stack.load() : kHelperStackBytes;
    // Everything the helper may map: MuPDF's budget, a page's pixels twice (drawn, then
    // sent), its stack, and 1 GB for the program's code and libraries.
    limits.addressSpaceBytes = budget + 2 * 4 * kMaxPagePixels + limits.stackBytes + (qint64(1) << 30);
    const sys::Result<pid_t> spawned =
        sys::spawnChild(QFile::encodeName(d->helperPath), {QByteArrayLiteral("--serve")}, {pair[1], fd}, limits);
    d->pid = spawned ? *spawned : -1;
    sys::close(pair[1]);
    sys::close(fd);
    // Stored even when spawning failed, so Impl's destructor closes it; the pid stays -1 and
    // nothing is reaped.
    d->channel = pair[0];
    if (!spawned) {
        qCWarning(lcGlimora) << "cannot start" << d->helperPath << spawned.error().text();
        return docFailure(Failure::Kind::Other, docfail::kHelperStart, spawned.error().text());
    }
    std::unique_ptr<MupdfDocument> doc(new MupdfDocument(std::move(d)));
    if (t_cancel) {
        // The document is destroyed here without a group to leave, and Impl's destructor closes
        // and reaps the helper.
        if (!t_cancel->add(doc.get())) return cancelledFailure();
        doc->d->cancelGroup = t_cancel;
    }
    // The helper is given the path, MuPDF's budget, the page time limit and the test mode.
    const QByteArray request = dw::Writer()
                                   .text(path)
                                   .integer(budget)
                                   .integer(pageMs())
                                   .integer(g_testMode.load())
                                   .bytes();
    const Failure late = docFailure(Failure::Kind::TimedOut, docfail::kOpenTime, seconds(layoutMs()) + " s", path);
    // This side waits the grace beyond the layout limit before it gives up.
    const Outcome<Impl::Answer> a = doc->d->ask(dw::kOpen, request, layoutMs() + graceMs(), late);
    if (!a) return a.failure();
    // The answer must be a single value, and a failure frame is returned as the failure.
    const Outcome<qint64> started = doc->d->integer(*a);
    if (!started) return started.failure();
    return doc;
}

void MupdfDocument::cancel() {
    std::lock_guard lock(d->mutex);
    d->cancelled = true;
    // Only an unreaped pid is signalled. The thread waiting in receive() then sees the channel
    // fail, and fail() reports the cancellation.
    if (d->pid > 0 && !d->reaped) sys::killChild(d->pid);
}

bool MupdfDocument::needsPassword() {
    // Any failure reads as false, but it still kills the helper and becomes the failure of later
    // calls.
    const Outcome<Impl::Answer> a = d->ask(dw::kNeedsPassword, {}, layoutMs(), docFailure(Failure::Kind::TimedOut, docfail::kReadTime));
    if (!a) return false;
    const Outcome<qint64> n = d->integer(*a);
    return n && *n != 0;
}

Outcome<int> MupdfDocument::pageCount() {
    const Failure late = docFailure(Failure::Kind::TimedOut, docfail::kLayoutTime, seconds(layoutMs()) + " s");
    const Outcome<Impl::Answer> a = d->ask(dw::kPageCount, {}, layoutMs(), late);
    if (!a) return a.failure();
    const Outcome<qint64> n = d->integer(*a);
    if (!n) return n.failure();
    // A count outside int's range is taken as bad data and kills the helper.
    if (*n < 0 || *n > INT_MAX) return d->fail(invalidData());
    return int(*n);
}

Outcome<Raster> MupdfDocument::renderPage(int index, double zoom) {
    const QByteArray request = dw::Writer().integer(index).real(zoom).bytes();
    Outcome<Impl::Answer> a = d->ask(dw::kRenderPage, request, pageMs() + graceMs(), pageTimeFailure(pageMs(), index));
    // The failure is rebuilt with the page index attached.
    if (!a) return Failure(a.failure().kind, a.failure().detail, a.failure().subject, index);
    Impl::Answer answer = std::move(a).value();
    if (answer.type == dw::kRaster && answer.raster) return std::move(*answer.raster);
    if (std::optional<Failure> f = d->failureOf(answer); f && f->failed()) return *f;
    return d->fail(invalidData());
}

int MupdfDocument::objectCount() {
    const Outcome<Impl::Answer> a = d->ask(dw::kObjectCount, {}, layoutMs(), docFailure(Failure::Kind::TimedOut, docfail::kReadTime));
    if (!a) return 0;
    const Outcome<qint64> n = d->integer(*a);
    return n && *n > 0 && *n <= INT_MAX ? int(*n) : 0;
}

Outcome<std::optional<MupdfDocument::Picture>> MupdfDocument::imageObject(int num, qint64 minimumSize) {
    const QByteArray request = dw::Writer().integer(num).integer(minimumSize).bytes();
    const Failure late = docFailure(Failure::Kind::TimedOut, docfail::kPictureTime, seconds(pageMs()) + " s", {}, num);
    Outcome<Impl::Answer> a = d->ask(dw::kImageObject, request, pageMs() + graceMs(), late);
    if (!a) return Failure(a.failure().kind, a.failure().detail, a.failure().subject, num);
    Impl::Answer answer = std::move(a).value();
    // A small picture may come without pixels; it is returned with small set and no raster.
    if (answer.type == dw::kPicture && (answer.small || answer.raster)) {
        Picture p;
        p.small = answer.small;
        if (answer.raster) p.raster = std::move(*answer.raster);
        return std::optional<Picture>(std::move(p));
    }
    if (std::optional<Failure> f = d->failureOf(answer)) {
        if (f->failed()) return *f;
        // A failure frame of kind None: the helper stays alive and the caller gets an empty
        // optional.
        return std::optional<Picture>();  // not an image
    }
    return d->fail(invalidData());
}

}  // namespace glimora
