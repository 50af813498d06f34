#pragma once
// The bytes of one source file under a byte budget, mapped read-only when nothing can
// truncate the file, otherwise read whole; plus the image format sniffer and the UI image budget.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class SourceBytes {
public:
    SourceBytes() = default;
    ~SourceBytes();
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;

    bool Open(const std::string& path, uint64_t budget, std::string& failure);
    void Close();

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool mapped() const { return view_ != nullptr; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    void* view_ = nullptr;  // the mapped view, or null when the bytes were read
    std::vector<uint8_t> buffer_;
};

constexpr uint64_t kUiImageSourceBudget = 67108864;    // 64 MiB
constexpr uint64_t kUiModelSourceBudget = 268435456;   // 256 MiB

// Maps the file read-only, or null. Only files that nothing can truncate are mapped (a
// memfd sealed against shrinking, a file on a read-only mount): a truncation would
// otherwise fault the reader.
void* MapFileReadOnly(const std::string& path, uint64_t byteCount);
bool ReadFileWhole(const std::string& path, uint64_t byteCount, std::vector<uint8_t>& out, std::string& failure);
std::string FormatOverBudgetMessage(const std::string& path, uint64_t size, uint64_t budget);

// 0 not recognised, 1 PNG, 2 JPEG, 3 GIF, 4 BMP, 5 WebP, 6 AVIF.
uint8_t SniffImageFormat(const uint8_t* data, uint64_t size);
const char* ImageFormatName(uint8_t format);

namespace UiDoc {
// At most 8192 px a side and 16777216 pixels.
bool CheckImageBudget(uint64_t width, uint64_t height, std::string& failure);
}  // namespace UiDoc

}  // namespace Oskeldar::Quorvane::Ui
