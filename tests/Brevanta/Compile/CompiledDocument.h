#pragma once
// A page parsed, styled over the user-agent sheet and one author sheet, and walked into
// its compiled node table; a failed stage shows in `status`.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Cascade/CascadeMemory.h"
#include "CompileTestSupport.h"
#include "Compile/Counters.h"
#include "Compile/NodeTable.h"
#include "Compile/StyleResolution.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile::Testing {

struct CompiledDocument {
    CompiledPage page;
    Css::StyleContext context;
    Css::CascadeMemory memory;
    Css::StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    Core::Status status;
    std::uint32_t sheetTextStart = 0, sheetTextEnd = 0;  // the author sheet's range of the context's text

    CompiledDocument(const std::string& html, const std::string& css, std::uint64_t generatedLimit = 0xFFFFFFFFull)
        : page(Parse(html)), context(Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend())) {
        EXPECT_TRUE(Css::ParseUserAgentSheet(context));
        sheetTextStart = context._text.count;
        EXPECT_TRUE(Css::ParseStyleSheet(context, css, 1, 0, 0).has_value()) << css;
        sheetTextEnd = context._text.count;
        const std::uint32_t n = page.view->ElementCount();
        memory.Create(Css::CascadeLimits::ForDocument(n), Quorvane::VirtualMemoryBackend());
        memory.ResetForDocument(n);
        status = ResolveElementStyles(context, *page.view, memory, environment);
        EXPECT_TRUE(status);
        CounterScope counters(*page.view, memory.Output(), context);
        status = BuildCompiledNodes(page, context, memory.Output(), counters, generatedLimit);
    }
};

}  // namespace Oskeldar::Brevanta::Compile::Testing
