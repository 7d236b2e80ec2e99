/*
 * Plays animated pictures. A FramePipeline pulls whole frames from a FrameSource and prepares each
 * one by the FramePlan. An AnimationStream runs that pipeline on the plan's lane, one frame at a
 * time, and queues the results on its own thread. An AnimationPlayback hands queued frames out
 * when its AnimationClock says they are due. The stream and its worker jobs share one Shared block
 * through shared_ptr, so a job can finish after the stream is gone; a result gets back only
 * through the owner pointer in that block, read under its mutex. Nothing decodes until start() is
 * called.
 */
#include "library/animation.h"

#include "base/log.h"
#include "library/picture.h"
#include "library/pictureinternal.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>

#include <atomic>

namespace glimora::anim {

// Example: a stored delay of 0 or 10 gives 100 ms, and so does any negative delay; 11 gives 11 ms.
int shownDelayMs(int delayMs) {
    return delayMs <= 10 ? 100 : delayMs;
}

// ---------------------------------------------------------------------------------------
// The pipeline

FramePipeline::FramePipeline(std::unique_ptr<FrameSource> source, FramePlan plan)
    : source_(std::move(source)), plan_(std::move(plan)) {}

namespace {

// The memory one frame takes at its peak: the decoder's canvas and the frame it gives,
// the working copy and the scaled, converted frame.
qint64 frameBytes(QSize canvas, QSize shown) {
    // Four bytes a pixel, counted twice for each size. Example: a 500 x 400 canvas shown at 250 x
    // 200 gives 500*400*8 + 250*200*8 = 1,600,000 + 400,000 = 2,000,000 bytes. The qint64 casts
    // keep the products out of int range for large canvases.
    return qint64(canvas.width()) * canvas.height() * 4 * 2 + qint64(shown.width()) * shown.height() * 4 * 2;
}

// Scales, converts and turns one composed frame as the plan says; null when memory ran out.
QImage prepare(QImage image, const FramePlan& plan, bool nearest, const colour::ColourSource& source) {
    // The size the frame must have before it is turned, derived from the upright plan size and the
    // orientation; the incoming frame is still as stored.
    const QSize stored = uprightSize(plan.size, plan.orientation);
    // Colour is converted unless the source and the target are both sRGB.
    const bool convert = !(source.kind() == colour::ColourSource::Kind::Srgb && plan.colourTarget.isSrgb());
    // Scaling already yields a working format. Only an unscaled frame that needs colour conversion
    // is converted to the working format first; an unscaled sRGB frame keeps the format it came
    // in.
    if (image.size() != stored) {
        image = scaleImage(image, stored, nearest);  // RGB888 or RGBA8888
    } else if (convert) {
        image = image.convertToFormat(workingFormat(image, true));
    }
    if (image.isNull()) return {};
    if (convert) colour::convertToTarget(image, source, plan.colourTarget);
    // Turning comes after scaling, so the scale always works on the stored orientation.
    if (plan.orientation != 1) image = orientImage(image, plan.orientation);
    // The finish step may itself return a null image, which the next check turns into the
    // out-of-memory result.
    if (plan.finish && !image.isNull()) image = plan.finish(image);
    if (image.isNull()) return {};
    // The canvas draws these without a conversion on the window thread.
    const QImage::Format shown = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != shown) image.convertTo(shown);
    image.setDevicePixelRatio(plan.ratio);
    return image;
}

}  // namespace

