/*
 * Finds out how a picture's colours are described and converts its pixels to the screen's colour
 * space. The header readers (JPEG segments, PNG chunks, WebP RIFF chunks, HEIF boxes through
 * libheif, and a libvips image's metadata) each turn a file's tag into a ColourSource; readColour
 * picks the right reader from the first bytes without consuming them. convertToTarget and
 * convertCmyk then ask transformFor for an lcms2 transform from that source to a ColourTarget.
 * Profile checks and transforms sit in two small LRU caches behind one mutex, so any thread can
 * convert. Unusable profiles are logged once per picture and the picture is treated as untagged
 * sRGB instead of failing.
 */
#include "library/colour.h"

#include "base/log.h"
#include "library/picture.h"

#include <QCryptographicHash>
#include <QHash>
#include <QIODevice>

#include <libheif/heif.h>
#include <lcms2.h>
// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glimora::colour {

// ---------------------------------------------------------------------------------------
// Descriptions

ColourSource ColourSource::fromIcc(const QByteArray& profile) {
    ColourSource s;
    // An empty profile yields a default-constructed source rather than an Icc one, so callers can
    // pass whatever bytes they collected.
    if (profile.isEmpty()) return s;
    s.kind_ = Kind::Icc;
    s.icc_ = profile;
    return s;
}

ColourSource ColourSource::fromCicp(const Cicp& cicp) {
    ColourSource s;
    s.kind_ = Kind::Cicp;
    s.cicp_ = cicp;
    return s;
}

ColourSource ColourSource::cmykDefault() {
    ColourSource s;
    s.kind_ = Kind::CmykDefault;
    return s;
}

