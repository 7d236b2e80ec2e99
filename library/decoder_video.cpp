// Videos through FFmpeg (libavformat, libavcodec, libswscale): the header gives the
// displayed size, turned upright by the stream's rotation (the display matrix phones
// write for portrait videos, or an older "rotate" tag); the pixels are the first key
// frame, converted and scaled in one pass by libswscale. Reading goes through the
// probe's open file, never by the name again, and stops at a deadline (FFmpeg's
// interrupt callback and the packet loop both watch it), so a damaged or cut video gives
// a broken tile rather than a hang.
#include "library/decoder.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/imagelist.h"
#include "library/pictureinternal.h"
#include "library/video.h"

#include <QBuffer>

#include <atomic>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace glimora {

namespace {

std::atomic<int> g_timeLimitMs{kVideoTimeLimitMs};

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg's own log would print every damaged packet on stderr; failures are reported
// through the tile's error instead.
void quietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Reads the open file for libavformat; the deadline is checked by the interrupt
// callback between reads.
struct Input {
    QIODevice* device = nullptr;
    qint64 deadline = 0;  // sys::monotonicMs()

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* in = static_cast<Input*>(opaque);
        const qint64 n = in->device->read(reinterpret_cast<char*>(buf), size);
        if (n < 0) return AVERROR(EIO);
        if (n == 0) return AVERROR_EOF;
        return int(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* in = static_cast<Input*>(opaque);
        const qint64 size = in->device->size();
        if (whence & AVSEEK_SIZE) return size;
        whence &= ~AVSEEK_FORCE;
        qint64 target = offset;
        if (whence == SEEK_CUR) target = in->device->pos() + offset;
        else if (whence == SEEK_END) target = size + offset;
        else if (whence != SEEK_SET) return -1;
        if (target < 0 || !in->device->seek(target)) return -1;
        return target;
    }
    static int interrupted(void* opaque) {
        return sys::monotonicMs() > static_cast<Input*>(opaque)->deadline ? 1 : 0;
    }
    bool expired() const { return sys::monotonicMs() > deadline; }
};

// A container opened on a device, with the best video stream found.
class Container {
public:
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() {
        avcodec_free_context(&codec_);
        if (format_) avformat_close_input(&format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    bool open(QIODevice& device, const QString& path, QString* error) {
        quietFfmpeg();
        input_.device = &device;
        input_.deadline = sys::monotonicMs() + videoTimeLimitMs();
        constexpr int kBuffer = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (!buffer) return fail(error, path, "out of memory");
        io_ = avio_alloc_context(buffer, kBuffer, 0, &input_, &Input::read, nullptr, &Input::seek);
        if (!io_) {
            av_free(buffer);
            return fail(error, path, "out of memory");
        }
        format_ = avformat_alloc_context();
        if (!format_) return fail(error, path, "out of memory");
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->interrupt_callback = {&Input::interrupted, &input_};
        // Enough to know the streams of any usual container; bounded all the same.
        format_->probesize = 5 << 20;
        format_->max_analyze_duration = 5 * AV_TIME_BASE;
        const QByteArray name = QFile::encodeName(path);
        if (int rc = avformat_open_input(&format_, name.constData(), nullptr, nullptr); rc < 0) {
            format_ = nullptr;  // freed by the failed call
            return fail(error, path, avError(rc));
        }
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // MP4 and Matroska name the codec and size in their header; others (AVI, raw
        // streams) are found by reading a little.
        if (stream_ < 0 || format_->streams[stream_]->codecpar->width <= 0) {
            if (int rc = avformat_find_stream_info(format_, nullptr); rc < 0) return fail(error, path, avError(rc));
            stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        }
        if (stream_ < 0) return fail(error, path, "no video stream");
        return true;
    }

    AVStream* stream() const { return format_->streams[stream_]; }
    AVCodecParameters* parameters() const { return stream()->codecpar; }

    // The size as shown: the stored size with non-square samples made square.
    QSize displayedSize() const {
        const AVCodecParameters* p = parameters();
        QSize s(p->width, p->height);
        AVRational sar = p->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = stream()->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
            const double w = double(s.width()) * sar.num / sar.den;
            if (w >= 1 && w <= 1e6) s.setWidth(int(std::lround(w)));
        }
        return s;
    }

    // The EXIF orientation that turns the stored frames upright: 6 for a quarter turn
    // clockwise, 3 for a half, 8 for a quarter counter-clockwise.
    int orientation() const {
        double clockwise = 0;
        const uint8_t* matrix = av_stream_get_side_data(stream(), AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        if (matrix) {
            clockwise = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        } else if (const AVDictionaryEntry* tag = av_dict_get(stream()->metadata, "rotate", nullptr, 0)) {
            clockwise = QByteArray(tag->value).toDouble();
        }
        if (!std::isfinite(clockwise)) return 1;
        int quarter = int(std::lround(clockwise / 90.0)) % 4;
        if (quarter < 0) quarter += 4;
        static constexpr int kOrientation[] = {1, 6, 3, 8};
        return kOrientation[quarter];
    }

    // Whether a decoder for the stream's codec exists here.
    const AVCodec* decoder() const { return avcodec_find_decoder(parameters()->codec_id); }

    // The first frame that decodes from a key frame, within the deadline and the packet
    // limit. Nothing, with a message, otherwise.
    AVFrame* firstFrame(const QString& path, QString* error) {
        const AVCodec* codec = decoder();
        if (!codec) return failFrame(error, path, "no decoder for this video's codec");
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_) return failFrame(error, path, "out of memory");
        if (avcodec_parameters_to_context(codec_, parameters()) < 0) return failFrame(error, path, "bad codec parameters");
        // One frame from one thread: the tiles are made by several workers already.
        codec_->thread_count = 1;
        if (int rc = avcodec_open2(codec_, codec, nullptr); rc < 0) return failFrame(error, path, avError(rc));
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        if (!packet || !frame) {
            av_packet_free(&packet);
            av_frame_free(&frame);
            return failFrame(error, path, "out of memory");
        }
        QString why = QStringLiteral("no frame decodes");
        bool sent = false;
        for (int packets = 0; packets < kVideoPacketLimit; ++packets) {
            if (input_.expired()) {
                why = QStringLiteral("took too long");
                break;
            }
            const int rc = av_read_frame(format_, packet);
            if (rc < 0) {
                if (rc != AVERROR_EOF) why = avError(rc);
                break;
            }
            const bool ours = packet->stream_index == stream_;
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            // Frames before the first key frame cannot be decoded whole: skipped.
            if (ours && (key || sent) && avcodec_send_packet(codec_, packet) >= 0) {
                sent = true;
                // The key frame alone is all the tile needs: draining gives it at once,
                // without waiting for the frames that reorder behind it.
                avcodec_send_packet(codec_, nullptr);
                if (avcodec_receive_frame(codec_, frame) >= 0) {
                    av_packet_free(&packet);
                    return frame;
                }
                avcodec_flush_buffers(codec_);
                sent = false;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        return failFrame(error, path, why);
    }

private:
    bool fail(QString* error, const QString& path, const QString& why) {
        setError(error, QStringLiteral("not a readable video: %1 (%2)")
                            .arg(path, input_.expired() ? QStringLiteral("took too long") : why));
        return false;
    }
    AVFrame* failFrame(QString* error, const QString& path, const QString& why) {
        setError(error, QStringLiteral("cannot decode %1: %2").arg(path, why));
        return nullptr;
    }

    Input input_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    int stream_ = -1;
};

class OpenVideo : public OpenPicture {
public:
    OpenVideo(std::unique_ptr<Container> container, const QString& path)
        : container_(std::move(container)), path_(path) {}

    // The first key frame, converted to 8-bit RGB and scaled by libswscale straight to
    // `atLeast` (stored orientation) when that is smaller: the tile's only pass over the
    // full-size frame.
    std::optional<QImage> decode(QSize atLeast, QString* error) override {
        AVFrame* frame = container_->firstFrame(path_, error);
        if (!frame) return std::nullopt;
        std::optional<QImage> out = convert(frame, atLeast, error);
        av_frame_free(&frame);
        return out;
    }

private:
    std::optional<QImage> convert(const AVFrame* frame, QSize atLeast, QString* error) {
        if (!pixelsAllowed(QSize(frame->width, frame->height), path_, error)) return std::nullopt;
        QSize target = uprightSize(info.size, info.orientation);  // the displayed size, stored way
        if (atLeast.isValid() && !atLeast.isEmpty() && atLeast.width() <= target.width() &&
            atLeast.height() <= target.height())
            target = atLeast;
        QImage image(target, QImage::Format_RGB888);
        if (image.isNull()) {
            setError(error, QStringLiteral("out of memory decoding %1").arg(path_));
            return std::nullopt;
        }
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(),
                                         target.height(), AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) {
            setError(error, QStringLiteral("cannot convert the frame of %1").arg(path_));
            return std::nullopt;
        }
        // The matrix the video was made with: BT.709 for HD when it does not say.
        int space = frame->colorspace;
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB || space > AVCOL_SPC_BT2020_CL)
            space = frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(sws, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(sws);
        if (rows <= 0) {
            setError(error, QStringLiteral("cannot convert the frame of %1").arg(path_));
            return std::nullopt;
        }
        return image;
    }

    std::unique_ptr<Container> container_;
    QString path_;
};

bool looksLikeVideo(PictureProbe& probe) {
    return hasVideoSuffix(probe.path());
}

std::unique_ptr<OpenPicture> openVideo(PictureProbe& probe, OpenFor, QString* error) {
    auto container = std::make_unique<Container>();
    if (!container->open(probe.file(), probe.path(), error)) return nullptr;
    const QSize stored = container->displayedSize();
    if (!pixelsAllowed(stored, probe.path(), error)) return nullptr;
    const int orientation = container->orientation();
    auto open = std::make_unique<OpenVideo>(std::move(container), probe.path());
    PictureInfo& info = open->info;
    info.orientation = orientation;
    info.size = uprightSize(stored, info.orientation);
    info.format = "video";
    info.depth = 24;
    info.hasAlpha = false;
    info.indexed = false;
    return open;
}

}  // namespace

void setVideoTimeLimitMs(int ms) {
    g_timeLimitMs.store(ms > 0 ? ms : kVideoTimeLimitMs);
}

int videoTimeLimitMs() {
    return g_timeLimitMs.load();
}

bool canDecodeVideo(const QString& path, QString* error) {
    PictureProbe probe(path);
    if (!probe.open(error)) return false;
    Container container;
    if (!container.open(probe.file(), path, error)) return false;
    if (!container.decoder()) {
        setError(error, QStringLiteral("no decoder for the video of %1").arg(path));
        return false;
    }
    return true;
}

int videoOrientation(const QByteArray& video) {
    QByteArray copy = video;  // QBuffer reads through a non-const array; shared, not copied
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) return 1;
    Container container;
    return container.open(buffer, QStringLiteral("(motion photo)"), nullptr) ? container.orientation() : 1;
}

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kVideoDecoder{"video", looksLikeVideo, openVideo};

}  // namespace glimora
