/*
 * Builds image files in memory, some through real encoders and some byte by byte. For PNG, JPEG
 * and WebP the path is the same: fill a buffer with a repeatable pattern, encode it into memory
 * the library allocates, copy that into a vector and free the original, throwing when encoding
 * fails. The hand-built files append their fields in file order, so their dimensions can also be
 * values an encoder would refuse.
 */
#include "ImageFiles.h"

#include <spng.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <stb/stb_image_write.h>

namespace Oskeldar::Brevanta::Compile::Testing {

namespace {
// Depends on the index alone, so each run encodes the same pixels. Byte 33 is the low byte of
// 1221, which is 197, XORed with 33 >> 5 = 1, giving 196.
ImageBytes Pattern(int w, int h, int channels) {
    ImageBytes p(static_cast<std::size_t>(w) * h * channels);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 37u) ^ (i >> 5));
    return p;
}
void PutLe16(ImageBytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(ImageBytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void PutBe32(ImageBytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The size field counts its own four bytes and the type as well as the payload, so an empty
// payload gives 8 and a 12-byte one gives 20.
ImageBytes Box(const char* type, const ImageBytes& payload) {
    ImageBytes b;
    PutBe32(b, static_cast<std::uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

ImageBytes PngFile(std::uint32_t width, std::uint32_t height) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    const ImageBytes pixels = Pattern(static_cast<int>(width), static_cast<int>(height), 3);
    int err = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    void* out = err ? nullptr : spng_get_png_buffer(ctx, &length, &err);
    // After a successful fetch the buffer belongs to the caller, so it outlives the context and is
    // released with std::free.
    spng_ctx_free(ctx);
    if (!out) throw std::runtime_error("spng could not encode");
    ImageBytes b(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + length);
    std::free(out);
    return b;
}

ImageBytes JpegFile(int width, int height, bool progressive) {
    tjhandle h = tjInitCompress();
    const ImageBytes pixels = Pattern(width, height, 3);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    // A pitch of 0 means tightly packed rows. `out` starts null so that TurboJPEG allocates the
    // result, which is why tjFree releases it.
    const int r = tjCompress2(h, pixels.data(), width, 0, height, TJPF_RGB, &out, &length, TJSAMP_420, 85, flags);
    tjDestroy(h);
    if (r != 0) throw std::runtime_error("TurboJPEG could not encode");
    ImageBytes b(out, out + length);
    tjFree(out);
    return b;
}

ImageBytes WebpFile(int width, int height, WebpKind kind) {
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    if (kind == WebpKind::Extended) {
        // Lossy with an alpha channel is written as VP8X with ALPH and VP8 chunks.
        ImageBytes pixels = Pattern(width, height, 4);
        // Alpha ends up at 250 or less, so no pixel is opaque, not even in a 1x1 image, whose
        // alpha is 3. For a fully opaque picture libwebp would leave the alpha chunk out.
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(i % 251);
        length = WebPEncodeRGBA(pixels.data(), width, height, width * 4, 80, &out);
    } else {
        const ImageBytes pixels = Pattern(width, height, 3);
        length = kind == WebpKind::Lossy ? WebPEncodeRGB(pixels.data(), width, height, width * 3, 80, &out)
                                         : WebPEncodeLosslessRGB(pixels.data(), width, height, width * 3, &out);
    }
    if (length == 0) throw std::runtime_error("libwebp could not encode");
    ImageBytes b(out, out + length);
    WebPFree(out);
    return b;
}

ImageBytes BmpFile(int width, int height) {
    const ImageBytes pixels = Pattern(width, height, 3);
    ImageBytes b;
    // stb hands the file over in pieces, so each call appends. It takes a plain function pointer,
    // so the vector arrives through `context`.
    auto write = [](void* context, void* data, int size) {
        auto* out = static_cast<ImageBytes*>(context);
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    if (!stbi_write_bmp_to_func(write, &b, width, height, 3, pixels.data())) throw std::runtime_error("stb bmp");
    return b;
}

// With a header size of 40 the pixel data starts at 54 and the file is 58 bytes long. Sizes other
// than 12 take the 32-bit layout, whose fixed fields fill 16 bytes, with zeros after them up to
// the stated size.
ImageBytes DibFile(std::uint32_t headerSize, std::int32_t width, std::int32_t height) {
    ImageBytes b = {'B', 'M'};
    PutLe32(b, 14 + headerSize + 4);
    PutLe32(b, 0);
    PutLe32(b, 14 + headerSize);
    PutLe32(b, headerSize);
    if (headerSize == 12) {
        PutLe16(b, static_cast<std::uint16_t>(width));
        PutLe16(b, static_cast<std::uint16_t>(height));
        PutLe16(b, 1);
        PutLe16(b, 24);
    } else {
        PutLe32(b, static_cast<std::uint32_t>(width));
        PutLe32(b, static_cast<std::uint32_t>(height));
        PutLe16(b, 1);
        PutLe16(b, 24);
        while (b.size() < 14 + headerSize) b.push_back(0);
    }
    PutLe32(b, 0);  // one pixel row's worth
    return b;
}

ImageBytes GifFile(std::uint16_t width, std::uint16_t height) {
    ImageBytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(b, width);
    PutLe16(b, height);
    const std::uint8_t tail[] = {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
    b.insert(b.end(), tail, tail + sizeof tail);
    return b;
}

ImageBytes AvifFile(std::uint32_t width, std::uint32_t height, const char* brand, int filler) {
    ImageBytes ftyp(brand, brand + 4);
    PutBe32(ftyp, 0);
    ftyp.insert(ftyp.end(), {'m', 'i', 'f', '1', 'm', 'i', 'a', 'f'});
    ImageBytes ispe = {0, 0, 0, 0};
    PutBe32(ispe, width);
    PutBe32(ispe, height);
    // Boxes are built from the inside out, because a box's size is known once its payload is
    // complete. With a filler of 1, ispe takes 20 bytes, ipco 8 + 11 + 20 = 39, iprp 58 and meta
    // 81, the last with four extra bytes of version and flags ahead of its children.
    auto level = [&](const char* type, const ImageBytes& inner, bool full) {
        ImageBytes payload;
        if (full) payload = {0, 0, 0, 0};
        for (int i = 0; i < filler; ++i) {
            const ImageBytes other = Box("free", ImageBytes(3, 0));
            payload.insert(payload.end(), other.begin(), other.end());
        }
        payload.insert(payload.end(), inner.begin(), inner.end());
        return Box(type, payload);
    };
    const ImageBytes ipco = level("ipco", Box("ispe", ispe), false);
    const ImageBytes iprp = level("iprp", ipco, false);
    const ImageBytes meta = level("meta", iprp, true);
    ImageBytes file = Box("ftyp", ftyp);
    file.insert(file.end(), meta.begin(), meta.end());
    return file;
}

}  // namespace Oskeldar::Brevanta::Compile::Testing
