#pragma once
// A compiled page as the page store keeps it: its inputs with their digests, link runs over
// node numbers, link addresses and uidoc text. Views into bytes its owner keeps alive.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Core/Viewport.h"
#include "Loading/PageFile/CompiledPageFile.h"
#include "Loading/Tool/PageFetchOptions.h"

namespace Oskeldar::Brevanta::Tool {

// One resource of a stored page.
struct StoredInput {
    ResourceKind kind = ResourceKind::Document;  // document, style sheet, image or model
    uint8_t found = 0;                           // the snapshot held it
    uint16_t status = 0;
    uint64_t layoutWidthBits = 0;  // the request's layout width, its raw f64 bits
    std::array<uint8_t, 32> digest{};  // zero when not found
    std::string_view address;
    std::string_view first;   // the document's final address, a sheet's final address
    std::string_view second;  // an image's or model's file path
    uint64_t cacheKey = 0;
    std::array<uint8_t, 16> validators{};
};

// Kind, found flag, address, digest, both texts and the layout width bits.
bool SameInput(const StoredInput& a, const StoredInput& b) noexcept;
inline bool IsImageOrModel(const StoredInput& input) noexcept {
    return input.kind == ResourceKind::Image || input.kind == ResourceKind::Model;
}

struct StoredPage {
    std::string_view identity;  // the document resource's address
    std::string_view snapshotAddress;
    std::string_view baseAddress;
    std::string_view title;
    Target::QuorvaneUi::Viewport viewport;
    uint32_t layoutWidth = 0;  // the page's layout viewport width
    std::array<uint8_t, 16> cacheIdentity{};
    std::vector<StoredInput> inputs;  // the document first
    std::vector<PageFile::LinkRunValue> linkRows;  // node runs, by first node
    std::vector<std::string_view> linkAddresses;
    std::string_view document;  // uidoc text
    // Keeps the viewed bytes alive: the file for a page read, the title for one built.
    std::shared_ptr<const void> owner;
};

}  // namespace Oskeldar::Brevanta::Tool