// Gives one-line text for log messages; the CICP form lists primaries, transfer, matrix and range
// in that order.
QString ColourSource::describe() const {
    switch (kind_) {
    case Kind::Srgb: return QStringLiteral("sRGB");
    case Kind::Icc: return QStringLiteral("ICC (%1 bytes)").arg(icc_.size());
    case Kind::Cicp:
        return QStringLiteral("CICP %1/%2/%3/%4")
            .arg(cicp_.primaries)
            .arg(cicp_.transfer)
            .arg(cicp_.matrix)
            .arg(cicp_.fullRange ? QStringLiteral("full") : QStringLiteral("limited"));
    case Kind::CmykDefault: return QStringLiteral("CMYK without a profile");
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Reading headers

namespace {

quint32 be32(const uchar* p) {
    // Reads big-endian; for example, bytes 00 00 01 00 give 256.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
quint32 le32(const uchar* p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
const uchar* u8(const QByteArray& b) {
    return reinterpret_cast<const uchar*>(b.constData());
}

// Exactly n bytes, or nothing when the file ends first.
std::optional<QByteArray> readExactly(QIODevice& dev, qint64 n) {
    if (n < 0) return std::nullopt;
    if (n == 0) return QByteArray();
    // On a random-access device the size is checked before reading, so an absurd n fails without
    // read trying to fill a huge buffer; a sequential device relies on read returning short. n ==
    // 0 yields an empty array, which is a success, not nullopt.
    if (!dev.isSequential() && dev.pos() + n > dev.size()) return std::nullopt;
    QByteArray b = dev.read(n);
    if (b.size() != n) return std::nullopt;
    return b;
}

// Skips n bytes; false when the file ends first.
bool skipBytes(QIODevice& dev, qint64 n) {
    if (n < 0) return false;
    if (!dev.isSequential()) {
        // Checking against the size first makes a skip past the end report failure instead of
        // leaving the position beyond the data.
        if (dev.pos() + n > dev.size()) return false;
        return dev.seek(dev.pos() + n);
    }
    return dev.skip(n) == n;
}

QString deviceName(QIODevice& dev) {
    const QString name = dev.objectName();
    // Gives the name used in log lines; an unnamed device is logged as "picture".
    return name.isEmpty() ? QStringLiteral("picture") : name;
}

// zlib data (PNG's iCCP) inflated, refusing more than kMaxProfileBytes.
std::optional<QByteArray> inflateBounded(const QByteArray& in) {
    // Inflates in 64 KiB slices. The running total is checked before each append, so output beyond
    // kMaxProfileBytes is never stored. Any zlib result other than Z_OK or Z_STREAM_END ends the
    // loop, and every ending without Z_STREAM_END gives nullopt.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    std::array<char, 65536> buf;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = uInt(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const qsizetype got = qsizetype(buf.size() - zs.avail_out);
        if (out.size() + got > kMaxProfileBytes) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buf.data(), got);
        // Input is used up and no output came, yet the stream did not end: without this break the
        // loop would spin forever on truncated data.
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) break;  // cut short
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

JpegColour readJpegColour(QIODevice& dev) {
    JpegColour out;
    const QString name = deviceName(dev);
    auto soi = readExactly(dev, 2);
    if (!soi || u8(*soi)[0] != 0xFF || u8(*soi)[1] != 0xD8) {
        qCWarning(lcGlimora) << "colour: not a JPEG:" << name;
        return out;
    }
    // ICC_PROFILE segments by sequence number (1-based), and the count they announce.
    std::map<int, QByteArray> parts;
    // Stays 0 until the first ICC_PROFILE segment fixes how many parts every later one must
    // announce.
    int partCount = 0;
    qint64 iccBytes = 0;
    bool broken = false;
    QString why;
    for (;;) {
        // A marker: 0xFF, any number of fill bytes 0xFF, then its code.
        auto b = readExactly(dev, 1);
        if (!b || uchar(b->at(0)) != 0xFF) {
            broken = true;
            why = QStringLiteral("a segment does not start with a marker");
            break;
        }
        uchar code = 0xFF;
        // Fill bytes are swallowed until a non-0xFF code appears or the file runs out.
        while (code == 0xFF) {
            auto c = readExactly(dev, 1);
            if (!c) break;
            code = uchar(c->at(0));
        }
        if (code == 0xFF) {
            broken = true;
            why = QStringLiteral("the file ends inside a marker");
            break;
        }
        if (code == 0xDA || code == 0xD9) break;  // the picture data (or the end): done
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        auto len = readExactly(dev, 2);
        if (!len) {
            broken = true;
            why = QStringLiteral("the file ends inside a segment");
            break;
        }
        // The two-byte big-endian length counts itself; for example, 00 10 gives 16, so the body
        // that follows is 14 bytes.
        const int length = (int(u8(*len)[0]) << 8) | u8(*len)[1];
        if (length < 2) {
            broken = true;
            why = QStringLiteral("a segment length below 2");
            break;
        }
        const qint64 body = length - 2;
        // Only these three segment kinds are read into memory; every other segment is skipped by
        // seeking, whatever its size.
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (code == 0xE2 || code == 0xEE || sof) {
            auto seg = readExactly(dev, body);
            if (!seg) {
                broken = true;
                why = QStringLiteral("a segment runs past the end of the file");
                break;
            }
            const uchar* p = u8(*seg);
            // A body of at least 14 bytes holds the 12-byte tag with its NUL, a sequence byte and
            // a count byte. With three parts announced, sequences 1, 2 and 3 must each appear once
            // with count 3; a zero, a repeat or a different count marks the file broken.
            if (code == 0xE2 && body >= 14 && std::memcmp(p, "ICC_PROFILE\0", 12) == 0) {
                const int seq = p[12];
                const int count = p[13];
                if (seq < 1 || count < 1 || seq > count || (partCount && count != partCount) ||
                    parts.count(seq)) {
                    broken = true;
                    why = QStringLiteral("ICC_PROFILE segments out of sequence");
                    break;
                }
                partCount = count;
                // Bytes are summed across all parts before this one is kept, so the cap applies to
                // the joined profile, not to each segment.
                iccBytes += body - 14;
                if (iccBytes > kMaxProfileBytes) {
                    broken = true;
                    why = QStringLiteral("an ICC profile over %1 bytes").arg(kMaxProfileBytes);
                    break;
                }
                parts[seq] = seg->mid(14);
            } else if (code == 0xEE && body >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
                out.adobe = true;
                // body >= 12 guarantees that byte 11 exists.
                out.adobeTransform = p[11];
            } else if (sof && body >= 6) {
                // Byte 5 of a frame header is its component count, after the precision byte and
                // the two-byte height and width.
                out.components = p[5];
            }
        } else if (!skipBytes(dev, body)) {
            broken = true;
            why = QStringLiteral("a segment runs past the end of the file");
            break;
        }
    }
    // A broken walk or an incomplete set of parts drops the ICC data only; components and the
    // Adobe fields already read are kept. Two parts out of three announced, for example, leave the
    // picture untagged.
    if (broken) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged:" << why;
        parts.clear();
    } else if (!parts.empty() && int(parts.size()) != partCount) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged:" << parts.size() << "of"
                                       << partCount << "ICC_PROFILE segments";
        parts.clear();
    }
    QByteArray icc;
    // std::map iterates in sequence order, so the parts join correctly even when the file stores
    // them out of order.
    for (const auto& [seq, part] : parts) icc += part;
    out.source = ColourSource::fromIcc(icc);
    // Four components with no usable profile mean CMYK pixels, which get the default CMYK profile.
    if (icc.isEmpty() && out.components == 4) out.source = ColourSource::cmykDefault();
    return out;
}

ColourSource readPngColour(QIODevice& dev) {
    const QString name = deviceName(dev);
    auto sig = readExactly(dev, 8);
    if (!sig || *sig != QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        qCWarning(lcGlimora) << "colour: not a PNG:" << name;
        return {};
    }
    std::optional<Cicp> cicp;
    QByteArray icc;
    bool srgbChunk = false;
    auto fail = [&](const QString& why) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged:" << why;
        return ColourSource();
    };
    for (;;) {
        auto head = readExactly(dev, 8);
        if (!head) return fail(QStringLiteral("the chunks end before the picture data"));
        // Each chunk header is a 4-byte big-endian length and a 4-byte type; the data and a 4-byte
        // CRC follow.
        const quint32 length = be32(u8(*head));
        const QByteArray type = head->mid(4, 4);
        if (length > 0x7FFFFFFFu) return fail(QStringLiteral("a chunk length over 2^31"));
        // Tags are read only up to the first image data; any chunk after it is never looked at.
        if (type == "IDAT" || type == "IEND" || type == "fdAT") break;
        const bool wanted = type == "iCCP" || type == "sRGB" || type == "cICP";
        if (!wanted) {
            // The + 4 also skips the CRC of the unwanted chunk.
            if (!skipBytes(dev, qint64(length) + 4)) return fail(QStringLiteral("a chunk runs past the end of the file"));
            continue;
        }
        // The size is checked before reading, so an oversized iCCP chunk is never loaded.
        if (type == "iCCP" && length > kMaxProfileBytes)
            return fail(QStringLiteral("an iCCP chunk over %1 bytes").arg(kMaxProfileBytes));
        auto body = readExactly(dev, qint64(length) + 4);
        if (!body) return fail(QStringLiteral("a chunk runs past the end of the file"));
        // The CRC covers the type and the data but not the length. A mismatch drops only that
        // chunk, and the walk goes on.
        const quint32 crc = be32(u8(*body) + length);
        quint32 calc = quint32(crc32(0, reinterpret_cast<const Bytef*>(type.constData()), 4));
        calc = quint32(crc32(calc, u8(*body), uInt(length)));
        if (crc != calc) {
            qCWarning(lcGlimora).noquote() << "colour:" << name << "ignores a damaged" << type << "chunk";
            continue;
        }
        const QByteArray data = body->left(length);
        if (type == "cICP") {
            // A cICP chunk that is not exactly 4 bytes is ignored without a log line.
            if (data.size() == 4) {
                Cicp c;
                c.primaries = u8(data)[0];
                c.transfer = u8(data)[1];
                c.matrix = u8(data)[2];
                c.fullRange = u8(data)[3] != 0;
                cicp = c;
            }
        } else if (type == "sRGB") {
            srgbChunk = true;
        } else {
            // name (1-79 bytes), NUL, compression method 0, zlib stream
            const qsizetype nul = data.indexOf('\0');
            // The name must be 1 to 79 bytes, with the compression byte after its NUL equal to 0.
            // For example, "ICC\0\0" followed by the stream gives nul = 3, so inflation starts at
            // byte 5.
            if (nul < 1 || nul > 79 || nul + 2 > data.size() || data.at(nul + 1) != 0) {
                qCWarning(lcGlimora).noquote() << "colour:" << name << "ignores a malformed iCCP chunk";
                continue;
            }
            auto profile = inflateBounded(data.mid(nul + 2));
            if (!profile) {
                qCWarning(lcGlimora).noquote() << "colour:" << name
                                               << "ignores an iCCP chunk that does not inflate (or exceeds"
                                               << kMaxProfileBytes << "bytes)";
                continue;
            }
            // A later valid iCCP chunk replaces an earlier one.
            icc = *profile;
        }
    }
    // A valid cICP chunk wins over any ICC profile, whichever came first in the file.
    if (cicp) return ColourSource::fromCicp(*cicp);
    if (!icc.isEmpty()) return ColourSource::fromIcc(icc);
    Q_UNUSED(srgbChunk);  // the sRGB chunk and no tag at all mean the same here
    return {};
}

ColourSource readWebpColour(QIODevice& dev) {
    const QString name = deviceName(dev);
    auto head = readExactly(dev, 12);
    if (!head || !head->startsWith("RIFF") || head->mid(8, 4) != "WEBP") {
        qCWarning(lcGlimora) << "colour: not a WebP:" << name;
        return {};
    }
    auto fail = [&](const QString& why) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged:" << why;
        return ColourSource();
    };
    // The RIFF size counts from byte 8, so a declared size of 1000 puts the end of the chunks at
    // byte 1008.
    const qint64 riffEnd = qint64(le32(u8(*head) + 4)) + 8;
    qint64 pos = 12;
    bool iccFlag = false;
    bool first = true;
    while (pos + 8 <= riffEnd) {
        auto ch = readExactly(dev, 8);
        if (!ch) return fail(QStringLiteral("the chunks end before the picture data"));
        const QByteArray type = ch->left(4);
        const qint64 size = le32(u8(*ch) + 4);
        // Chunk data is padded to an even length; a size of 7 occupies 8 bytes.
        const qint64 padded = size + (size & 1);
        if (pos + 8 + padded > riffEnd) return fail(QStringLiteral("a chunk runs past the RIFF size"));
        if (first) {
            first = false;
            // Only an extended file, whose first chunk is VP8X, can carry a profile; any other
            // first chunk means untagged, without a warning.
            if (type != "VP8X") return {};  // the simple formats carry no profile
            auto x = readExactly(dev, padded);
            if (!x || size < 10) return fail(QStringLiteral("a short VP8X chunk"));
            // Bit 0x20 of the first VP8X byte is the flag tested here; without it the walk stops
            // at once.
            iccFlag = (u8(*x)[0] & 0x20) != 0;
            if (!iccFlag) return {};
        } else if (type == "ICCP") {
            if (size > kMaxProfileBytes) return fail(QStringLiteral("an ICCP chunk over %1 bytes").arg(kMaxProfileBytes));
            auto body = readExactly(dev, padded);
            if (!body) return fail(QStringLiteral("a chunk runs past the end of the file"));
            // left(size) drops the pad byte that padded may include.
            return ColourSource::fromIcc(body->left(size));
        } else if (type == "VP8 " || type == "VP8L" || type == "ANIM" || type == "ALPH") {
            break;  // the profile comes before the picture data
        } else if (!skipBytes(dev, padded)) {
            return fail(QStringLiteral("a chunk runs past the end of the file"));
        }
        pos += 8 + padded;
    }
    // This is reached when the walk ends at image data or at the RIFF end without an ICCP chunk.
    if (iccFlag) qCWarning(lcGlimora).noquote() << "colour:" << name << "announces an ICC profile but has none";
    return {};
}

