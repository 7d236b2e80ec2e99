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
#define GLIMORA_HELPER_DIR "../libexec/glimora"
#endif

namespace glimora {

namespace dw = docworker;

namespace {

std::atomic<qint64> g_budget{kDocumentMemoryBudget};
std::atomic<qint64> g_pageMs{0}, g_layoutMs{0}, g_graceMs{0};
std::atomic<int> g_testMode{0};
std::atomic<qint64> g_stack{0};
thread_local DocumentCancel* t_cancel = nullptr;

qint64 pageMs() { return g_pageMs.load() > 0 ? g_pageMs.load() : kPageTimeLimitMs; }
qint64 layoutMs() { return g_layoutMs.load() > 0 ? g_layoutMs.load() : kLayoutTimeLimitMs; }
qint64 graceMs() { return g_graceMs.load() > 0 ? g_graceMs.load() : kHelperGraceMs; }

QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'g', 3); }

constexpr const char* kHelperName = "glimora-docworker";

}  // namespace

QString pageTimeText(qint64 ms) { return QStringLiteral("页面绘制超过 %1 秒，已停止").arg(seconds(ms)); }

void setDocumentMemoryBudget(qint64 bytes) { g_budget.store(bytes); }

void setDocumentTimeLimits(qint64 pageMs, qint64 layoutMs, qint64 graceMs) {
    g_pageMs.store(pageMs);
    g_layoutMs.store(layoutMs);
    g_graceMs.store(graceMs);
}

void setDocumentHelperStack(qint64 bytes) { g_stack.store(bytes); }

void setDocumentHelperTestMode(int mode) { g_testMode.store(mode); }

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
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    for (MupdfDocument* doc : open_) doc->cancel();
}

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

DocumentCancelScope::DocumentCancelScope(DocumentCancel* cancel) : previous_(t_cancel) { t_cancel = cancel; }
DocumentCancelScope::~DocumentCancelScope() { t_cancel = previous_; }

// ---- The program's side of the helper --------------------------------------------------

struct MupdfDocument::Impl {
    QString path;
    int channel = -1;
    pid_t pid = -1;
    DocumentCancel* cancelGroup = nullptr;

    std::mutex mutex;      // pid, reaped and cancelled against cancel() from other threads
    bool reaped = false;
    bool cancelled = false;
    // Set once the helper is gone: the reason every later call gives.
    QString dead;

    ~Impl() { stop(false); }

