// The readers of animated frames, one per format: GIF and WebP through Qt's readers
// (which apply GIF's disposal and WebP's blending themselves), APNG through FFmpeg's
// apng demuxer and decoder (which apply APNG's dispose and blend operations), AVIF
// sequences through libavif (whose frames are whole pictures).
#include "library/animation.h"

#include "library/picture.h"
#include "library/pictureinternal.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cmath>

extern "C" {
#include <avif/avif.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace glimora::anim {

namespace {

// The size guard of every picture for one frame, and a bound on the pixels of a pass.
bool animationAllowed(QSize canvas, qint64 frames, const QString& path, QString* error) {
    // pixelsAllowed is the guard every picture gets, applied here to one frame's canvas.
    if (!pixelsAllowed(canvas, path, error)) return false;
    // frames is qint64, so the product stays 64-bit. Example: 100 frames of 1920 x 1080 give
    // 207,360,000 pixels, far below kMaxAnimationPixels.
    if (frames * canvas.width() * canvas.height() > kMaxAnimationPixels) {
        setError(error, QStringLiteral("animation too large (%1 frames of %2 x %3 pixels): %4")
                            .arg(frames)
                            .arg(canvas.width())
                            .arg(canvas.height())
                            .arg(path));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// GIF and WebP: Qt's readers give each frame composed on the whole canvas.

class QtFrames : public FrameSource {
public:
    // The file is only named here; open() opens it and keeps it open for the reader's whole life.
    explicit QtFrames(const QString& path) : file_(path) {}

    // Colour and the GIF screen size are read through the file before the reader exists, since
    // restart seeks back to the start anyway. The canvas, frame count and play count are taken
    // from the reader only after a successful restart.
    bool open(const QByteArray& fmt, QString* error) {
        format_ = fmt;
        if (!file_.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("cannot open %1").arg(file_.fileName()));
            return false;
        }
        if (fmt == "webp") colour = colour::readWebpColour(file_);
        // GIF frames are composed on the logical screen, which Qt's reader does not report
        // (its size is the first frame's).
        if (fmt == "gif") {
            // The GIF header's logical screen width and height are the little-endian 16-bit values
            // at bytes 6–7 and 8–9; fewer than 10 bytes refuses the file.
            const QByteArray head = file_.peek(10);
            if (head.size() < 10) {
                setError(error, QStringLiteral("cannot read %1").arg(file_.fileName()));
                return false;
            }
            const auto* h = reinterpret_cast<const uchar*>(head.constData());
            screen_ = QSize(qFromLittleEndian<quint16>(h + 6), qFromLittleEndian<quint16>(h + 8));
        }
        if (!restart(error)) return false;
        // For WebP the reader's size is the canvas.
        canvas = fmt == "gif" ? screen_ : reader_->size();
        frames = reader_->imageCount();
        // Qt counts the repetitions after the first pass, -1 for ever.
        const int loops = reader_->loopCount();
        // Example: loopCount 0 gives 1 play, 2 gives 3, and -1 gives 0 (for ever).
        plays = loops < 0 ? 0 : loops + 1;
        indexed = fmt == "gif";
        format = fmt == "gif" ? "gif" : "webp";
        return true;
    }

    // The pass ends, with the error left empty, after the count the reader reported at open; a
    // failed read before that sets the error.
    std::optional<RawFrame> next(QString* error) override {
        if (index_ >= frames) return std::nullopt;
        QImage image;
        if (!reader_->read(&image) || image.isNull()) {
            setError(error, QStringLiteral("frame %1 of %2: %3").arg(index_).arg(file_.fileName(), reader_->errorString()));
            return std::nullopt;
        }
        ++index_;
        // The delay Qt reports after a read is that of the frame just read.
        return RawFrame{std::move(image), reader_->nextImageDelay()};
    }

    bool rewind(QString* error) override { return restart(error); }

private:
    // A pass restarts with a fresh QImageReader on the rewound file. The old reader is dropped
    // before the seek because it reads from the same QFile.
    bool restart(QString* error) {
        reader_.reset();
        if (!file_.seek(0)) {
            setError(error, QStringLiteral("cannot read %1").arg(file_.fileName()));
            return false;
        }
        reader_ = std::make_unique<QImageReader>(&file_, format_);
        // Orientation is left to the pipeline's plan, so the reader must not turn frames itself.
        reader_->setAutoTransform(false);
        index_ = 0;
        if (!reader_->canRead()) {
            setError(error, QStringLiteral("cannot read %1: %2").arg(file_.fileName(), reader_->errorString()));
            return false;
        }
        return true;
    }

    QFile file_;
    QSize screen_;
    QByteArray format_;
    std::unique_ptr<QImageReader> reader_;
    int index_ = 0;
};

// ---------------------------------------------------------------------------------------
// APNG: the frame count and play count come from the acTL chunk (FFmpeg keeps the play
// count to itself), the frames from FFmpeg.

struct ApngHeader {
    // Width and height from IHDR, each clamped to INT_MAX.
    QSize size;
    bool animated = false;
    quint32 frames = 0;
    // As stored in acTL: 0 means for ever, matching FrameSource::plays.
    quint32 plays = 0;
};

// Walks the chunks before the first IDAT: acTL must come before it.
ApngHeader readApngHeader(QFile& file) {
    // Every early exit returns what was found so far. A file without acTL keeps animated false,
    // which openFrameSource treats as a still picture.
    ApngHeader h;
    // Skips the 8-byte PNG signature.
    if (!file.seek(8)) return h;
    // At most 1000 chunks are walked, bounding the time spent on a file made of many small chunks.
    for (int chunks = 0; chunks < 1000; ++chunks) {
        uchar head[8];
        if (file.read(reinterpret_cast<char*>(head), 8) != 8) return h;
        const quint32 length = qFromBigEndian<quint32>(head);
        const QByteArray type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT" || type == "IEND") return h;
        if (type == "IHDR" && length == 13) {
            uchar body[8];
            // peek leaves the position at the start of the body, so the skip below still steps
            // over the whole chunk.
            if (file.peek(reinterpret_cast<char*>(body), 8) != 8) return h;
            h.size = QSize(int(qMin<quint32>(qFromBigEndian<quint32>(body), INT_MAX)),
                           int(qMin<quint32>(qFromBigEndian<quint32>(body + 4), INT_MAX)));
        }
        if (type == "acTL" && length == 8) {
            uchar body[8];
            if (file.read(reinterpret_cast<char*>(body), 8) != 8) return h;
            h.animated = true;
            h.frames = qFromBigEndian<quint32>(body);
            h.plays = qFromBigEndian<quint32>(body + 4);
            return h;
        }
        // Skips the body and the 4-byte CRC. A length above 0x7fffffff, or a failed seek, ends the
        // walk.
        if (length > 0x7fffffff || !file.seek(file.pos() + qint64(length) + 4)) return h;
    }
    return h;
}

// Reads APNG through FFmpeg's apng demuxer and decoder. The frame and play counts come from the
// caller's acTL header and the canvas from the opened decoder. A rewind closes and reopens
// everything.
class ApngFrames : public FrameSource {
public:
    explicit ApngFrames(const QString& path) : path_(path) {}
    ~ApngFrames() override { close(); }

    bool open(const ApngHeader& header, const colour::ColourSource& source, QString* error) {
        // Counts above INT_MAX are clamped so they fit the int fields.
        frames = int(qMin<quint32>(header.frames, INT_MAX));
        plays = int(qMin<quint32>(header.plays, INT_MAX));
        colour = source;
        format = "apng";
        if (!restart(error)) return false;
        // The decoder context's size becomes the canvas; toImage refuses any frame of another
        // size.
        canvas = QSize(codec_->width, codec_->height);
        return true;
    }

    // Packets of other streams are skipped. A packet that yields no frame yet (EAGAIN) leads to
    // reading another one. EOF ends the pass with the error left empty.
    std::optional<RawFrame> next(QString* error) override {
        for (;;) {
            const int read = av_read_frame(fmt_, packet_);
            if (read == AVERROR_EOF) return std::nullopt;
            if (read < 0) return fail(error, read, "reading");
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_);
                continue;
            }
            // Kept before the unref below, which clears the packet.
            const qint64 duration = packet_->duration;
            int sent = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (sent < 0) return fail(error, sent, "decoding");
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == AVERROR(EAGAIN)) continue;
            if (got < 0) return fail(error, got, "decoding");
            QImage image = toImage();
            av_frame_unref(frame_);
            if (image.isNull()) {
                setError(error, QStringLiteral("cannot convert a frame of %1").arg(path_));
                return std::nullopt;
            }
            const AVRational base = fmt_->streams[streamIndex_]->time_base;
            // The packet duration is rescaled from the stream time base to milliseconds and
            // clamped to 0..3,600,000. Example: duration 100 in a 1/1000 base gives 100 ms.
            const int ms = int(qBound<qint64>(0, qint64(av_rescale_q(duration, base, AVRational{1, 1000})), qint64(3600000)));
            return RawFrame{std::move(image), ms};
        }
    }

    bool rewind(QString* error) override { return restart(error); }

private:
    // Returns nothing, so next can return its result directly.
    std::optional<RawFrame> fail(QString* error, int code, const char* what) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        setError(error, QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path_, QString::fromLocal8Bit(text)));
        return std::nullopt;
    }

    // Null for any frame whose size differs from a known canvas; during open the canvas is not yet
    // set and nothing is converted.
    QImage toImage() {
        const int w = frame_->width, h = frame_->height;
        if (QSize(w, h) != canvas && canvas.isValid()) return {};
        QImage image(w, h, QImage::Format_RGBA8888);
        if (image.isNull()) return {};
        // The cached context is reused while the size and pixel format stay the same. Point
        // sampling is enough because the source and destination sizes are equal.
        sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(frame_->format), w, h, AV_PIX_FMT_RGBA, SWS_POINT,
                                    nullptr, nullptr, nullptr);
        if (!sws_) return {};
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        // sws_scale returns the rows it wrote; anything short of the full height counts as a
        // failure.
        if (sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dstStride) != h) return {};
        return image;
    }

    // Each FFmpeg free call takes the pointer's address and sets it to null, so close can run
    // again from restart and the destructor.
    void close() {
        if (sws_) sws_freeContext(sws_);
        sws_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&fmt_);
    }

    bool restart(QString* error) {
        close();
        // A missing apng demuxer in the linked FFmpeg refuses the file.
        const AVInputFormat* apng = av_find_input_format("apng");
        if (!apng) {
            setError(error, QStringLiteral("FFmpeg has no APNG reader"));
            return false;
        }
        AVDictionary* options = nullptr;
        // Every delay as stored: no frame rate cap, and a delay of 0 as 1 ms (shown as the
        // browsers do); one pass, the passes are counted here.
        av_dict_set(&options, "max_fps", "0", 0);
        av_dict_set(&options, "default_fps", "1000", 0);
        av_dict_set(&options, "ignore_loop", "1", 0);
        int r = avformat_open_input(&fmt_, path_.toUtf8().constData(), apng, &options);
        // Frees any options the demuxer did not consume.
        av_dict_free(&options);
        if (r < 0) {
            fail(error, r, "opening");
            return false;
        }
        // The best video stream is the one decoded; packets of any other stream are skipped in
        // next.
        streamIndex_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (streamIndex_ < 0) {
            setError(error, QStringLiteral("no frames in %1").arg(path_));
            return false;
        }
        const AVCodecParameters* par = fmt_->streams[streamIndex_]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (!codec_ || avcodec_parameters_to_context(codec_, par) < 0) {
            setError(error, QStringLiteral("no APNG decoder for %1").arg(path_));
            return false;
        }
        // One decoding thread, since each stream's frames already decode on a worker lane.
        codec_->thread_count = 1;
        r = avcodec_open2(codec_, decoder, nullptr);
        if (r < 0) {
            fail(error, r, "opening the decoder of");
            return false;
        }
        // Allocated anew on each restart, after close freed the previous ones.
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) {
            setError(error, QStringLiteral("out of memory opening %1").arg(path_));
            return false;
        }
        return true;
    }

    QString path_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    int streamIndex_ = -1;
};

