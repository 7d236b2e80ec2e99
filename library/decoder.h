// The interface each picture format implements, and the table that lists them in the
// order they are tried (library/decoders.cpp). A format is a file of its own
// (decoder_qt.cpp, decoder_png.cpp, decoder_heif.cpp, ...) that defines one
// PictureDecoder and adds it to the table; library/picture.cpp asks the table which
// decoder takes a file and keeps the steps every format shares (the size guard, the
// decode budget, scaling, turning upright). Internal to the picture library.
#pragma once

#include "library/colour.h"
#include "library/picture.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace glimora {

// One file about to be read, opened once (buffered, read only) and looked at as the
// decoders ask: its first bytes, and the format Qt's readers take it for.
class PictureProbe {
public:
    // `name` is what the file is judged by where its name counts (the RAW formats' suffixes):
    // the path itself unless the path says nothing (a descriptor's path, /proc/self/fd/N).
    explicit PictureProbe(const QString& path, const QString& name = QString())
        : path_(path), name_(name.isEmpty() ? path : name), file_(path) {}
    PictureProbe(const PictureProbe&) = delete;
    PictureProbe& operator=(const PictureProbe&) = delete;

    // False, with "cannot open ...", when the file cannot be opened.
    bool open(QString* error);
    const QString& path() const { return path_; }
    const QString& name() const { return name_; }
    // The open file at its start; a decoder may read it or close it.
    QFile& file() { return file_; }
    // Up to `bytes` first bytes, without moving the file's position.
    QByteArray head(int bytes) { return file_.peek(bytes); }
    // The format Qt's readers see by the file's name and content ("jpeg", "png", "gif",
    // ...; empty when none reads it). Asked once, then kept.
    const QByteArray& qtFormat();

private:
    QString path_;
    QString name_;
    QFile file_;
    std::optional<QByteArray> qtFormat_;
};

// A picture opened by its decoder, its header read into `info` (the size upright, the
// orientation, the format, alpha, palette and depth).
class OpenPicture {
public:
    virtual ~OpenPicture() = default;
    // Decodes the pixels as stored (not turned upright). `atLeast` is the stored size the
    // caller scales to: a decoder that can shrink on load may give fewer pixels than the
    // picture has, but never fewer than that in either side. An invalid size asks for
    // the whole picture. Nothing, with a message, when the pixels cannot be decoded.
    virtual std::optional<QImage> decode(QSize atLeast, QString* error) = 0;

    PictureInfo info;
    // What the stored numbers mean (an embedded profile, CICP code points, or sRGB),
    // read from the file's headers when it is opened for its pixels; decode() may still
    // fill it in where only the decoder finds it. Converted after scaling, never here.
    colour::ColourSource colour;
};

// Why a picture is opened: a header alone is read more cheaply by some decoders.
enum class OpenFor { Header, Pixels };

// One format family. `recognises` judges from the probe alone (its first bytes, its
// name, Qt's guess) and must be cheap; `open` reads the header and applies the size
// guard (pixelsAllowed), giving nothing with a message when the file is no readable
// picture of its kind.
struct PictureDecoder {
    const char* name;
    bool (*recognises)(PictureProbe& probe);
    std::unique_ptr<OpenPicture> (*open)(PictureProbe& probe, OpenFor purpose, QString* error);
};

// The first decoder of the table (library/decoders.cpp, in the order they are tried) that
// recognises the probed file; the last one takes any file.
const PictureDecoder& decoderFor(PictureProbe& probe);

// Shared by the decoders that read through Qt: the header checks of a reader on an open
// device. Fills `info` (the size upright by the orientation Qt reports for JPEG and TIFF,
// or libvips reads for WebP); false with a message otherwise.
bool readQtHeader(QImageReader& reader, const QString& path, PictureInfo& info, QString* error);

}  // namespace glimora
