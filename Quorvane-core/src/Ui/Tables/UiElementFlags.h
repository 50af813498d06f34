#pragma once
// Bits of an element's ui_flags cell.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

inline constexpr uint16_t kUiFlagHidden = 0x1;
inline constexpr uint16_t kUiFlagTextBaked = 0x8;
inline constexpr uint16_t kUiFlagClipsChildren = 0x20;
// A picture's tint and background layers are drawn under it, the picture itself untinted;
// with the second bit the background layers go over the picture, the tint still under it.
inline constexpr uint16_t kUiFlagBackgroundUnderPicture = 0x100;
inline constexpr uint16_t kUiFlagLayersOverPicture = 0x200;
inline constexpr uint16_t kUiFlagBakedOut = 0x80;
// Hidden, its text baked into a picture, or baked out: the draw extraction passes it over.
inline constexpr uint16_t kUiFlagsUndrawn = kUiFlagHidden | kUiFlagTextBaked | kUiFlagBakedOut;

}  // namespace Oskeldar::Quorvane::Ui