// ---------------------------------------------------------------------------------------
// AVIF sequences through libavif.

class AvifFrames : public FrameSource {
public:
    explicit AvifFrames(const QString& path) : path_(path) {}
    ~AvifFrames() override {
        if (decoder_) avifDecoderDestroy(decoder_);
    }

    // False with error empty for a still AVIF.
    bool open(QString* error) {
        // Runs only once per object, from openFrameSource.
        decoder_ = avifDecoderCreate();
        if (!decoder_) {
            setError(error, QStringLiteral("out of memory opening %1").arg(path_));
            return false;
        }
        // One decoding thread, since each stream's frames already decode on a worker lane.
        decoder_->maxThreads = 1;
        // The Exif and XMP blocks are skipped; orientation comes from the plan.
        decoder_->ignoreExif = AVIF_TRUE;
        decoder_->ignoreXMP = AVIF_TRUE;
        avifResult r = avifDecoderSetIOFile(decoder_, QFile::encodeName(path_).constData());
        if (r == AVIF_RESULT_OK) r = avifDecoderParse(decoder_);
        if (r != AVIF_RESULT_OK) {
            setError(error, QStringLiteral("cannot read %1: %2").arg(path_, QString::fromUtf8(avifResultToString(r))));
            return false;
        }
        // One image or none is a still picture: false with the error empty.
        if (decoder_->imageCount <= 1) return false;
        frames = decoder_->imageCount;
        // Width and height are clamped to INT_MAX so they fit QSize.
        canvas = QSize(int(qMin<uint32_t>(decoder_->image->width, INT_MAX)),
                       int(qMin<uint32_t>(decoder_->image->height, INT_MAX)));
        // libavif 0.11 does not read the edit list's repetitions: sequences loop for ever.
        plays = 0;
        format = "avif";
        const avifImage* im = decoder_->image;
        // An embedded ICC profile of acceptable size wins. Otherwise the CICP values are used only
        // when both primaries and transfer are given.
        if (im->icc.size > 0 && im->icc.size <= size_t(colour::kMaxProfileBytes)) {
            colour = colour::ColourSource::fromIcc(
                QByteArray(reinterpret_cast<const char*>(im->icc.data), qsizetype(im->icc.size)));
        } else if (im->colorPrimaries != AVIF_COLOR_PRIMARIES_UNSPECIFIED &&
                   im->transferCharacteristics != AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED) {
            colour::Cicp cicp;
            cicp.primaries = im->colorPrimaries;
            cicp.transfer = im->transferCharacteristics;
            cicp.matrix = im->matrixCoefficients;
            cicp.fullRange = im->yuvRange == AVIF_RANGE_FULL;
            // For primaries 1 with transfer 13 the colour source keeps its default.
            if (!(cicp.primaries == 1 && cicp.transfer == 13)) colour = colour::ColourSource::fromCicp(cicp);
        }
        return true;
    }