namespace {

// libheif reads through the device, asking only for the boxes it needs.
struct HeifDeviceReader {
    // The user pointer is the QIODevice. read reports 0 only when every byte asked for arrived,
    // and wait answers from the device's size, so a target beyond it is reported as beyond the end
    // of the file.
    static int64_t position(void* user) { return static_cast<QIODevice*>(user)->pos(); }
    static int read(void* data, size_t size, void* user) {
        auto* dev = static_cast<QIODevice*>(user);
        return dev->read(static_cast<char*>(data), qint64(size)) == qint64(size) ? 0 : 1;
    }
    static int seek(int64_t position, void* user) { return static_cast<QIODevice*>(user)->seek(position) ? 0 : 1; }
    static heif_reader_grow_status wait(int64_t target, void* user) {
        return target <= static_cast<QIODevice*>(user)->size() ? heif_reader_grow_status_size_reached
                                                                : heif_reader_grow_status_size_beyond_eof;
    }
};

}  // namespace

ColourSource readHeifColour(QIODevice& dev) {
    const QString name = deviceName(dev);
    // libheif jumps between boxes, so a device that cannot seek is refused up front.
    if (dev.isSequential()) {
        qCWarning(lcGlimora) << "colour: cannot seek in" << name << "to read its HEIF boxes";
        return {};
    }
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = &HeifDeviceReader::position;
    reader.read = &HeifDeviceReader::read;
    reader.seek = &HeifDeviceReader::seek;
    reader.wait_for_file_size = &HeifDeviceReader::wait;
    // The context and, below, the image handle are released on every return path by their
    // unique_ptr deleters.
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_error err = heif_context_read_from_reader(ctx.get(), &reader, &dev, nullptr);
    if (err.code != heif_error_Ok) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged: libheif:" << err.message;
        return {};
    }
    heif_image_handle* raw = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &raw);
    if (err.code != heif_error_Ok) {
        qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged: libheif:" << err.message;
        return {};
    }
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size > size_t(kMaxProfileBytes)) {
            qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged: an ICC profile of" << size
                                           << "bytes";
            return {};
        }
        // The buffer is sized from libheif's reported size and then filled by libheif, after the
        // size was checked against the cap.
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        err = heif_image_handle_get_raw_color_profile(handle.get(), icc.data());
        if (err.code != heif_error_Ok) {
            qCWarning(lcGlimora).noquote() << "colour:" << name << "taken as untagged: libheif:" << err.message;
            return {};
        }
        return ColourSource::fromIcc(icc);
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        err = heif_image_handle_get_nclx_color_profile(handle.get(), &nclx);
        // A failed nclx read gives an untagged source without a log line.
        if (err.code != heif_error_Ok || !nclx) return {};
        Cicp c;
        c.primaries = int(nclx->color_primaries);
        c.transfer = int(nclx->transfer_characteristics);
        c.matrix = int(nclx->matrix_coefficients);
        c.fullRange = nclx->full_range_flag != 0;
        // The nclx block is freed only after its fields were copied into c.
        heif_nclx_color_profile_free(nclx);
        return ColourSource::fromCicp(c);
    }
    default: return {};
    }
}