// Before each frame it takes a memory lease sized for that frame, which is held until return and
// so covers both decode and preparation. Once done_ is set, every later call returns nothing at
// once, so any failure ends the pipeline for good.
std::optional<Frame> FramePipeline::next(QString* error) {
    if (done_) return std::nullopt;
    DecodeBudget::Lease lease;
    if (plan_.budget) {
        lease = plan_.budget->acquire(frameBytes(source_->canvas, plan_.size));
        // A refused lease is taken to mean the program is ending, and the pipeline stops.
        if (!lease.granted()) {
            done_ = true;
            setError(error, QStringLiteral("stopped: the program is ending"));
            return std::nullopt;
        }
    }
    QString why;
    std::optional<RawFrame> raw = source_->next(&why);
    // No frame and no message is the end of a pass. No frame with a message is a decode failure,
    // which is reported below.
    if (!raw && why.isEmpty()) {
        // The end of a pass: another one, or the end of the animation.
        ++pass_;
        index_ = 0;
        // A play count of 0 means for ever. Example: with plays 2, the pipeline ends when pass_
        // reaches 2, after passes 0 and 1 were shown.
        if (source_->plays != 0 && pass_ >= source_->plays) {
            done_ = true;
            return std::nullopt;
        }
        // If the rewind fails, why already holds its message, and the failure branch below reports
        // it.
        if (source_->rewind(&why)) raw = source_->next(&why);
        // A rewind that yields no frame becomes an error, so the animation ends instead of
        // counting empty passes.
        if (!raw && why.isEmpty()) why = QStringLiteral("no frame after going back to the first");
    }
    if (!raw) {
        done_ = true;
        setError(error, why);
        return std::nullopt;
    }
    // prepare scales from the canvas size, so a frame of any other size ends the animation.
    if (raw->image.size() != source_->canvas) {
        done_ = true;
        setError(error, QStringLiteral("frame %1 is %2 x %3, not the canvas's size")
                            .arg(index_)
                            .arg(raw->image.width())
                            .arg(raw->image.height()));
        return std::nullopt;
    }
    Frame frame;
    // Indexed (GIF) frames are scaled with the nearest pixel.
    frame.image = prepare(std::move(raw->image), plan_, source_->indexed, source_->colour);
    if (frame.image.isNull()) {
        done_ = true;
        setError(error, QStringLiteral("out of memory preparing frame %1").arg(index_));
        return std::nullopt;
    }
    frame.delayMs = raw->delayMs;
    // The index counts within the pass; it was reset to 0 when the pass wrapped.
    frame.index = index_++;
    frame.pass = pass_;
    return frame;
}

// ---------------------------------------------------------------------------------------
// The clock

void AnimationClock::start(qint64 now, int delayMs) {
    started_ = true;
    nextDue_ = now + shownDelayMs(delayMs);
}

void AnimationClock::advance(qint64 now, int delayMs) {
    // Due times chain from the previous due time unless the display is more than kResyncMs behind.
    // Example: nextDue 5000 and now 5040 give base 5000. Now 6200 is 1200 behind, so the base
    // becomes 6200.
    const qint64 base = now - nextDue_ > kResyncMs ? now : nextDue_;
    nextDue_ = base + shownDelayMs(delayMs);
}

// ---------------------------------------------------------------------------------------
// The stream

struct AnimationStream::Shared {
    QString path;
    FramePlan plan;
    std::unique_ptr<FramePipeline> pipeline;  // the worker's, made there
    // Set by stop() on the stream's thread and read by jobs on the worker, so a job posted before
    // stop skips its decode.
    std::atomic<bool> stopped{false};
    QMutex ownerMutex;
    AnimationStream* owner = nullptr;  // cleared, under the mutex, when the stream goes
};

// ahead is raised to at least 1, so a frame can always be requested.
AnimationStream::AnimationStream(const QString& path, FramePlan plan, int ahead, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), ahead_(qMax(1, ahead)) {
    shared_->path = path;
    shared_->plan = std::move(plan);
    shared_->owner = this;
}

AnimationStream::~AnimationStream() {
    stop();
    // The last hold on the pipeline (its files, its decoder) is let go on the worker.
    if (shared_ && shared_->plan.frames) {
        Lane* frames = shared_->plan.frames;
        // The stream's own reference moves into a job on the lane. The last reference, and with it
        // the pipeline, is then dropped on the worker after any job still queued. Without a lane,
        // it is dropped here.
        frames->post([s = std::move(shared_)]() mutable { s.reset(); });
    }
}

void AnimationStream::start() {
    requestMore();
}

// Clearing owner under the mutex means a worker job, which reads owner under the same mutex,
// either queued its delivery before this point or finds no owner and delivers nothing.
void AnimationStream::stop() {
    if (stopped_) return;
    stopped_ = true;
    ended_ = true;
    queue_.clear();
    shared_->stopped = true;
    QMutexLocker lock(&shared_->ownerMutex);
    shared_->owner = nullptr;
}

// Needs a queued frame (check hasFrame first). Taking one frees room in the queue, so another
// decode is requested at once.
Frame AnimationStream::takeFrame() {
    Frame f = std::move(queue_.front());
    queue_.pop_front();
    requestMore();
    return f;
}