    // NO_IMAGES_REMAINING ends the pass with the error left empty.
    std::optional<RawFrame> next(QString* error) override {
        const avifResult r = avifDecoderNextImage(decoder_);
        if (r == AVIF_RESULT_NO_IMAGES_REMAINING) return std::nullopt;
        if (r != AVIF_RESULT_OK) {
            setError(error, QStringLiteral("frame %1 of %2: %3")
                                .arg(decoder_->imageIndex)
                                .arg(path_, QString::fromUtf8(avifResultToString(r))));
            return std::nullopt;
        }
        const avifImage* im = decoder_->image;
        // Every frame must match the canvas taken from the first image at open.
        if (QSize(int(im->width), int(im->height)) != canvas) {
            setError(error, QStringLiteral("a frame of %1 differs in size").arg(path_));
            return std::nullopt;
        }
        const bool alpha = im->alphaPlane != nullptr;
        // An alpha plane picks RGBA, otherwise RGBX. Both are 4 bytes a pixel, matching the RGBA
        // layout at depth 8 set below.
        QImage image(canvas, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        if (image.isNull()) {
            setError(error, QStringLiteral("out of memory decoding %1").arg(path_));
            return std::nullopt;
        }
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, im);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        rgb.depth = 8;
        // libavif writes straight into the QImage's rows, using its own stride.
        rgb.pixels = image.bits();
        rgb.rowBytes = uint32_t(image.bytesPerLine());
        const avifResult c = avifImageYUVToRGB(im, &rgb);
        if (c != AVIF_RESULT_OK) {
            setError(error, QStringLiteral("frame of %1: %2").arg(path_, QString::fromUtf8(avifResultToString(c))));
            return std::nullopt;
        }
        // The duration is in seconds and clamped to an hour. Example: 0.04 s gives 40 ms.
        const int ms = int(std::lround(qBound(0.0, decoder_->imageTiming.duration, 3600.0) * 1000));
        return RawFrame{std::move(image), ms};
    }