ColourSource colourFromVips(VipsImage* image) {
    if (!image || vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0) return {};
    const void* data = nullptr;
    size_t size = 0;
    // A failed lookup clears libvips' error buffer, so the message cannot surface in a later,
    // unrelated error report.
    if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &size) != 0) {
        vips_error_clear();
        return {};
    }
    if (size > size_t(kMaxProfileBytes)) {
        qCWarning(lcGlimora) << "colour: an ICC profile of" << size << "bytes taken as none";
        return {};
    }
    // The blob belongs to the image, so its bytes are copied into the returned profile.
    return ColourSource::fromIcc(QByteArray(static_cast<const char*>(data), qsizetype(size)));
}

ColourSource readColour(QIODevice& dev) {
    // peek leaves the position untouched, so each reader starts at the same bytes it was given.
    // HEIF is recognised by "ftyp" at offset 4, after the box's size field.
    const QByteArray head = dev.peek(12);
    if (head.startsWith("\xFF\xD8\xFF")) return readJpegColour(dev).source;
    if (head.startsWith("\x89PNG")) return readPngColour(dev);
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return readWebpColour(dev);
    if (head.mid(4, 4) == "ftyp") return readHeifColour(dev);
    return {};
}

// ---------------------------------------------------------------------------------------
// Profiles and transforms