void AnimationStream::requestMore() {
    // One frame decodes at a time: the pipeline is a sequence.
    if (ended_ || stopped_ || inFlight_ > 0 || int(queue_.size()) >= ahead_) return;
    if (!shared_->plan.frames) {
        qCWarning(lcGlimora) << "animation not played: no lane to decode its frames on";
        ended_ = true;
        return;
    }
    ++inFlight_;
    // The job holds its own copy of the shared block, so it stays valid even if the stream is
    // destroyed meanwhile.
    shared_->plan.frames->post([s = shared_] {
        std::optional<Frame> frame;
        QString error;
        if (!s->stopped) {
            try {
                // The file is opened by the first job, on the worker, never on the stream's
                // thread.
                if (!s->pipeline) {
                    std::unique_ptr<FrameSource> source = openFrameSource(s->path, &error);
                    if (source)
                        s->pipeline = std::make_unique<FramePipeline>(std::move(source), s->plan);
                    else if (error.isEmpty())
                        error = QStringLiteral("not an animation");
                }
                if (s->pipeline) frame = s->pipeline->next(&error);
            } catch (const std::exception& e) {
                frame.reset();
                error = QString::fromLocal8Bit(e.what());
            } catch (...) {
                frame.reset();
                error = QStringLiteral("unknown error");
            }
            releaseThreadBuffers();
        }
        QMutexLocker lock(&s->ownerMutex);
        if (!s->owner) return;
        AnimationStream* owner = s->owner;
        // The delivery is queued to the stream's thread with the stream as its context object.
        QMetaObject::invokeMethod(
            owner, [owner, frame = std::move(frame), error]() mutable { owner->deliver(std::move(frame), error); },
            Qt::QueuedConnection);
    });
}

// inFlight_ drops first so that requestMore can post the next job. After stop, results are
// dropped. A frame is queued before frameReady, so a slot that calls tick finds it. No frame ends
// the stream: the error is empty after the last pass and set after a failure.
void AnimationStream::deliver(std::optional<Frame> frame, const QString& error) {
    --inFlight_;
    if (stopped_) return;
    if (frame) {
        queue_.push_back(std::move(*frame));
        requestMore();
        emit frameReady();
        return;
    }
    ended_ = true;
    error_ = error;
    emit endedSignal();
}

// ---------------------------------------------------------------------------------------
// The playback

AnimationPlayback::AnimationPlayback(const QString& path, FramePlan plan, TimeSource now, QObject* parent)
    : QObject(parent), path_(path), stream_(path, std::move(plan), 2, this), now_(std::move(now)) {
    // frameReady is forwarded as frameArrived, so the owner calls tick when a frame may be due.
    connect(&stream_, &AnimationStream::frameReady, this, &AnimationPlayback::frameArrived);
    connect(&stream_, &AnimationStream::endedSignal, this, &AnimationPlayback::onEnded);
}

void AnimationPlayback::stop() {
    if (stopped_) return;
    stopped_ = true;
    stream_.stop();
    emit finished();
}

// The first frame is returned as soon as it is queued, and it starts the clock. Each later frame
// is returned only at or after nextDue. Example: start at 1000 with a 50 ms delay puts the next
// due at 1050, so a tick at 1040 returns nothing.
std::optional<Frame> AnimationPlayback::tick() {
    if (stopped_ || !stream_.hasFrame()) return std::nullopt;
    const qint64 t = now_();
    if (clock_.started() && t < clock_.nextDue()) return std::nullopt;
    Frame f = stream_.takeFrame();
    if (clock_.started())
        clock_.advance(t, f.delayMs);
    else
        clock_.start(t, f.delayMs);
    // If this was the last frame of a stream that has ended, finished is emitted here; when the
    // stream ends with nothing queued, onEnded emits it instead.
    if (stream_.ended() && !stream_.hasFrame()) emit finished();
    return f;
}

qint64 AnimationPlayback::msUntilNext() const {
    if (stopped_ || !stream_.hasFrame()) return -1;
    if (!clock_.started()) return 0;
    // Clamped at 0, so a frame that is already overdue reads as due now.
    return qMax<qint64>(0, clock_.nextDue() - now_());
}

// The failure is logged once. finished waits while frames are still queued, so the last good
// frames are still shown.
void AnimationPlayback::onEnded() {
    if (!stream_.error().isEmpty() && !reported_) {
        reported_ = true;
        qCWarning(lcGlimora) << "animation of" << path_ << "ends on its last good frame:" << stream_.error();
    }
    if (!stream_.hasFrame()) emit finished();
}

}  // namespace glimora::anim
