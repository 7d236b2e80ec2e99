// Animated pictures: the schedule each format's delays and loop count give under a clock
// the test controls, each format's disposal and blending probed frame by frame, the
// bounds on huge animations, the frames made ready as the viewer's first frame was, and
// a frame that fails to decode.
#include "library/animation.h"

#include "base/log.h"
#include "library/viewgeometry.h"
#include "support/animfixtures.h"
#include "support/coreapp.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace glimora;
using namespace glimora::anim;
using namespace glimora::test;

namespace {

[[maybe_unused]] ::testing::Environment* const appEnv = useCoreApplication();

const QList<QRgb> kPalette = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 255, 255)};
constexpr char kRedIndex = 1, kBlueIndex = 2, kGreenIndex = 3;

enum class Format { Gif, Apng, Webp, Avif };

const char* name(Format f) {
    switch (f) {
    case Format::Gif: return "gif";
    case Format::Apng: return "apng";
    case Format::Webp: return "webp";
    case Format::Avif: return "avif";
    }
    return "";
}

// An 8 x 8 animation whose frames are solid colours, one after the other, with these
// delays in ms (GIF: hundredths, so multiples of 10; AVIF: hundredths as its timescale)
// and this loop count in the format's own terms. Empty when its tool is missing.
QString writeAnimation(const TempWorkDir& dir, Format format, const QList<int>& delaysMs, int loops) {
    const QList<QRgb> colours = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 255, 255)};
    const QString path = dir.file(QStringLiteral("anim%1.%2").arg(delaysMs.size()).arg(name(format)));
    const QSize size(8, 8);
    switch (format) {
    case Format::Gif: {
        QList<GifFrame> frames;
        for (qsizetype i = 0; i < delaysMs.size(); ++i)
            frames << solidGifFrame(size, {}, char(1 + i % 4), delaysMs[i] / 10);
        QList<QRgb> palette = {qRgb(0, 0, 0)};
        palette << colours;
        return writeBytes(path, gifBytes(size, palette, frames, loops)) ? path : QString();
    }
    case Format::Apng: {
        QList<ApngFrame> frames;
        for (qsizetype i = 0; i < delaysMs.size(); ++i) {
            ApngFrame f;
            f.image = solid(size, colours[i % 4]);
            f.delayNum = delaysMs[i];
            f.delayDen = 1000;
            frames << f;
        }
        return writeBytes(path, apngBytes(size, frames, quint32(loops))) ? path : QString();
    }
    case Format::Webp: {
        if (findTool(QStringLiteral("img2webp")).isEmpty()) return {};
        QList<QImage> frames;
        for (qsizetype i = 0; i < delaysMs.size(); ++i) frames << solid(size, colours[i % 4]);
        return writeWebp(path, frames, delaysMs, loops) ? path : QString();
    }
    case Format::Avif: {
        if (findTool(QStringLiteral("avifenc")).isEmpty()) return {};
        QList<QImage> frames;
        QList<int> cs;
        for (qsizetype i = 0; i < delaysMs.size(); ++i) {
            frames << solid(size, colours[i % 4]);
            cs << delaysMs[i] / 10;
        }
        return writeAvifSequence(path, frames, cs) ? path : QString();
    }
    }
    return {};
}

// The lane the tests' streams decode their frames on, as a viewer's session gives it.
Lane& frameLane() {
    static Background background;
    static Lane lane(background, "animation frames", 2);
    return lane;
}

FramePlan planFor(QSize size) {
    FramePlan plan;
    plan.size = size;
    plan.frames = &frameLane();
    return plan;
}

// Every frame of every pass, decoded at once (at most `limit`).
std::vector<Frame> allFrames(const QString& path, FramePlan plan, QString* error, int limit = 100) {
    std::vector<Frame> out;
    std::unique_ptr<FrameSource> source = openFrameSource(path, error);
    if (!source) return out;
    if (!plan.size.isValid()) plan.size = source->canvas;
    FramePipeline pipeline(std::move(source), std::move(plan));
    while (int(out.size()) < limit) {
        std::optional<Frame> f = pipeline.next(error);
        if (!f) break;
        out.push_back(std::move(*f));
    }
    return out;
}