namespace {

// lcms2 reports broken profiles through a global handler; the caller logs one line of its
// own for each picture, so lcms2's own words go to the debug log only.
void lcmsLog(cmsContext, cmsUInt32Number code, const char* text) {
    qCDebug(lcGlimora) << "lcms2:" << code << text;
}

void setUpLcms() {
    // The handler is installed once per process; every entry point that uses lcms2 calls this
    // first.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(&lcmsLog); });
}

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// sRGB's tone curve: lcms2's parametric type 4.
cmsToneCurve* srgbCurve() {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

Profile srgbProfile() {
    return Profile(cmsCreate_sRGBProfile());
}

// Grey with sRGB's tone curve: the grey axis of an sRGB screen.
Profile srgbGreyProfile() {
    cmsToneCurve* curve = srgbCurve();
    Profile p(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return p;
}

struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
};

// Each primary gets Y = 1; codes 6 and 7 share one set, and any code not listed falls back to
// BT.709.
Primaries primariesFor(int code) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    auto make = [](cmsCIExyY w, double rx, double ry, double gx, double gy, double bx, double by) {
        return Primaries{w, {{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}}};
    };
    switch (code) {
    case 4: return make({0.310, 0.316, 1.0}, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08);              // BT.470 M
    case 5: return make(d65, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06);                               // BT.601 625
    case 6:
    case 7: return make(d65, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070);                         // BT.601 525
    case 8: return make({0.310, 0.316, 1.0}, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049);         // film
    case 9: return make(d65, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046);                         // BT.2020
    case 11: return make({0.314, 0.351, 1.0}, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);        // DCI-P3
    case 12: return make(d65, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);                        // Display P3
    case 22: return make(d65, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077);                        // EBU 3213
    case 1:
    case 2:
    default: return make(d65, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06);                              // BT.709, sRGB
    }
}

// Lists the same codes primariesFor handles explicitly; it is used only to decide whether to log
// the fallback.
bool knownPrimaries(int code) {
    return code == 1 || code == 2 || (code >= 4 && code <= 9) || code == 11 || code == 12 || code == 22;
}

// The transfer as a tone curve. BT.709 and BT.601's curves are taken as sRGB's: pictures
// tagged so were graded on screens that show them that way, and viewers show them so.
// PQ and HLG have no SDR rendering of their own here: they are shown with the same curve
// (HLG is made to look right that way; PQ will look flat), with a log line.
cmsToneCurve* transferCurve(int code, bool* known) {
    *known = true;
    switch (code) {
    case 4: return cmsBuildGamma(nullptr, 2.2);
    case 5: return cmsBuildGamma(nullptr, 2.8);
    case 8: return cmsBuildGamma(nullptr, 1.0);
    case 1:
    case 2:
    case 6:
    case 13:
    case 14:
    case 15: return srgbCurve();
    default: *known = false; return srgbCurve();
    }
}

// The transfer codes accepted here are exactly those transferCurve maps to the sRGB curve; matrix
// and range are not looked at.
bool cicpIsSrgb(const Cicp& c) {
    const bool srgbPrimaries = c.primaries == 1 || c.primaries == 2;
    const bool srgbTransfer = c.transfer == 1 || c.transfer == 2 || c.transfer == 6 || c.transfer == 13 ||
                              c.transfer == 14 || c.transfer == 15;
    return srgbPrimaries && srgbTransfer;
}

Profile cicpProfile(const Cicp& c) {
    if (!knownPrimaries(c.primaries))
        qCWarning(lcGlimora) << "colour: colour primaries" << c.primaries << "shown as BT.709";
    bool known = true;
    cmsToneCurve* curve = transferCurve(c.transfer, &known);
    if (!known)
        qCWarning(lcGlimora) << "colour: transfer characteristics" << c.transfer
                             << (c.transfer == 16 || c.transfer == 18 ? "(HDR) shown with the SDR sRGB curve"
                                                                      : "shown with the sRGB curve");
    const Primaries p = primariesFor(c.primaries);
    // All three channels share one curve, which is freed once after the profile is built.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile prof(cmsCreateRGBProfile(&p.white, &p.rgb, curves));
    cmsFreeToneCurve(curve);
    return prof;
}

QByteArray hashOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Checked once per profile: the colour space it describes, and whether it converts like
// sRGB. Bounded like the transforms.
struct ProfileInfo {
    bool opens = false;
    cmsColorSpaceSignature space = cmsSigRgbData;
    cmsProfileClassSignature cls = cmsSigDisplayClass;
    bool srgb = false;
};

// True when `profile` maps a grid of colours onto sRGB's within one and a half 8-bit steps
// (Debian's copies of the classic sRGB profile differ from lcms2's own by one step in
// saturated greens: chromatic adaptation rounded differently).
bool convertsLikeSrgb(cmsHPROFILE profile) {
    // The test walks 9 steps per channel, 729 colours in all, at 16 bits, where v * 257 maps 255
    // to 65535. The tolerance 3 * 257 / 2 is 385, just under one and a half 8-bit steps. A profile
    // lcms2 cannot join to sRGB counts as not sRGB.
    Profile srgb = srgbProfile();
    cmsHTRANSFORM xf = cmsCreateTransform(profile, TYPE_RGB_16, srgb.get(), TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    if (!xf) return false;
    bool same = true;
    const int steps[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (int r : steps) {
        for (int g : steps) {
            for (int b : steps) {
                const cmsUInt16Number in[3] = {cmsUInt16Number(r * 257), cmsUInt16Number(g * 257),
                                               cmsUInt16Number(b * 257)};
                cmsUInt16Number out[3];
                cmsDoTransform(xf, in, out, 1);
                for (int i = 0; i < 3; ++i)
                    if (std::abs(int(out[i]) - int(in[i])) > 3 * 257 / 2) same = false;
            }
        }
    }
    cmsDeleteTransform(xf);
    return same;
}

// Keeps the most recently used entry at the front: find moves a hit there, and put evicts from the
// back beyond capacity. put does not look for an existing key, but both callers put only after a
// miss under the same lock, so no key is ever stored twice.
template <typename V>
class Lru {
public:
    explicit Lru(size_t capacity) : capacity_(capacity) {}
    V* find(const QByteArray& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        items_.splice(items_.begin(), items_, it.value());
        return &items_.front().second;
    }
    void put(const QByteArray& key, V value) {
        items_.emplace_front(key, std::move(value));
        index_.insert(key, items_.begin());
        while (items_.size() > capacity_) {
            index_.remove(items_.back().first);
            items_.pop_back();
        }
    }
    void clear() {
        items_.clear();
        index_.clear();
    }

private:
    size_t capacity_;
    std::list<std::pair<QByteArray, V>> items_;
    QHash<QByteArray, typename std::list<std::pair<QByteArray, V>>::iterator> index_;
};

// Held through shared_ptr so that eviction or clearTransformCache cannot free a transform while
// another thread is still running it.
struct TransformHolder {
    cmsHTRANSFORM xf = nullptr;  // null: the pair could not be joined
    // Grey input: the whole transform as a table of 256 entries (of one or three bytes),
    // made from a 16-bit transform. lcms2's 8-bit grey path loses several steps near black
    // on steep curves; a table is exact and faster.
    std::vector<uchar> greyTable;
    ~TransformHolder() {
        if (xf) cmsDeleteTransform(xf);
    }
};
using SharedTransform = std::shared_ptr<TransformHolder>;

constexpr size_t kCacheEntries = 32;

// One mutex guards both caches. transformFor holds it while building, so transforms are built one
// at a time.
std::mutex cacheMutex;
Lru<ProfileInfo> profileCache(kCacheEntries);
Lru<SharedTransform> transformCache(kCacheEntries);
// Counts only transforms that were actually built, so a caller comparing it before and after a
// conversion can tell whether a cached transform was reused.
std::atomic<quint64> builtCount{0};

ProfileInfo infoLocked(const QByteArray& icc, const QByteArray& hash) {
    if (ProfileInfo* found = profileCache.find(hash)) return *found;
    ProfileInfo info;
    // A profile cut short can still open when the tags lcms2 needs sit in the part that
    // is left: the size its header declares tells.
    const bool whole = icc.size() >= 132 && be32(u8(icc)) <= quint32(icc.size()) && be32(u8(icc)) >= 132;
    Profile p(whole && icc.size() <= kMaxProfileBytes ? cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()))
                                             : nullptr);
    if (p) {
        info.opens = true;
        info.space = cmsGetColorSpace(p.get());
        info.cls = cmsGetDeviceClass(p.get());
        info.srgb = info.space == cmsSigRgbData && convertsLikeSrgb(p.get());
    }
    // Profiles that fail to open are cached too, so a bad profile is not parsed again on every
    // picture.
    profileCache.put(hash, info);
    return info;
}

ProfileInfo profileInfo(const QByteArray& icc) {
    setUpLcms();
    // The hash is taken before locking, so SHA-1 over a large profile does not hold up other
    // threads.
    const QByteArray hash = hashOf(icc);
    std::lock_guard lock(cacheMutex);
    return infoLocked(icc, hash);
}

QByteArray cmykBytes() {
    // The function-local static is initialised once, even across threads. An empty result is kept
    // as well, so a missing CMYK profile is reported only once.
    static const QByteArray bytes = [] {
        initPictureLibrary();
        VipsBlob* blob = nullptr;
        QByteArray out;
        if (vips_profile_load("cmyk", &blob, nullptr) == 0 && blob) {
            size_t size = 0;
            const void* data = vips_blob_get(blob, &size);
            out = QByteArray(static_cast<const char*>(data), qsizetype(size));
            vips_area_unref(VIPS_AREA(blob));
        } else {
            qCWarning(lcGlimora).noquote() << "colour: libvips has no CMYK profile:" << takeVipsError();
        }
        return out;
    }();
    return bytes;
}

// The lcms2 profile of a source, with the key that names it in the transform cache.
Profile openSource(const ColourSource& src, const QByteArray& srcKey) {
    Q_UNUSED(srcKey);
    switch (src.kind()) {
    case ColourSource::Kind::Srgb: return srgbProfile();
    case ColourSource::Kind::Cicp: return cicpProfile(src.cicp());
    case ColourSource::Kind::Icc:
        return Profile(cmsOpenProfileFromMem(src.icc().constData(), cmsUInt32Number(src.icc().size())));
    case ColourSource::Kind::CmykDefault: {
        const QByteArray cmyk = cmykBytes();
        return Profile(cmyk.isEmpty() ? nullptr : cmsOpenProfileFromMem(cmyk.constData(), cmsUInt32Number(cmyk.size())));
    }
    }
    return {};
}

// Grey output on an sRGB screen: the grey axis of sRGB.
constexpr char kSrgbGreyTarget[] = "srgb-grey";

Profile openTarget(const QByteArray& targetIcc, bool grey) {
    // An empty target means an sRGB screen: the RGB profile, or its grey axis for grey output.
    if (targetIcc.isEmpty()) return grey ? srgbGreyProfile() : srgbProfile();
    return Profile(cmsOpenProfileFromMem(targetIcc.constData(), cmsUInt32Number(targetIcc.size())));
}

QByteArray sourceKey(const ColourSource& src) {
    switch (src.kind()) {
    case ColourSource::Kind::Srgb: return "srgb";
    case ColourSource::Kind::Icc: return "icc:" + hashOf(src.icc()).toHex();
    case ColourSource::Kind::Cicp: {
        const Cicp c = src.cicp();
        return "cicp:" + QByteArray::number(c.primaries) + "/" + QByteArray::number(c.transfer);
    }
    case ColourSource::Kind::CmykDefault: return "cmyk";
    }
    return {};
}

// One transform per (source, target, layouts), built on first use.
SharedTransform transformFor(const ColourSource& src, const QByteArray& targetIcc, bool greyOut, cmsUInt32Number inFmt,
                             cmsUInt32Number outFmt) {
    setUpLcms();
    const QByteArray srcKey = sourceKey(src);
    // Builds the key from source, target and both layouts. An untagged picture on an sRGB screen,
    // for example, gives "srgb|srgb|<inFmt>|<outFmt>", while grey output gets "srgb-grey" so the
    // two targets never share a transform.
    const QByteArray key = srcKey + '|' + (targetIcc.isEmpty() ? QByteArray(greyOut ? kSrgbGreyTarget : "srgb")
                                                               : "icc:" + hashOf(targetIcc).toHex()) +
                           '|' + QByteArray::number(inFmt) + '|' + QByteArray::number(outFmt);
    std::lock_guard lock(cacheMutex);
    // Holders with a null transform are cached as well, so a pair lcms2 refused is not retried
    // until it is evicted or the cache is cleared.
    if (SharedTransform* found = transformCache.find(key)) return *found;
    auto holder = std::make_shared<TransformHolder>();
    Profile in = openSource(src, srcKey);
    Profile out = openTarget(targetIcc, greyOut);
    if (in && out) {
        // An extra channel in the input layout, such as alpha, is copied through unchanged.
        cmsUInt32Number flags = T_EXTRA(inFmt) ? cmsFLAGS_COPY_ALPHA : 0;
        // Four inputs: lcms2's default grid for 8-bit CMYK is coarse (up to 4 dE in dark
        // colours); the finer one costs little, CMYK pictures are rare.
        if (T_COLORSPACE(inFmt) == PT_CMYK) flags |= cmsFLAGS_HIGHRESPRECALC;
        // Grey input always builds a 16-bit transform, whatever inFmt says, and converts through
        // greyTable. Entries round from 16 bits to 8: an output of 32896 gives (32896 + 128) / 257
        // = 128. The table holds one byte per entry for grey output and three for RGB.
        if (T_COLORSPACE(inFmt) == PT_GRAY) {
            const int channels = int(T_CHANNELS(outFmt));
            holder->xf = cmsCreateTransform(in.get(), TYPE_GRAY_16, out.get(), channels == 1 ? TYPE_GRAY_16 : TYPE_RGB_16,
                                            INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC);
            if (holder->xf) {
                holder->greyTable.resize(size_t(256) * size_t(channels));
                for (int v = 0; v < 256; ++v) {
                    const cmsUInt16Number g = cmsUInt16Number(v * 257);
                    cmsUInt16Number o[3] = {0, 0, 0};
                    cmsDoTransform(holder->xf, &g, o, 1);
                    for (int c = 0; c < channels; ++c) holder->greyTable[size_t(v * channels + c)] = uchar((o[c] + 128) / 257);
                }
            }
        } else {
            holder->xf = cmsCreateTransform(in.get(), inFmt, out.get(), outFmt, INTENT_PERCEPTUAL, flags);
        }
        if (holder->xf) builtCount.fetch_add(1, std::memory_order_relaxed);
    }
    transformCache.put(key, holder);
    return holder;
}

// The lcms2 layout of a QImage format; 0 when it has none here.
cmsUInt32Number layoutOf(QImage::Format f) {
    // RGB32 and ARGB32 are stored as native 32-bit words, so their byte order in memory depends on
    // endianness. RGBX shares the RGBA layout, its padding byte carried like alpha.
    switch (f) {
    case QImage::Format_RGB888: return TYPE_RGB_8;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888: return TYPE_RGBA_8;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return TYPE_BGRA_8;
#else
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return TYPE_ARGB_8;
#endif
    case QImage::Format_Grayscale8: return TYPE_GRAY_8;
    default: return 0;
    }
}

// Converts row by row because scan lines may be padded beyond width; callers pass the same image
// as from and to for an in-place pass.
void runRows(cmsHTRANSFORM xf, const QImage& from, QImage& to) {
    const int w = from.width();
    for (int y = 0; y < from.height(); ++y) cmsDoTransform(xf, from.constScanLine(y), to.scanLine(y), cmsUInt32Number(w));
}

// Why a source cannot describe pixels of this colour space; empty when it can.
QString unusableSource(const ColourSource& src, cmsColorSpaceSignature pixels) {
    // Only ICC sources are checked here; sRGB, CICP and default CMYK are always taken as usable.
    if (src.kind() != ColourSource::Kind::Icc) return {};
    if (src.icc().size() > kMaxProfileBytes) return QStringLiteral("the profile exceeds %1 bytes").arg(kMaxProfileBytes);
    const ProfileInfo info = profileInfo(src.icc());
    if (!info.opens) return QStringLiteral("the profile does not open (cut short or not a profile)");
    if (info.space != pixels) {
        auto name = [](cmsColorSpaceSignature s) {
            switch (s) {
            case cmsSigRgbData: return QStringLiteral("RGB");
            case cmsSigGrayData: return QStringLiteral("grey");
            case cmsSigCmykData: return QStringLiteral("CMYK");
            default: return QStringLiteral("other");
            }
        };
        return QStringLiteral("a profile for %1 pixels on %2 pixels").arg(name(info.space), name(pixels));
    }
    // Link, abstract and named-colour profiles cannot serve as a picture's source.
    if (info.cls == cmsSigLinkClass || info.cls == cmsSigAbstractClass || info.cls == cmsSigNamedColorClass)
        return QStringLiteral("a profile of a class that describes no pixels");
    return {};
}

bool sourceIsSrgb(const ColourSource& src) {
    switch (src.kind()) {
    case ColourSource::Kind::Srgb: return true;
    case ColourSource::Kind::Cicp: return cicpIsSrgb(src.cicp());
    case ColourSource::Kind::Icc: return profileInfo(src.icc()).srgb;
    case ColourSource::Kind::CmykDefault: return false;
    }
    return false;
}

}  // namespace