    // avifDecoderReset returns the decoder to its first image, so next starts a new pass.
    bool rewind(QString* error) override {
        const avifResult r = avifDecoderReset(decoder_);
        if (r != AVIF_RESULT_OK) {
            setError(error, QStringLiteral("cannot read %1 again: %2").arg(path_, QString::fromUtf8(avifResultToString(r))));
            return false;
        }
        return true;
    }

private:
    QString path_;
    avifDecoder* decoder_ = nullptr;
};

enum class Kind { None, Gif, Webp, Apng, Avif };

// Decides from the first bytes only, by signature. Whether the file really animates, and how many
// frames it has, is left to each reader.
Kind kindOf(const QByteArray& head) {
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return Kind::Gif;
    // WebP: the extended header's animation flag.
    if (head.size() >= 21 && head.startsWith("RIFF") && head.mid(8, 8) == "WEBPVP8X" && (uchar(head[20]) & 0x02))
        return Kind::Webp;
    // Every PNG is a candidate; readApngHeader decides whether it is animated.
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return Kind::Apng;
    // An AVIF image sequence names the brand "avis" in its file type box.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        // The ftyp box size is the big-endian 32-bit value at the start of the file.
        const quint32 boxSize = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(head.constData()));
        // Reads the brands within the box, or up to the bytes peeked. Four-byte steps from the
        // major brand cover the minor version and every compatible brand. Example: a box size of
        // 28 leaves 20 bytes, or five fields.
        const QByteArray ftyp = head.mid(8, qMin<qint64>(boxSize, head.size()) - 8);
        for (qsizetype i = 0; i + 4 <= ftyp.size(); i += 4)
            if (ftyp.mid(i, 4) == "avis") return Kind::Avif;
    }
    return Kind::None;
}

}  // namespace

