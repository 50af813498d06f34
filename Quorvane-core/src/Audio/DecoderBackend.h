#pragma once
// Private to the decoder layer: the byte sources the formats read and the one interface
// each format implements (native rate, native channels, interleaved float).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Audio/Decoder.h"

namespace Oskeldar::Quorvane::Audio {

// Random-access bytes of one file: a memory image (not owned) or an open regular file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Bytes copied from offset (fewer at the end, 0 past it or on a read error).
    virtual size_t ReadAt(uint64_t offset, void* dst, size_t n) = 0;
    // The memory image, or null for a file.
    virtual const uint8_t* Data() const { return nullptr; }
    // The open descriptor of a file source, or -1.
    virtual int Descriptor() const { return -1; }
};

// A read position over a byte source, for the libraries that read through callbacks.
struct ByteCursor {
    ByteSource* bytes = nullptr;
    uint64_t pos = 0;
    size_t Read(void* dst, size_t n) {
        const size_t got = bytes->ReadAt(pos, dst, n);
        pos += got;
        return got;
    }
    // whence as fseek's; -1 (and no move) when the position would fall before the start.
    int64_t Seek(int64_t offset, int whence) {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(pos) : int64_t(bytes->Size());
        if (base + offset < 0) return -1;
        pos = uint64_t(base + offset);
        return int64_t(pos);
    }
};

std::unique_ptr<ByteSource> MemoryByteSource(const void* bytes, size_t size);
// None when the path is not a regular file that opens.
std::unique_ptr<ByteSource> FileByteSource(const std::string& path);

class DecoderBackend {
public:
    virtual ~DecoderBackend() = default;
    virtual AudioFormat Format() const = 0;
    virtual uint32_t Channels() const = 0;
    virtual uint32_t Rate() const = 0;
    // Native frames, or kNoLength.
    virtual uint64_t LengthFrames() const = 0;
    // Up to `frames` native interleaved frames; 0 at the end or after an error.
    virtual uint64_t Read(float* out, uint64_t frames) = 0;
    virtual bool Rewind() = 0;
    // A decode error ended the data before its end.
    virtual bool Failed() const { return false; }
};

// Each returns none when the bytes are not its format or the format is refused.
std::unique_ptr<DecoderBackend> OpenWav(std::unique_ptr<ByteSource> bytes);
std::unique_ptr<DecoderBackend> OpenVorbis(std::unique_ptr<ByteSource> bytes);
std::unique_ptr<DecoderBackend> OpenFlac(std::unique_ptr<ByteSource> bytes);
std::unique_ptr<DecoderBackend> OpenMp3(std::unique_ptr<ByteSource> bytes);

}  // namespace Oskeldar::Quorvane::Audio