    // Ends the helper: told by closing the channel when it is well, killed otherwise.
    void stop(bool kill) {
        if (channel >= 0) {
            sys::close(channel);
            channel = -1;
        }
        pid_t p = -1;
        {
            std::lock_guard lock(mutex);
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

    // The helper failed: it is killed and reaped, and `why` becomes the answer of every
    // later call. A cancel() meanwhile wins over any other reason.
    QString fail(const QString& why) {
        if (!dead.isEmpty()) return dead;
        stop(true);
        {
            std::lock_guard lock(mutex);
            dead = cancelled ? kCancelledText : why;
        }
        qCWarning(lcGlimora).noquote() << "document helper for" << path << "stopped:" << dead;
        return dead;
    }

    // The helper ended on its own: how, for the user.
    QString ended() {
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
        QString how = QStringLiteral("无法启动");
        if (p > 0) {
            const sys::ChildEnd end = sys::reapChild(p);
            how = end.exited ? QStringLiteral("退出状态 %1").arg(end.status) : QStringLiteral("信号 %1").arg(end.signal);
            if (end.exited && end.status == 127) return fail(QStringLiteral("无法运行文档转换程序：%1").arg(helperPath));
        }
        return fail(QStringLiteral("处理文档的进程意外结束（%1），文档可能嵌套过深或已损坏").arg(how));
    }

    QString helperPath;

    bool sendRequest(quint32 type, const QByteArray& payload) {
        const QByteArray frame = dw::header(type, payload.size()) + payload;
        return channel >= 0 && sys::sendAll(channel, frame.constData(), frame.size());
    }

    // Reads exactly `size` bytes before `deadline`: 1 done, 0 timed out, -1 the helper
    // closed the channel or failed.
    int receive(char* to, qint64 size, qint64 deadline) {
        while (size > 0) {
            const qint64 left = deadline - sys::monotonicMs();
            if (left <= 0) return 0;
            const int ready = sys::waitReadable(channel, int(qMin<qint64>(left, 1000 * 60)));
            if (ready < 0) return -1;
            if (ready == 0) continue;
            const sys::Result<qint64> n = sys::readSome(channel, to, size);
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
    // and the reason is returned in `error` (timeoutText when the time ran out).
    std::optional<Answer> ask(quint32 type, const QByteArray& payload, qint64 timeoutMs, const QString& timeoutText,
                              QString* error) {
        if (!dead.isEmpty()) {
            *error = dead;
            return std::nullopt;
        }
        if (!sendRequest(type, payload)) {
            *error = ended();
            return std::nullopt;
        }
        const qint64 deadline = sys::monotonicMs() + timeoutMs;
        for (;;) {
            char head[dw::kHeaderBytes];
            const int got = receive(head, dw::kHeaderBytes, deadline);
            if (got <= 0) {
                *error = got == 0 ? fail(timeoutText) : ended();
                return std::nullopt;
            }
            Answer a;
            qint64 length = 0;
            dw::parseHeader(head, &a.type, &length);
            const bool pixels = a.type == dw::kRaster || a.type == dw::kPicture;
            const bool known = pixels || a.type == dw::kValue || a.type == dw::kFailure || a.type == dw::kLog;
            if (!known || length < 0 || (!pixels && length > dw::kMaxMessageBytes)) {
                *error = fail(QStringLiteral("处理文档的进程发来了无效的数据"));
                return std::nullopt;
            }
            if (!pixels) {
                a.payload.resize(qsizetype(length));
                const int ok = receive(a.payload.data(), length, deadline);
                if (ok <= 0) {
                    *error = ok == 0 ? fail(timeoutText) : ended();
                    return std::nullopt;
                }
                if (a.type == dw::kLog) {
                    log(a.payload);
                    continue;
                }
                return a;
            }
            if (!receivePixels(a, length, deadline, timeoutText, error)) return std::nullopt;
            return a;
        }
    }

    // The fields of a raster, checked against the page-pixel bound before its memory is
    // taken, then its rows straight into the raster.
    bool receivePixels(Answer& a, qint64 length, qint64 deadline, const QString& timeoutText, QString* error) {
        const qint64 lead = (a.type == dw::kPicture ? 8 : 0) + dw::kRasterFieldBytes;
        QByteArray fields(qsizetype(lead), '\0');
        if (length < lead) {
            *error = fail(QStringLiteral("处理文档的进程发来了无效的数据"));
            return false;
        }
        const int got = receive(fields.data(), lead, deadline);
        if (got <= 0) {
            *error = got == 0 ? fail(timeoutText) : ended();
            return false;
        }
        dw::Reader in(fields);
        if (a.type == dw::kPicture) a.small = in.integer() != 0;
        const qint64 w = in.integer(), h = in.integer(), n = in.integer();
        const bool none = a.small && w == 0 && h == 0 && n == 0;
        const bool sane = w > 0 && h > 0 && n >= 1 && n <= 4 && w <= kMaxPagePixels && h <= kMaxPagePixels &&
                          w * h <= kMaxPagePixels;
        if (!(none ? length == lead : sane && length == lead + w * h * n)) {
            qCWarning(lcGlimora) << "document helper claims a raster of" << w << "x" << h << "x" << n << "in" << length
                                 << "bytes";
            *error = fail(QStringLiteral("处理文档的进程发来了无效的数据"));
            return false;
        }
        if (none) return true;
        Raster r;
        r.w = int(w);
        r.h = int(h);
        r.n = int(n);
        r.data.reset(new (std::nothrow) uchar[size_t(w * h * n)]);
        if (!r.data) {
            *error = fail(QStringLiteral("内存不足"));
            return false;
        }
        const int ok = receive(reinterpret_cast<char*>(r.data.get()), w * h * n, deadline);
        if (ok <= 0) {
            *error = ok == 0 ? fail(timeoutText) : ended();
            return false;
        }
        a.raster = std::move(r);
        return true;
    }

    void log(const QByteArray& payload) {
        dw::Reader in(payload);
        const qint64 type = in.integer();
        const QString text = in.text();
        if (!in.atEnd()) return;
        if (type == QtDebugMsg || type == QtInfoMsg)
            qCDebug(lcGlimora).noquote() << "document helper:" << path << text;
        else
            qCWarning(lcGlimora).noquote() << "document helper:" << path << text;
    }

    // An answer of one integer; a failure's reason in `error`.
    std::optional<qint64> integer(const Answer& a, QString* error) {
        dw::Reader in(a.payload);
        if (a.type == dw::kValue) {
            const qint64 v = in.integer();
            if (in.atEnd()) return v;
        } else if (a.type == dw::kFailure) {
            const QString why = in.text();
            if (in.atEnd()) {
                *error = why;
                return std::nullopt;
            }
        }
        *error = fail(QStringLiteral("处理文档的进程发来了无效的数据"));
        return std::nullopt;
    }
};

MupdfDocument::MupdfDocument(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MupdfDocument::~MupdfDocument() {
    if (d->cancelGroup) d->cancelGroup->remove(this);
}

std::unique_ptr<MupdfDocument> MupdfDocument::open(const QString& path, QString* error) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    if (t_cancel && t_cancel->cancelled()) {
        *error = kCancelledText;
        return nullptr;
    }
    // Once, without waiting: the type is checked on the descriptor the helper then reads.
    const sys::Result<int> opened = sys::openToRead(QFile::encodeName(path));
    if (!opened) {
        *error = opened.failedWith(sys::Error::Kind::NotFound) ? QStringLiteral("文件不存在：%1").arg(path)
                                                               : QStringLiteral("无法读取文件：%1").arg(path);
        return nullptr;
    }
    const int fd = *opened;
    const sys::Result<sys::FileStatus> st = sys::status(fd);
    if (!st || !st->regular) {
        sys::close(fd);
        *error = QStringLiteral("不是文件：%1").arg(path);
        return nullptr;
    }
    d->helperPath = documentHelperPath();
    if (d->helperPath.isEmpty()) {
        sys::close(fd);
        qCWarning(lcGlimora) << "no" << kHelperName << "beside" << sys::executablePath();
        *error = QStringLiteral("找不到文档转换程序 %1，请重新安装 Glimora").arg(QLatin1String(kHelperName));
        return nullptr;
    }
    int pair[2];
    // Large buffers let a page's rows flow in few steps.
    if (!sys::socketPair(pair, 1 << 20)) {
        sys::close(fd);
        *error = QStringLiteral("无法启动文档转换程序");
        return nullptr;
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
    d->channel = pair[0];
    if (!spawned) {
        qCWarning(lcGlimora) << "cannot start" << d->helperPath << spawned.error().text();
        *error = QStringLiteral("无法启动文档转换程序");
        return nullptr;
    }
    std::unique_ptr<MupdfDocument> doc(new MupdfDocument(std::move(d)));
    if (t_cancel) {
        if (!t_cancel->add(doc.get())) {
            *error = kCancelledText;
            return nullptr;
        }
        doc->d->cancelGroup = t_cancel;
    }
    const QByteArray request = dw::Writer()
                                   .text(path)
                                   .integer(budget)
                                   .integer(pageMs())
                                   .integer(g_testMode.load())
                                   .bytes();
    const QString late = QStringLiteral("打开文档超过 %1 秒，已停止").arg(seconds(layoutMs()));
    const auto a = doc->d->ask(dw::kOpen, request, layoutMs() + graceMs(), late, error);
    if (!a || !doc->d->integer(*a, error)) return nullptr;
    return doc;
}

void MupdfDocument::cancel() {
    std::lock_guard lock(d->mutex);
    d->cancelled = true;
    if (d->pid > 0 && !d->reaped) sys::killChild(d->pid);
}

bool MupdfDocument::needsPassword() {
    QString why;
    const auto a = d->ask(dw::kNeedsPassword, {}, layoutMs(), QStringLiteral("读取文档超时"), &why);
    return a && d->integer(*a, &why).value_or(0) != 0;
}

std::optional<int> MupdfDocument::pageCount(QString* error) {
    const QString late = QStringLiteral("文档排版超过 %1 秒，已停止").arg(seconds(layoutMs()));
    const auto a = d->ask(dw::kPageCount, {}, layoutMs(), late, error);
    if (!a) return std::nullopt;
    const std::optional<qint64> n = d->integer(*a, error);
    if (!n) return std::nullopt;
    if (*n < 0 || *n > INT_MAX) {
        *error = d->fail(QStringLiteral("处理文档的进程发来了无效的数据"));
        return std::nullopt;
    }
    return int(*n);
}

std::optional<Raster> MupdfDocument::renderPage(int index, double zoom, QString* error) {
    const QByteArray request = dw::Writer().integer(index).real(zoom).bytes();
    auto a = d->ask(dw::kRenderPage, request, pageMs() + graceMs(), pageTimeText(pageMs()), error);
    if (!a) return std::nullopt;
    if (a->type == dw::kRaster && a->raster) return std::move(a->raster);
    if (a->type == dw::kFailure) {
        d->integer(*a, error);
        return std::nullopt;
    }
    *error = d->fail(QStringLiteral("处理文档的进程发来了无效的数据"));
    return std::nullopt;
}

int MupdfDocument::objectCount() {
    QString why;
    const auto a = d->ask(dw::kObjectCount, {}, layoutMs(), QStringLiteral("读取文档超时"), &why);
    const std::optional<qint64> n = a ? d->integer(*a, &why) : std::nullopt;
    return n && *n > 0 && *n <= INT_MAX ? int(*n) : 0;
}

std::optional<MupdfDocument::Picture> MupdfDocument::imageObject(int num, qint64 minimumSize, QString* error) {
    const QByteArray request = dw::Writer().integer(num).integer(minimumSize).bytes();
    const QString late = QStringLiteral("图片解码超过 %1 秒，已停止").arg(seconds(pageMs()));
    auto a = d->ask(dw::kImageObject, request, pageMs() + graceMs(), late, error);
    if (!a) return std::nullopt;
    if (a->type == dw::kPicture && (a->small || a->raster)) {
        Picture p;
        p.small = a->small;
        if (a->raster) p.raster = std::move(*a->raster);
        return p;
    }
    if (a->type == dw::kFailure) {
        d->integer(*a, error);  // empty: not an image
        return std::nullopt;
    }
    *error = d->fail(QStringLiteral("处理文档的进程发来了无效的数据"));
    return std::nullopt;
}

}  // namespace glimora
