#pragma once
// The codecs' short spelling of std::string_view; a source takes it with
// `using namespace ShortNames;`, so one alias serves every file of a unity batch.
#include <string_view>

namespace Oskeldar::Brevanta::Http::ShortNames {

using sv = std::string_view;

}  // namespace Oskeldar::Brevanta::Http::ShortNames