bool isSrgbProfile(const QByteArray& icc) {
    // Empty and oversized profiles are rejected before hashing, without touching the cache.
    if (icc.isEmpty() || icc.size() > kMaxProfileBytes) return false;
    return profileInfo(icc).srgb;
}

bool isGreyProfile(const QByteArray& icc) {
    if (icc.isEmpty() || icc.size() > kMaxProfileBytes) return false;
    const ProfileInfo info = profileInfo(icc);
    return info.opens && info.space == cmsSigGrayData;
}

QByteArray defaultCmykProfile() {
    return cmykBytes();
}

// Every refusal returns a default ColourTarget and, when why is given, the reason. An sRGB profile
// is refused as well, because the default target already stands for sRGB and takes the fast paths.
ColourTarget ColourTarget::fromProfile(const QByteArray& icc, QString* why) {
    auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        return ColourTarget();
    };
    if (icc.isEmpty()) return refuse(QStringLiteral("no profile"));
    if (icc.size() > kMaxProfileBytes) return refuse(QStringLiteral("the profile exceeds %1 bytes").arg(kMaxProfileBytes));
    const ProfileInfo info = profileInfo(icc);
    if (!info.opens) return refuse(QStringLiteral("the profile does not open (cut short or not a profile)"));
    if (info.space != cmsSigRgbData) return refuse(QStringLiteral("not an RGB profile"));
    if (info.srgb) return refuse(QStringLiteral("the profile is sRGB"));
    // It must work as the output of a transform: try the one every untagged picture needs.
    SharedTransform xf = transformFor(ColourSource::srgb(), icc, false, TYPE_RGB_8, TYPE_RGB_8);
    if (!xf->xf) return refuse(QStringLiteral("lcms2 cannot convert to the profile"));
    ColourTarget t;
    t.icc_ = icc;
    if (why) why->clear();
    return t;
}