// The probe file is used only to sniff the format and, for APNG, to read the header and PNG
// colour; each reader opens the file itself.
std::unique_ptr<FrameSource> openFrameSource(const QString& path, QString* error) {
    requirePictureLibrary("openFrameSource");
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1").arg(path));
        return nullptr;
    }
    // peek does not move the position, so the APNG header walk still seeks from the start.
    const Kind kind = kindOf(probe.peek(64));
    std::unique_ptr<FrameSource> source;
    switch (kind) {
    case Kind::None:
        return nullptr;
    case Kind::Gif:
    case Kind::Webp: {
        probe.close();
        auto qt = std::make_unique<QtFrames>(path);
        if (!qt->open(kind == Kind::Gif ? "gif" : "webp", error)) return nullptr;
        source = std::move(qt);
        break;
    }
    case Kind::Apng: {
        const ApngHeader header = readApngHeader(probe);
        // A plain PNG, or an APNG of one frame or none, is a still picture: nothing, with the
        // error left empty.
        if (!header.animated || header.frames <= 1) return nullptr;
        // Refused before FFmpeg sees it.
        if (!animationAllowed(header.size, header.frames, path, error)) return nullptr;
        // The PNG colour reader needs the file at its start again after the header walk.
        if (!probe.seek(0)) return nullptr;
        const colour::ColourSource colour = colour::readPngColour(probe);
        probe.close();
        auto apng = std::make_unique<ApngFrames>(path);
        if (!apng->open(header, colour, error)) return nullptr;
        source = std::move(apng);
        break;
    }
    case Kind::Avif: {
        probe.close();
        auto avif = std::make_unique<AvifFrames>(path);
        if (!avif->open(error)) return nullptr;
        source = std::move(avif);
        break;
    }
    }
    // A GIF or WebP with one frame ends here as a still picture. The size guard then runs with the
    // counts and canvas the reader reported, which for APNG means the decoder's canvas.
    if (source->frames <= 1) return nullptr;
    if (!animationAllowed(source->canvas, source->frames, path, error)) return nullptr;
    return source;
}

}  // namespace glimora::anim
