// A picture libvips loads whole (HEIF, AVIF, JPEG XL): the loader's header, then one
// decode into 8-bit RGB or RGBA, averaged down in the same pass toward the size asked
// for, since these loaders cannot shrink on load. Internal to the picture library.
#pragma once

#include "library/decoder.h"
#include "library/vipsbridge.h"

namespace glimora {

class OpenVipsPicture : public OpenPicture {
public:
    OpenVipsPicture(vips::VImage image, const QString& path) : image_(std::move(image)), path_(path) {}

    std::optional<QImage> decode(QSize atLeast, QString* error) override;

private:
    vips::VImage image_;
    QString path_;
};

// The header every whole-picture loader shares: the size guard, then the size, alpha
// and depth of `v`, under `format`, already upright (orientation 1). Nothing, with a
// message, when the size is refused.
std::unique_ptr<OpenVipsPicture> openVipsPicture(vips::VImage v, const QString& path, const char* format,
                                                 QString* error);

}  // namespace glimora
