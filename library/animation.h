// Animated pictures: GIF and WebP through Qt's readers, APNG through FFmpeg, AVIF
// sequences through libavif. Each format gives its frames whole (its own disposal and
// blending applied) through one interface; a pipeline scales, colour-converts and turns
// each frame as the viewer's first frame was; a stream runs that pipeline on a worker a
// few frames ahead; a playback shows the frames on a schedule kept by a clock the caller
// (or a test) supplies. Widget-free.
#pragma once

#include "library/colour.h"
#include "base/background.h"
#include "library/decodebudget.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace glimora::anim {

// The delay a frame is shown for: a delay of 10 ms or less is shown for 100 ms, as the
// common browsers do (many files say 0 and mean "as the browsers show it").
int shownDelayMs(int delayMs);

// A whole animation may decode no more pixels than this in one pass (frames x canvas):
// a small file claiming thousands of huge frames is refused like an oversized picture.
// A 1080p animation of ten minutes at 30 frames a second stays below it.
inline constexpr qint64 kMaxAnimationPixels = 40'000'000'000;

// One frame as its format gives it: the whole canvas, composed (disposal and blending
// done), not turned upright, and how long it is to be shown (as stored, in ms).
struct RawFrame {
    QImage image;
    int delayMs = 0;
};

// One format's reader of frames. Not thread-safe: one thread at a time.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame of the pass; nothing at the end of the pass (error left empty) or
    // when the frame cannot be decoded (error set).
    virtual std::optional<RawFrame> next(QString* error) = 0;
    // Back to the first frame for another pass.
    virtual bool rewind(QString* error) = 0;

    QSize canvas;         // stored size of every frame
    int frames = 0;       // frames the file says it holds
    int plays = 1;        // passes to show; 0 for ever
    bool indexed = false; // palette frames (GIF): scaled with the nearest pixel
    colour::ColourSource colour;  // what the frames' numbers mean
    const char* format = "";
};

// Opens the file's frames when it is an animation of more than one frame in a format
// played here (GIF, WebP, APNG, AVIF sequence). Nothing, with error left empty, for a
// still picture or another format; nothing with a message for an animation that cannot
// be read or is too large (pixelsAllowed for its canvas, kMaxAnimationPixels in all).
std::unique_ptr<FrameSource> openFrameSource(const QString& path, QString* error = nullptr);

// How each frame is made ready to show: the first frame's rules applied to all.
struct FramePlan {
    QSize size;            // the shown pixels, upright (the first frame's size)
    int orientation = 1;   // EXIF orientation turning the stored frames upright
    qreal ratio = 1;       // device pixel ratio given to each frame
    colour::ColourTarget colourTarget;
    // After scaling, colour and orientation (the fitted viewer's turn); may be empty.
    std::function<QImage(const QImage&)> finish;
    // Each frame's decode waits for its memory here; none: no budget.
    DecodeBudget* budget = nullptr;
    // The lane the frames are decoded on; it must outlive the stream. None: nothing plays.
    Lane* frames = nullptr;
};

// A frame ready to show: RGB32, or ARGB32_Premultiplied when it has transparency.
struct Frame {
    QImage image;
    int delayMs = 0;  // as stored; shownDelayMs gives the time on screen
    int index = 0;    // within its pass
    int pass = 0;     // 0 for the first pass
};

// Decodes, scales, converts and turns frame after frame, pass after pass, as the source's
// play count says. Runs on one thread at a time (a worker).
class FramePipeline {
public:
    FramePipeline(std::unique_ptr<FrameSource> source, FramePlan plan);
    // The next frame; nothing after the last frame of the last pass (error left empty)
    // or when a frame cannot be decoded (error set; nothing follows).
    std::optional<Frame> next(QString* error);
    const FrameSource& source() const { return *source_; }

private:
    std::unique_ptr<FrameSource> source_;
    FramePlan plan_;
    int index_ = 0;
    int pass_ = 0;
    bool done_ = false;
};

// Milliseconds of a clock that only goes forward (base/seams.h: monotonicMs); tests
// give their own.
using TimeSource = std::function<qint64()>;

// When each frame is due. Due times add up from the first frame (next due = previous due
// + shown delay), so a late timer does not push the frames after it later; only when
// the display fell more than kResyncMs behind (a slow decode, a suspended machine) does
// the schedule start again from now.
class AnimationClock {
public:
    static constexpr qint64 kResyncMs = 1000;
    // The first frame is shown at `now`.
    void start(qint64 now, int delayMs);
    // The next frame is shown (at `now`, at or after nextDue()).
    void advance(qint64 now, int delayMs);
    qint64 nextDue() const { return nextDue_; }
    bool started() const { return started_; }

private:
    qint64 nextDue_ = 0;
    bool started_ = false;
};

// Runs a FramePipeline on a shared worker pool, keeping up to `ahead` frames decoded
// (taken or not, never more). Lives on the thread that made it; stopping or destroying
// it never waits for the worker: a frame still decoding is dropped.
class AnimationStream : public QObject {
    Q_OBJECT
public:
    // The file is opened on the worker; a file that is no animation ends the stream with
    // an error.
    AnimationStream(const QString& path, FramePlan plan, int ahead = 2, QObject* parent = nullptr);
    ~AnimationStream() override;

    void start();
    void stop();

    bool hasFrame() const { return !queue_.empty(); }
    // Frames decoded and not taken; whether one is decoding now.
    int buffered() const { return int(queue_.size()); }
    bool decoding() const { return inFlight_ > 0; }
    Frame takeFrame();
    // No frame will come any more (the last pass ended, a frame failed or stopped).
    bool ended() const { return ended_; }
    const QString& error() const { return error_; }

signals:
    void frameReady();
    void endedSignal();

private:
    struct Shared;
    void requestMore();
    void deliver(std::optional<Frame> frame, const QString& error);

    std::shared_ptr<Shared> shared_;
    std::deque<Frame> queue_;
    int ahead_;
    int inFlight_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    QString error_;
};

// Frames shown on schedule: tick() at (or after) the time msUntilNext() names, and
// whenever the stream has a new frame; a frame it returns is to be shown at once. The
// first frame is shown as soon as it is decoded, the animation's time starting there.
// When the last pass ends the last frame stays; a frame that cannot be decoded ends the
// animation on the last good frame, with one line in the log.
class AnimationPlayback : public QObject {
    Q_OBJECT
public:
    AnimationPlayback(const QString& path, FramePlan plan, TimeSource now, QObject* parent = nullptr);
    void start() { stream_.start(); }
    void stop();

    std::optional<Frame> tick();
    // Until the next frame is due (0 when due now); -1 while waiting for the worker, or
    // once the animation ended or stopped.
    qint64 msUntilNext() const;
    bool playing() const { return !stopped_ && !(stream_.ended() && !stream_.hasFrame()); }
    bool failed() const { return !stream_.error().isEmpty(); }
    const AnimationClock& clock() const { return clock_; }
    AnimationStream& stream() { return stream_; }

signals:
    // The stream has a frame that may be due: tick().
    void frameArrived();
    // No more frames (ended, failed or stopped).
    void finished();

private:
    void onEnded();

    QString path_;
    AnimationStream stream_;
    TimeSource now_;
    AnimationClock clock_;
    bool stopped_ = false;
    bool reported_ = false;
};

}  // namespace glimora::anim
