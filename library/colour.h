// Colour management: what colours a picture's numbers mean (its embedded ICC profile,
// its CICP/nclx code points, or plain sRGB), found cheaply in the file's own bytes, and
// the conversion of decoded 8-bit pixels from that description to the screen's profile
// with lcms2. Widget-free; every function may be called from any thread.
//
// The decoders find the description with the reader of their format (readJpegColour,
// readPngColour, readWebpColour, readHeifColour, or colourFromVips for what libvips
// loads), decode and shrink as they do now, then call convertToTarget (or convertCmyk
// for CMYK JPEG data) on the shrunk picture. Untagged or sRGB pictures shown on an sRGB
// screen cost nothing: the picture is left as it is.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

class QIODevice;
typedef struct _VipsImage VipsImage;

namespace glimora::colour {

// Embedded profiles larger than this are refused (the largest real ones, CMYK print
// profiles with big tables, stay under 4 MB).
inline constexpr qint64 kMaxProfileBytes = 16 * 1024 * 1024;

// Code points of ITU-T H.273, as PNG's cICP chunk and HEIF/AVIF's nclx box carry them.
struct Cicp {
    int primaries = 1;   // ColourPrimaries: 1 BT.709/sRGB, 9 BT.2020, 12 Display P3, ...
    int transfer = 13;   // TransferCharacteristics: 13 sRGB, 1/6 BT.709/601, 8 linear, ...
    int matrix = 0;      // MatrixCoefficients: YCbCr to RGB, the decoder's business
    bool fullRange = true;
    bool operator==(const Cicp&) const = default;
};

// What a picture's stored numbers mean. Default-constructed: sRGB, as every untagged
// picture is taken to be.
class ColourSource {
public:
    enum class Kind {
        Srgb,         // untagged, or tagged sRGB (PNG's sRGB chunk)
        Icc,          // an embedded ICC profile (checked only when used)
        Cicp,         // H.273 code points
        CmykDefault,  // CMYK data without a profile: libvips' built-in CMYK profile
    };

    ColourSource() = default;
    static ColourSource srgb() { return {}; }
    static ColourSource fromIcc(const QByteArray& profile);  // empty: sRGB
    static ColourSource fromCicp(const Cicp& cicp);
    static ColourSource cmykDefault();

    Kind kind() const { return kind_; }
    const QByteArray& icc() const { return icc_; }
    Cicp cicp() const { return cicp_; }
    // For logs and test messages: "sRGB", "ICC (3144 bytes)", "CICP 12/13/0/full", ...
    QString describe() const;
    bool operator==(const ColourSource&) const = default;

private:
    Kind kind_ = Kind::Srgb;
    QByteArray icc_;
    Cicp cicp_;
};

// What the frame and segment headers of a JPEG say about its colours.
struct JpegColour {
    ColourSource source;     // the assembled ICC profile; CmykDefault for CMYK without one
    int components = 0;      // of the frame: 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK; 0 unknown
    bool adobe = false;      // an Adobe APP14 segment was found
    int adobeTransform = -1; // its transform flag: 0 none, 1 YCbCr, 2 YCCK
    bool isCmyk() const { return components == 4; }
    // Photoshop and every Adobe-marked CMYK JPEG store their ink values inverted (255 is
    // no ink); libjpeg hands them over as stored, and libvips inverts them back itself.
    bool cmykInverted() const { return components == 4 && adobe; }
};

// Readers of the description in a file's own bytes. They read only headers, segments and
// chunks before the picture data (never pixels), from the device's current position,
// and never fail: a walk that does not add up, an oversized or incomplete profile is
// logged once and the picture taken as untagged.
JpegColour readJpegColour(QIODevice& dev);
// PNG: cICP wins over iCCP, iCCP over sRGB (PNG's third edition). gAMA/cHRM are not read.
ColourSource readPngColour(QIODevice& dev);
// WebP: the ICCP chunk of the extended format.
ColourSource readWebpColour(QIODevice& dev);
// HEIC/AVIF through libheif: the primary picture's ICC profile or nclx code points.
ColourSource readHeifColour(QIODevice& dev);
// TIFF, JPEG XL (and anything libvips loads): the profile libvips found (icc-profile-data).
ColourSource colourFromVips(VipsImage* image);
// Any of the above by the file's first bytes; sRGB for formats without a reader here.
ColourSource readColour(QIODevice& dev);

// Where pixels go: the screen's profile, or sRGB when the screen has none or an
// unusable one. Cheap to copy and safe to hand to workers.
class ColourTarget {
public:
    ColourTarget() = default;  // sRGB
    static ColourTarget srgb() { return {}; }
    // A display profile, checked with lcms2: an RGB profile that can be used as the
    // output of a transform. Anything else (empty, cut short, grey, CMYK, oversized) gives
    // sRGB, with the reason in `why` when asked. A profile equivalent to sRGB is sRGB.
    static ColourTarget fromProfile(const QByteArray& icc, QString* why = nullptr);

    bool isSrgb() const { return icc_.isEmpty(); }
    const QByteArray& icc() const { return icc_; }  // empty for sRGB
    bool operator==(const ColourTarget& o) const { return icc_ == o.icc_; }

private:
    QByteArray icc_;
};

struct ConvertResult {
    bool changed = false;        // pixels were rewritten (or the image replaced)
    bool sourceIgnored = false;  // the source's profile was unusable: taken as untagged
};

// Converts a decoded picture from `source` to `target` in place. Formats: RGB888,
// RGBA8888 / RGBX8888, RGB32 / ARGB32 (alpha untouched, colour channels converted as
// stored), Grayscale8 (stays grey on an sRGB screen; becomes RGB888 on another screen,
// whose grey axis need not be neutral). Other formats are left as they are, with a log
// line. Source sRGB and target sRGB: nothing is touched and lcms2 is not called.
ConvertResult convertToTarget(QImage& image, const ColourSource& source, const ColourTarget& target);

// CMYK rows (four bytes a pixel, C M Y K; `inverted`: 255 means no ink, as Adobe JPEGs
// store them) to an RGB888 picture for the target. `source` is the JPEG's CMYK profile,
// or CmykDefault; a profile that is not CMYK is logged and the default used.
QImage convertCmyk(const uchar* data, int width, int height, qsizetype bytesPerLine, bool inverted,
                   const ColourSource& source, const ColourTarget& target);

// True when the profile converts like sRGB (its bytes differ, its colours do not).
bool isSrgbProfile(const QByteArray& icc);
// True for a profile that opens and describes grey pixels.
bool isGreyProfile(const QByteArray& icc);
// The CMYK profile used for CMYK pictures without one: libvips' built-in "cmyk".
QByteArray defaultCmykProfile();

// Transforms are built once per (source, target, pixel layout) and kept, the 32 most
// recently used. For benchmarks and tests: how many were built since the start, and
// emptying the cache.
quint64 transformsBuilt();
void clearTransformCache();

}  // namespace glimora::colour