bool near(QRgb a, QRgb b, int tolerance = 0) {
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance && qAbs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

QString hex(QRgb c) {
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}

// The unpremultiplied colour of a frame's pixel.
QRgb at(const Frame& f, int x, int y) {
    return f.image.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// ---------------------------------------------------------------------------------------
// The schedule

struct ScheduleCase {
    Format format;
    QList<int> delaysMs;
    int loops;                         // in the format's own terms
    QList<QPair<qint64, int>> shown;   // (time, frame index) in order
    bool ends;                         // the animation stops after `shown`
};

class AnimationSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(AnimationSchedule, FramesAreShownWhenDueForTheirPasses) {
    const ScheduleCase& c = GetParam();
    TempWorkDir dir;
    const QString path = writeAnimation(dir, c.format, c.delaysMs, c.loops);
    if (path.isEmpty()) GTEST_SKIP() << "no tool writes " << name(c.format);

    qint64 clock = 0;
    AnimationPlayback playback(path, planFor(QSize(8, 8)), [&clock] { return clock; });
    playback.start();
    QList<QPair<qint64, int>> shown;
    while (shown.size() < c.shown.size() + 2) {
        ASSERT_TRUE(waitFor([&] { return playback.stream().hasFrame() || playback.stream().ended(); }));
        if (!playback.stream().hasFrame()) break;
        // Each timer fires late, by up to 7 ms: the frames after it are not pushed later.
        const qint64 due = playback.clock().started() ? playback.clock().nextDue() : 0;
        clock = due + qint64(shown.size() * 3 % 8);
        if (playback.clock().started()) {
            // Not a moment early.
            const qint64 late = clock;
            clock = due - 1;
            EXPECT_FALSE(playback.tick()) << "a frame before its time, at " << clock;
            clock = late;
        }
        const std::optional<Frame> f = playback.tick();
        ASSERT_TRUE(f.has_value());
        shown.append({due, f->index});
    }
    if (c.ends) {
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(playback.playing());
        EXPECT_FALSE(playback.failed()) << playback.stream().error().toStdString();
    } else {
        EXPECT_EQ(shown.mid(0, c.shown.size()), c.shown);
        EXPECT_TRUE(playback.playing());
    }
}

INSTANTIATE_TEST_SUITE_P(
    FormatsDelaysLoops, AnimationSchedule,
    ::testing::Values(
        // GIF: NETSCAPE's count repeats after the first pass; 0 for ever; 10 ms is shown
        // as 100 ms.
        ScheduleCase{Format::Gif, {20, 50, 10}, 1, {{0, 0}, {20, 1}, {70, 2}, {170, 0}, {190, 1}, {240, 2}}, true},
        ScheduleCase{Format::Gif, {30, 40}, 0, {{0, 0}, {30, 1}, {70, 0}, {100, 1}, {140, 0}, {170, 1}}, false},
        ScheduleCase{Format::Gif, {0, 40, 60}, -1, {{0, 0}, {100, 1}, {140, 2}}, true},
        // APNG: num_plays counts the passes; a delay of 0 or 5 ms is shown as 100 ms.
        ScheduleCase{Format::Apng, {20, 0}, 2, {{0, 0}, {20, 1}, {120, 0}, {140, 1}}, true},
        ScheduleCase{Format::Apng, {5, 33}, 0, {{0, 0}, {100, 1}, {133, 0}, {233, 1}, {266, 0}}, false},
        // WebP: the loop count counts the passes.
        ScheduleCase{Format::Webp, {30, 5}, 2, {{0, 0}, {30, 1}, {130, 0}, {160, 1}}, true},
        ScheduleCase{Format::Webp, {40, 60, 20}, 0, {{0, 0}, {40, 1}, {100, 2}, {120, 0}, {160, 1}}, false},
        // AVIF sequences loop for ever.
        ScheduleCase{Format::Avif, {20, 50}, 0, {{0, 0}, {20, 1}, {70, 0}, {90, 1}, {140, 0}}, false}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) {
        return std::string(name(info.param.format)) + "_" + std::to_string(info.index);
    });

TEST(AnimationClock, SixtySecondsOfTwentyMillisecondFramesDoNotDrift) {
    AnimationClock clock;
    qint64 now = 0;
    clock.start(now, 20);
    int frames = 1;
    // The timer fires up to 9 ms late each time, as a busy window thread makes it.
    while (clock.nextDue() <= 60'000) {
        now = clock.nextDue() + (frames * 7) % 10;
        clock.advance(now, 20);
        ++frames;
    }
    // 3000 frames in 60 s: 1 % is 30 frames.
    EXPECT_NEAR(frames, 3000, 30);
    EXPECT_LT(qAbs(now - 60'000), 600);
}

TEST(AnimationClock, StartsAgainFromNowAfterFallingFarBehind) {
    AnimationClock clock;
    clock.start(0, 20);
    clock.advance(5000, 20);  // the machine slept
    EXPECT_EQ(clock.nextDue(), 5020);
    clock.advance(5021, 20);
    EXPECT_EQ(clock.nextDue(), 5040);
}

// ---------------------------------------------------------------------------------------
// Disposal and blending

TEST(AnimationDisposal, GifKeepsClearsAndRestoresAsEachFrameSays) {
    TempWorkDir dir;
    const QSize canvas(8, 8);
    QList<GifFrame> frames;
    frames << solidGifFrame(canvas, {}, kRedIndex, 5, 1);           // red, kept
    frames << solidGifFrame({4, 4}, {0, 0}, kBlueIndex, 5, 2);      // blue corner, cleared after
    frames << solidGifFrame({2, 2}, {6, 6}, kGreenIndex, 5, 3);     // green corner, restored after
    frames << solidGifFrame({1, 1}, {4, 4}, char(4), 5, 1);         // a white pixel
    // The frames say which index is transparent (none of their pixels uses it), as
    // encoders do for pictures that clear: the background is cleared to transparent then.
    for (GifFrame& frame : frames) frame.transparent = 0;
    const QString path = dir.file(QStringLiteral("dispose.gif"));
    ASSERT_TRUE(writeBytes(path, gifBytes(canvas, kPalette, frames, 0)));

    QString error;
    const std::vector<Frame> f = allFrames(path, {}, &error, 4);
    ASSERT_EQ(f.size(), 4u) << error.toStdString();
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), green = qRgb(0, 255, 0), clear = qRgba(0, 0, 0, 0);
    struct Probe {
        int frame, x, y;
        QRgb want;
    };
    const Probe probes[] = {
        {0, 0, 0, red},   {0, 7, 7, red},
        {1, 0, 0, blue},  {1, 3, 3, blue},  {1, 4, 4, red},
        // The blue corner was cleared to the background (transparent); the rest is kept.
        {2, 0, 0, clear}, {2, 7, 7, green}, {2, 5, 5, red},
        // The green corner was restored to what was there before it.
        {3, 7, 7, red},   {3, 0, 0, clear}, {3, 4, 4, qRgb(255, 255, 255)},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(at(f[p.frame], p.x, p.y), p.want))
            << "frame " << p.frame << " at " << p.x << "," << p.y << ": " << hex(at(f[p.frame], p.x, p.y)).toStdString()
            << " instead of " << hex(p.want).toStdString();
}

TEST(AnimationDisposal, ApngAppliesItsDisposeAndBlendOperations) {
    TempWorkDir dir;
    const QSize canvas(8, 8);
    QList<ApngFrame> frames;
    ApngFrame f0;
    f0.image = solid(canvas, qRgb(255, 0, 0));
    frames << f0;
    ApngFrame f1;  // half-transparent blue blended over, then cleared
    f1.image = solid({4, 4}, qRgba(0, 0, 255, 128));
    f1.blend = 1;
    f1.dispose = 1;
    frames << f1;
    ApngFrame f2;  // green replacing, then restored
    f2.image = solid({2, 2}, qRgb(0, 255, 0));
    f2.pos = {6, 6};
    f2.dispose = 2;
    frames << f2;
    ApngFrame f3;  // a half-transparent white pixel replacing what is there (source)
    f3.image = solid({1, 1}, qRgba(255, 255, 255, 100));
    f3.pos = {4, 4};
    frames << f3;
    const QString path = dir.file(QStringLiteral("ops.png"));
    ASSERT_TRUE(writeBytes(path, apngBytes(canvas, frames, 1)));

    QString error;
    const std::vector<Frame> f = allFrames(path, {}, &error, 10);
    ASSERT_EQ(f.size(), 4u) << error.toStdString();
    const QRgb over = at(f[1], 0, 0);  // blue at alpha 128 over red
    EXPECT_NEAR(qRed(over), 127, 2);
    EXPECT_NEAR(qBlue(over), 128, 2);
    EXPECT_EQ(qAlpha(over), 255);
    EXPECT_TRUE(near(at(f[1], 5, 5), qRgb(255, 0, 0)));
    EXPECT_EQ(qAlpha(at(f[2], 0, 0)), 0) << "the blended corner is cleared";
    EXPECT_TRUE(near(at(f[2], 7, 7), qRgb(0, 255, 0)));
    EXPECT_TRUE(near(at(f[3], 7, 7), qRgb(255, 0, 0))) << hex(at(f[3], 7, 7)).toStdString();
    EXPECT_EQ(qAlpha(at(f[3], 0, 0)), 0);
    EXPECT_EQ(qAlpha(at(f[3], 4, 4)), 100) << "source replaces, it does not blend";
}

TEST(AnimationDisposal, WebpFramesComposeToThePicturesTheyWereMadeFrom) {
    if (findTool(QStringLiteral("img2webp")).isEmpty()) GTEST_SKIP() << "img2webp missing";
    TempWorkDir dir;
    // img2webp stores the changed rectangles with blending and disposal of its choice:
    // composed, every frame is the picture it was made from.
    QImage a = solid({16, 16}, qRgb(255, 0, 0));
    QImage b = a.copy();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) b.setPixelColor(x, y, QColor(0, 0, 255));
    QImage c = b.copy();
    for (int y = 10; y < 16; ++y)
        for (int x = 10; x < 16; ++x) c.setPixelColor(x, y, QColor(0, 0, 0, 0));
    QImage d = a.copy();
    const QString path = dir.file(QStringLiteral("compose.webp"));
    ASSERT_TRUE(writeWebp(path, {a, b, c, d}, {50, 50, 50, 50}, 1));

    QString error;
    const std::vector<Frame> f = allFrames(path, {}, &error, 10);
    ASSERT_EQ(f.size(), 4u) << error.toStdString();
    const QList<QImage> want = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        for (const QPoint p : {QPoint(0, 0), QPoint(5, 5), QPoint(6, 6), QPoint(12, 12), QPoint(15, 0)}) {
            const QRgb expected = want[i].convertToFormat(QImage::Format_ARGB32).pixel(p);
            EXPECT_TRUE(near(at(f[i], p.x(), p.y()), expected))
                << "frame " << i << " at " << p.x() << "," << p.y() << ": " << hex(at(f[i], p.x(), p.y())).toStdString();
        }
}

TEST(AnimationDisposal, AvifSequenceGivesWholeFrames) {
    if (findTool(QStringLiteral("avifenc")).isEmpty()) GTEST_SKIP() << "avifenc missing";
    TempWorkDir dir;
    QImage a = solid({16, 16}, qRgb(200, 30, 30));
    QImage b = a.copy();
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b.setPixelColor(x, y, QColor(30, 30, 200));
    const QString path = dir.file(QStringLiteral("seq.avif"));
    ASSERT_TRUE(writeAvifSequence(path, {a, b, a}, {5, 5, 5}));

    QString error;
    const std::vector<Frame> f = allFrames(path, {}, &error, 3);
    ASSERT_EQ(f.size(), 3u) << error.toStdString();
    EXPECT_TRUE(near(at(f[0], 2, 12), qRgb(200, 30, 30), 4)) << hex(at(f[0], 2, 12)).toStdString();
    EXPECT_TRUE(near(at(f[1], 2, 12), qRgb(30, 30, 200), 4)) << hex(at(f[1], 2, 12)).toStdString();
    EXPECT_TRUE(near(at(f[1], 2, 2), qRgb(200, 30, 30), 4));
    EXPECT_TRUE(near(at(f[2], 2, 12), qRgb(200, 30, 30), 4));
}

// ---------------------------------------------------------------------------------------
// What is played at all, and the bounds

TEST(AnimationSource, StillPicturesAndOtherFormatsAreNoAnimation) {
    TempWorkDir dir;
    const QString png = dir.file(QStringLiteral("still.png"));
    ASSERT_TRUE(solid({8, 8}, qRgb(1, 2, 3)).save(png));
    const QString gif = dir.file(QStringLiteral("one.gif"));
    ASSERT_TRUE(writeBytes(gif, gifBytes({8, 8}, kPalette, {solidGifFrame({8, 8}, {}, kRedIndex, 10)}, 0)));
    const QString jpg = dir.file(QStringLiteral("still.jpg"));
    ASSERT_TRUE(solid({8, 8}, qRgb(1, 2, 3)).save(jpg));
    for (const QString& path : {png, gif, jpg}) {
        QString error;
        EXPECT_EQ(openFrameSource(path, &error), nullptr) << path.toStdString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
}

TEST(AnimationSource, HugeAnimationsAreRefusedBeforeAnyFrameIsDecoded) {
    TempWorkDir dir;
    // 10 000 one-pixel frames on an 8000 x 8000 GIF screen: a file of a few hundred
    // kilobytes that would decode 640 gigapixels a pass.
    QList<GifFrame> tiny;
    for (int i = 0; i < 10000; ++i) tiny << solidGifFrame({1, 1}, {i % 8000, 0}, kRedIndex, 2);
    const QString gif = dir.file(QStringLiteral("claims.gif"));
    ASSERT_TRUE(writeBytes(gif, gifBytes({8000, 8000}, kPalette, tiny, 0)));
    const QString apng = dir.file(QStringLiteral("claims.png"));
    ASSERT_TRUE(writeBytes(apng, apngClaiming({8000, 8000}, 10000)));
    const QString giant = dir.file(QStringLiteral("giant.png"));
    ASSERT_TRUE(writeBytes(giant, apngClaiming({30000, 30000}, 2)));
    for (const QString& path : {gif, apng, giant}) {
        QString error;
        EXPECT_EQ(openFrameSource(path, &error), nullptr) << path.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    }
    // The same screen with a few frames plays.
    const QString few = dir.file(QStringLiteral("few.gif"));
    ASSERT_TRUE(writeBytes(few, gifBytes({8000, 8000}, kPalette, tiny.mid(0, 3), 0)));
    QString error;
    EXPECT_NE(openFrameSource(few, &error), nullptr) << error.toStdString();
}

TEST(AnimationSource, EachFrameWaitsForTheDecodeBudget) {
    TempWorkDir dir;
    const QString path = writeAnimation(dir, Format::Gif, {20, 20}, 0);
    QString error;
    std::unique_ptr<FrameSource> source = openFrameSource(path, &error);
    ASSERT_NE(source, nullptr) << error.toStdString();
    DecodeBudget budget(1024);
    FramePlan plan = planFor({8, 8});
    plan.budget = &budget;
    FramePipeline pipeline(std::move(source), plan);
    ASSERT_TRUE(pipeline.next(&error).has_value()) << error.toStdString();
    budget.close();  // the program is ending
    EXPECT_FALSE(pipeline.next(&error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("stopped"))) << error.toStdString();
}

// ---------------------------------------------------------------------------------------
// The frames as the viewer shows them

TEST(AnimationFrames, AreScaledConvertedAndTurnedAsTheFirstFrameWas) {
    TempWorkDir dir;
    // 16 x 8 frames with a blue top-left quarter on red.
    QList<GifFrame> frames;
    GifFrame f = solidGifFrame({16, 8}, {}, kRedIndex, 5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) f.indices[y * 16 + x] = kBlueIndex;
    frames << f << f;
    const QString path = dir.file(QStringLiteral("turn.gif"));
    ASSERT_TRUE(writeBytes(path, gifBytes({16, 8}, kPalette, frames, 0)));

    FramePlan plan;
    plan.size = QSize(8, 4);
    plan.ratio = 2;
    plan.finish = [](const QImage& image) { return viewer::round_fx(image, viewer::TurnMirror); };
    QString error;
    const std::vector<Frame> out = allFrames(path, plan, &error, 2);
    ASSERT_EQ(out.size(), 2u) << error.toStdString();
    for (const Frame& fr : out) {
        EXPECT_EQ(fr.image.size(), QSize(8, 4));
        EXPECT_EQ(fr.image.devicePixelRatio(), 2);
        EXPECT_EQ(fr.image.format(), QImage::Format_RGB32);
        // Mirrored: the blue quarter is now top-right.
        EXPECT_TRUE(near(fr.image.pixel(7, 0), qRgb(0, 0, 255))) << hex(fr.image.pixel(7, 0)).toStdString();
        EXPECT_TRUE(near(fr.image.pixel(0, 0), qRgb(255, 0, 0))) << hex(fr.image.pixel(0, 0)).toStdString();
    }
}

TEST(AnimationFrames, TheStreamKeepsAtMostTwoFramesAhead) {
    TempWorkDir dir;
    const QString path = writeAnimation(dir, Format::Gif, {20, 20, 20, 20, 20}, 0);
    AnimationStream stream(path, planFor({8, 8}));
    stream.start();
    ASSERT_TRUE(waitFor([&] { return stream.buffered() == 2 && !stream.decoding(); }));
    // Nothing more is decoded until a frame is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(stream.buffered(), 2);
    EXPECT_FALSE(stream.decoding());
    stream.takeFrame();
    EXPECT_TRUE(stream.decoding());
    ASSERT_TRUE(waitFor([&] { return stream.buffered() == 2 && !stream.decoding(); }));
}

int g_animationLogLines = 0;
QtMessageHandler g_previousHandler = nullptr;
void countingHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains(QStringLiteral("ends on its last good frame"))) ++g_animationLogLines;
    if (g_previousHandler) g_previousHandler(type, ctx, msg);
}

TEST(AnimationFrames, AFrameThatFailsEndsOnTheLastGoodFrameWithOneLogLine) {
    TempWorkDir dir;
    QList<ApngFrame> frames;
    for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 255, 255)}) {
        ApngFrame f;
        f.image = solid({8, 8}, c);
        f.delayNum = 20;
        f.delayDen = 1000;
        frames << f;
    }
    frames[2].corrupt = true;
    const QString path = dir.file(QStringLiteral("broken.png"));
    ASSERT_TRUE(writeBytes(path, apngBytes({8, 8}, frames, 0)));

    g_animationLogLines = 0;
    g_previousHandler = qInstallMessageHandler(countingHandler);
    qint64 clock = 0;
    QList<QRgb> shown;
    {
        AnimationPlayback playback(path, planFor({8, 8}), [&clock] { return clock; });
        playback.start();
        for (;;) {
            ASSERT_TRUE(waitFor([&] { return playback.stream().hasFrame() || playback.stream().ended(); }));
            if (!playback.stream().hasFrame()) break;
            clock = playback.clock().started() ? playback.clock().nextDue() : 0;
            const std::optional<Frame> f = playback.tick();
            ASSERT_TRUE(f.has_value());
            shown << f->image.pixel(0, 0);
        }
        EXPECT_FALSE(playback.playing());
        EXPECT_TRUE(playback.failed());
        EXPECT_EQ(playback.msUntilNext(), -1);
    }
    qInstallMessageHandler(g_previousHandler);
    EXPECT_EQ(shown, (QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 0, 255)}));
    EXPECT_EQ(g_animationLogLines, 1);
}

}  // namespace