ConvertResult convertToTarget(QImage& image, const ColourSource& source, const ColourTarget& target) {
    ConvertResult result;
    if (image.isNull()) return result;
    // The fast path: untagged (or sRGB-tagged) pictures on an sRGB screen.
    if (source.kind() == ColourSource::Kind::Srgb && target.isSrgb()) return result;

    const bool grey = image.format() == QImage::Format_Grayscale8;
    ColourSource src = source;
    // An sRGB profile on a grey picture says nothing the grey picture does not.
    if (grey && src.kind() == ColourSource::Kind::Icc && isSrgbProfile(src.icc())) src = ColourSource::srgb();
    if (src.kind() == ColourSource::Kind::Srgb && target.isSrgb()) return result;
    const QString why = unusableSource(src, grey ? cmsSigGrayData : cmsSigRgbData);
    // A default-CMYK source cannot describe RGB or grey pixels, so it is dropped with the same log
    // line as an unusable profile.
    if (!why.isEmpty() || src.kind() == ColourSource::Kind::CmykDefault) {
        qCWarning(lcGlimora).noquote() << "colour: profile ignored, picture taken as untagged:"
                                       << (why.isEmpty() ? QStringLiteral("CMYK without CMYK pixels") : why);
        src = ColourSource::srgb();
        result.sourceIgnored = true;
    }
    // A CICP tag on grey pixels is not turned into an ICC source below, so such pictures are
    // treated as sRGB's grey axis.
    if (!grey && src.kind() == ColourSource::Kind::Cicp && cicpIsSrgb(src.cicp())) src = ColourSource::srgb();
    // For an ICC source this uses the cached convertsLikeSrgb result, so close copies of sRGB also
    // skip the conversion.
    if (sourceIsSrgb(src) && target.isSrgb()) return result;

    if (grey) {
        // Grey stays grey on an sRGB screen; on another it becomes RGB for that screen.
        const bool toGrey = target.isSrgb();
        const cmsUInt32Number outFmt = toGrey ? TYPE_GRAY_8 : TYPE_RGB_8;
        // An untagged grey picture is sRGB's grey axis.
        const ColourSource greySrc =
            src.kind() == ColourSource::Kind::Icc ? src : ColourSource::fromIcc(QByteArray());
        SharedTransform xf;
        if (greySrc.kind() == ColourSource::Kind::Icc) {
            xf = transformFor(greySrc, target.icc(), toGrey, TYPE_GRAY_8, outFmt);
        } else {
            // sRGB's grey axis, built as a profile of its own (keyed apart from RGB sRGB).
            static const QByteArray greyIcc = [] {
                Profile p = srgbGreyProfile();
                cmsUInt32Number n = 0;
                cmsSaveProfileToMem(p.get(), nullptr, &n);
                QByteArray b(qsizetype(n), Qt::Uninitialized);
                cmsSaveProfileToMem(p.get(), b.data(), &n);
                return b;
            }();
            xf = transformFor(ColourSource::fromIcc(greyIcc), target.icc(), toGrey, TYPE_GRAY_8, outFmt);
        }
        if (!xf->xf) {
            qCWarning(lcGlimora) << "colour: no transform for a grey picture; left as it is";
            result.sourceIgnored = true;
            return result;
        }
        // The pixels themselves go through greyTable; the lcms2 transform served only to fill it.
        const uchar* table = xf->greyTable.data();
        if (toGrey) {
            for (int y = 0; y < image.height(); ++y) {
                uchar* row = image.scanLine(y);
                for (int x = 0; x < image.width(); ++x) row[x] = table[row[x]];
            }
        } else {
            QImage out(image.size(), QImage::Format_RGB888);
            // If the RGB image cannot be allocated, the picture is returned untouched and changed
            // stays false.
            if (out.isNull()) return result;
            out.setDevicePixelRatio(image.devicePixelRatio());
            for (int y = 0; y < image.height(); ++y) {
                const uchar* in = image.constScanLine(y);
                uchar* o = out.scanLine(y);
                for (int x = 0; x < image.width(); ++x, o += 3) std::memcpy(o, table + 3 * in[x], 3);
            }
            image = std::move(out);
        }
        result.changed = true;
        return result;
    }

    // Premultiplied pixels are converted as straight colours and premultiplied again.
    QImage::Format restore = QImage::Format_Invalid;
    // Premultiplied pixels are turned straight before the transform and premultiplied again after
    // it, so colours are not converted with alpha folded in.
    if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGBA8888_Premultiplied) {
        restore = image.format();
        image.convertTo(restore == QImage::Format_ARGB32_Premultiplied ? QImage::Format_ARGB32 : QImage::Format_RGBA8888);
    }
    const cmsUInt32Number fmt = layoutOf(image.format());
    if (!fmt) {
        qCWarning(lcGlimora) << "colour: pixel format" << image.format() << "not converted";
        return result;
    }
    // Same layout in and out, so runRows can convert the image in place.
    SharedTransform xf = transformFor(src, target.icc(), false, fmt, fmt);
    if (!xf->xf) {
        qCWarning(lcGlimora).noquote() << "colour: profile ignored, picture taken as untagged: lcms2 cannot join"
                                       << src.describe() << "to the screen's profile";
        result.sourceIgnored = true;
        // An untagged picture on an sRGB screen needs nothing more; any other screen retries with
        // an sRGB source.
        if (target.isSrgb()) return result;
        xf = transformFor(ColourSource::srgb(), target.icc(), false, fmt, fmt);
        if (!xf->xf) return result;
    }
    runRows(xf->xf, image, image);
    if (restore != QImage::Format_Invalid) image.convertTo(restore);
    result.changed = true;
    return result;
}

