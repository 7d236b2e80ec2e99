// The memory budget of the pictures decoded at the same time (the thumbnail workers
// share one): each decode waits for its estimated bytes. Thread-safe.
#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>
#include <utility>

namespace glimora {

// Bounds the memory of the pictures decoded at the same time: each decode asks for its
// estimated bytes first and waits until they fit beside the decodes under way. One
// decode always runs, however large. First come, first served, so a large picture is not
// passed over for ever by small ones. Thread-safe.
class DecodeBudget {
public:
    explicit DecodeBudget(qint64 bytes) : limit_(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The bytes taken until release() or destruction.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }
        void release();
        // False when the budget was closed: no memory is taken, nothing may be decoded.
        bool granted() const { return budget_ != nullptr; }

    private:
        friend class DecodeBudget;
        DecodeBudget* budget_ = nullptr;
        qint64 bytes_ = 0;
    };

    // Blocks until the bytes fit (or nothing else is decoding), or the budget is closed.
    Lease acquire(qint64 bytes);
    // For the end: wakes every decode waiting for memory, and from now on every acquire
    // returns at once with a lease that is not granted.
    void close();
    qint64 limit() const { return limit_; }
    // The acquires blocked now, waiting for memory or for their turn.
    int waiting() const;

private:
    void give(qint64 bytes);

    const qint64 limit_;
    mutable QMutex mutex_;
    QWaitCondition changed_;
    qint64 inUse_ = 0;
    int running_ = 0;
    int waiting_ = 0;
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
    bool closed_ = false;
};

// The decoders of the thumbnail workers share this many bytes: a few photographs at once,
// but only one picture at a time that does not shrink on load and comes near
// kMaxPicturePixels.
inline constexpr qint64 kThumbnailDecodeBudget = qint64(512) * 1024 * 1024;

}  // namespace glimora
