#pragma once
// Per-tag-code tables of the tree builder: element sets and the in-body tag classes.
#include <cstdint>

#include "Html/NameTables.h"
#include "Html/TreeBuilder.h"

namespace Oskeldar::Brevanta::Html::TreeTables {

inline constexpr std::uint8_t kNoscriptCode = 66;
inline constexpr std::uint8_t kRubyCode = 79;
inline constexpr std::uint8_t kRpCode = 77;
inline constexpr std::uint8_t kRtCode = 78;
inline constexpr std::uint8_t kOptgroupCode = 69;

bool IsImpliedEnd(std::uint8_t code) noexcept;
bool IsImpliedEndThorough(std::uint8_t code) noexcept;  // the thorough additions only
bool IsFormatting(std::uint8_t code) noexcept;
bool IsForeignBreakout(std::uint8_t code) noexcept;
bool IsHeadContent(std::uint8_t code) noexcept;  // base ... title, handled by the in-head rules
// template 1, td and th 2, caption 3, colgroup 4, table 5, tbody/tfoot/thead 6, tr 7.
std::uint8_t TableContextClass(std::uint8_t code) noexcept;
std::uint8_t StartClass(std::uint8_t code) noexcept;
std::uint8_t EndClass(std::uint8_t code) noexcept;

inline constexpr std::uint8_t kStartOther = 24;
inline constexpr std::uint8_t kEndOther = 11;

}  // namespace Oskeldar::Brevanta::Html::TreeTables