QImage convertCmyk(const uchar* data, int width, int height, qsizetype bytesPerLine, bool inverted,
                   const ColourSource& source, const ColourTarget& target) {
    // Each pixel takes four bytes, so a line shorter than width * 4 is refused with a null image.
    if (!data || width <= 0 || height <= 0 || bytesPerLine < qsizetype(width) * 4) return {};
    ColourSource src = source;
    const QString why = unusableSource(src, cmsSigCmykData);
    // A source that is neither ICC nor default CMYK is replaced by the default profile without a
    // log line; why matters only for ICC sources.
    if (src.kind() != ColourSource::Kind::Icc && src.kind() != ColourSource::Kind::CmykDefault) {
        src = ColourSource::cmykDefault();
    } else if (!why.isEmpty()) {
        qCWarning(lcGlimora).noquote() << "colour: CMYK profile ignored, the default one used:" << why;
        src = ColourSource::cmykDefault();
    }
    const cmsUInt32Number inFmt = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    SharedTransform xf = transformFor(src, target.icc(), false, inFmt, TYPE_RGB_8);
    // If even the default CMYK transform fails, xf stays null and the plain formula below is used.
    if (!xf->xf && src.kind() != ColourSource::Kind::CmykDefault) {
        qCWarning(lcGlimora) << "colour: lcms2 cannot use the CMYK profile; the default one used";
        xf = transformFor(ColourSource::cmykDefault(), target.icc(), false, inFmt, TYPE_RGB_8);
    }
    QImage out(width, height, QImage::Format_RGB888);
    if (out.isNull()) return {};
    if (xf->xf) {
        for (int y = 0; y < height; ++y) cmsDoTransform(xf->xf, data + bytesPerLine * y, out.scanLine(y), cmsUInt32Number(width));
        return out;
    }
    // Without any CMYK profile: the naive formula, so that the picture still shows.
    qCWarning(lcGlimora) << "colour: no CMYK profile at hand; CMYK shown by the plain formula";
    for (int y = 0; y < height; ++y) {
        const uchar* in = data + bytesPerLine * y;
        uchar* o = out.scanLine(y);
        for (int x = 0; x < width; ++x, in += 4, o += 3) {
            // Without inversion the stored values are subtracted from 255 first. For example, (0,
            // 255, 255, 0) gives c = 255, m = 0, y = 0, k = 255, so the output is (255, 0, 0).
            const int c = inverted ? in[0] : 255 - in[0], m = inverted ? in[1] : 255 - in[1];
            const int yy = inverted ? in[2] : 255 - in[2], k = inverted ? in[3] : 255 - in[3];
            o[0] = uchar(c * k / 255);
            o[1] = uchar(m * k / 255);
            o[2] = uchar(yy * k / 255);
        }
    }
    return out;
}

quint64 transformsBuilt() {
    return builtCount.load(std::memory_order_relaxed);
}

// Both caches are emptied together; transforms still held by callers live until released, and the
// build count is not reset.
void clearTransformCache() {
    std::lock_guard lock(cacheMutex);
    transformCache.clear();
    profileCache.clear();
}

}  // namespace glimora::colour
