#pragma once
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"

namespace Oskeldar::Brevanta::Compile::Testing {

inline std::span<const unsigned char> Bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A page parsed in a fresh compile memory; a failed parse fails the test.
inline CompiledPage Parse(std::string_view html) {
    auto r = Html::ParseDocument(Bytes(html), CompileMemory());
    if (!r) {
        ADD_FAILURE() << "parse failed: " << Core::ErrorName(r.error());
        return CompiledPage();
    }
    return std::move(*r);
}

}  // namespace Oskeldar::Brevanta::Compile::Testing
