/*
 * Builds a WebAssembly binary in two stages: function builders append instruction bytes to their
 * own bodies while the writer collects types, imports and exports, then Assemble validates the
 * whole and writes the sections in ascending id order. Function indices count imported functions
 * first, so those imports have to come before the first defined function. An error stays with the
 * builder or writer that met it, and validation copies a builder's error into the writer with the
 * function index in front.
 */
#include "Scripts/WasmModuleWriter.h"

#include <cstring>

namespace Oskeldar::Quorvane {
namespace {

void AppendName(std::vector<uint8_t>& out, std::string_view name) {
    WasmAppendUnsigned(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
}

// The length stands before the content and varies in width, so a section is built in its own
// buffer first and copied in once its size is known.
void AppendSection(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& content) {
    out.push_back(id);
    WasmAppendUnsigned(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

// Unsigned LEB128: seven bits a byte, lowest first, with the top bit set while more follow. 300
// becomes 0xAC 0x02. The test comes after the push so that zero still writes one byte.
void WasmAppendUnsigned(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

void WasmAppendSigned(std::vector<uint8_t>& out, int64_t value) {
    for (;;) {
        const uint8_t byte = value & 0x7F;
        value >>= 7;  // arithmetic: the sign is carried down
        // Stops only when bit 6 of the last byte, which a reader extends as the sign, agrees with
        // what is left. 64 leaves value 0 but has bit 6 set, so it takes two bytes, 0xC0 0x00; -1
        // fits in the single byte 0x7F.
        const bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
        out.push_back(done ? byte : uint8_t(byte | 0x80));
        if (done) return;
    }
}

// Does not stop the caller: later instructions are still appended to the body, and the error
// surfaces when the writer validates.
void WasmFunctionBuilder::Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
}

uint32_t WasmFunctionBuilder::AddLocal(uint8_t valueType) {
    locals_.push_back(valueType);
    // Parameters and locals share one index space with parameters first, so in a function with two
    // parameters the first added local is 2.
    return paramCount_ + static_cast<uint32_t>(locals_.size()) - 1;
}

void WasmFunctionBuilder::Emit(uint8_t opcode) { body_.push_back(opcode); }

void WasmFunctionBuilder::Block(uint8_t blockType) {
    body_.insert(body_.end(), {0x02, blockType});
    // The kind is kept for Else, which has to know that the innermost open construct is an if; End
    // and the label check need only the depth.
    open_.push_back(2);
}

void WasmFunctionBuilder::Loop(uint8_t blockType) {
    body_.insert(body_.end(), {0x03, blockType});
    open_.push_back(3);
}

void WasmFunctionBuilder::If(uint8_t blockType) {
    body_.insert(body_.end(), {0x04, blockType});
    open_.push_back(4);
}

void WasmFunctionBuilder::Else() {
    if (open_.empty() || open_.back() != 4) return Fail("else with no open if");
    body_.push_back(0x05);
}

void WasmFunctionBuilder::End() {
    if (open_.empty()) return Fail("end with no open block -- the function's own end is emitted for you");
    body_.push_back(0x0B);
    open_.pop_back();
}

// Labels count outwards from 0, the innermost open block. With two blocks open, 0 and 1 name them,
// 2 names the function body and 3 fails.
void WasmFunctionBuilder::Branch(uint8_t opcode, uint32_t label) {
    // A label equal to the open-block count targets the function body itself.
    if (label > open_.size())
        return Fail("branch label index " + std::to_string(label) + " is past the outermost label");
    body_.push_back(opcode);
    WasmAppendUnsigned(body_, label);
}

void WasmFunctionBuilder::Br(uint32_t label) { Branch(0x0C, label); }
void WasmFunctionBuilder::BrIf(uint32_t label) { Branch(0x0D, label); }

void WasmFunctionBuilder::Call(uint32_t functionIndex) {
    body_.push_back(0x10);
    WasmAppendUnsigned(body_, functionIndex);
    // Holds one past the highest index called, so 0 means no calls. The check against the real
    // function count waits for Validate, which lets a body call a function that is added later.
    if (functionIndex + 1 > callBound_) callBound_ = functionIndex + 1;
}

void WasmFunctionBuilder::Local(uint8_t opcode, uint32_t index) {
    // A local has to be added before an instruction names it, since the bound is the count at this
    // moment. The sum is taken in 64 bits so that it cannot wrap.
    if (uint64_t(index) >= uint64_t(paramCount_) + locals_.size())
        return Fail("local index " + std::to_string(index) + " is out of range");
    body_.push_back(opcode);
    WasmAppendUnsigned(body_, index);
}

void WasmFunctionBuilder::LocalGet(uint32_t index) { Local(0x20, index); }
void WasmFunctionBuilder::LocalSet(uint32_t index) { Local(0x21, index); }

void WasmFunctionBuilder::I32Const(int32_t value) {
    body_.push_back(0x41);
    WasmAppendSigned(body_, value);
}

void WasmFunctionBuilder::F32Const(float value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);  // x86-64 is little-endian, as the format is
    body_.push_back(0x43);
    body_.insert(body_.end(), bytes, bytes + 4);
}

void WasmFunctionBuilder::Memory(uint8_t opcode, uint32_t offset, uint32_t alignExponent) {
    // The exponent is a power of two: 0, 1 and 2 promise 1, 2 and 4 bytes. The format rejects an
    // alignment above the access size, and both callers access four bytes.
    if (alignExponent > 2) return Fail("alignment exceeds the natural alignment of a 4-byte access");
    body_.push_back(opcode);
    // The format puts alignment before offset, the reverse of the parameter order here.
    WasmAppendUnsigned(body_, alignExponent);
    WasmAppendUnsigned(body_, offset);
}

void WasmFunctionBuilder::F32Load(uint32_t offset, uint32_t alignExponent) { Memory(0x2A, offset, alignExponent); }
void WasmFunctionBuilder::F32Store(uint32_t offset, uint32_t alignExponent) { Memory(0x38, offset, alignExponent); }

void WasmModuleWriter::Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
}

// Equal signatures share one entry, found by linear search. Entries are only ever appended, so an
// index handed out earlier stays right.
uint32_t WasmModuleWriter::InternType(const std::vector<uint8_t>& params, const std::vector<uint8_t>& results) {
    const WasmFunctionType type{params, results};
    for (size_t i = 0; i < types_.size(); ++i)
        if (types_[i] == type) return static_cast<uint32_t>(i);
    types_.push_back(type);
    return static_cast<uint32_t>(types_.size() - 1);
}

int32_t WasmModuleWriter::AddFunctionImport(std::string_view module, std::string_view field,
                                            const WasmFunctionType& type) {
    // Defined functions already hold indices that start after the imports. With two imports the
    // first defined function is 2; a third import would claim 2 as well and shift the targets of
    // calls already encoded.
    if (!functions_.empty()) {
        Fail("host function '" + std::string(field) + "' imported after a function was defined");
        return -1;
    }
    Import import;
    import.kind = 0;
    import.module = module;
    import.field = field;
    import.typeIndex = InternType(type.params, type.results);
    imports_.push_back(std::move(import));
    // Counts function imports alone: a memory import sits in the same list but uses up no function
    // index.
    return static_cast<int32_t>(importedFunctions_++);
}

bool WasmModuleWriter::AddMemoryImport(std::string_view module, std::string_view field, uint32_t minimum,
                                       uint32_t maximum, bool shared, bool is64) {
    if (memoryImported_) {
        Fail("a second memory import -- the MVP format allows exactly one memory");
        return false;
    }
    if (maximum != kNoMaximum && maximum < minimum) {
        Fail("memory maximum is below its minimum");
        return false;
    }
    // The flag and the maximum are tested together because the absent maximum is itself a value,
    // kNoMaximum, which the range check above lets through.
    if (shared && maximum == kNoMaximum) {
        Fail("a shared memory import needs a maximum -- the threads proposal rejects an unbounded shared memory, "
             "so an engine would refuse the module rather than the import");
        return false;
    }
    Import import;
    import.kind = 2;
    import.module = module;
    import.field = field;
    import.minimum = minimum;
    import.maximum = maximum;
    import.shared = shared;
    import.is64 = is64;
    imports_.push_back(std::move(import));
    memoryImported_ = true;
    return true;
}

WasmFunctionBuilder& WasmModuleWriter::AddFunction(const WasmFunctionType& type) {
    const uint32_t typeIndex = InternType(type.params, type.results);
    const uint32_t index = importedFunctions_ + static_cast<uint32_t>(functions_.size());
    // Each builder has its own allocation, so growing the vector moves pointers and leaves
    // references returned earlier intact.
    functions_.push_back(
        std::make_unique<WasmFunctionBuilder>(index, typeIndex, static_cast<uint32_t>(type.params.size())));
    return *functions_.back();
}

// The index is not checked until Validate, so an export may be added before the function it names.
void WasmModuleWriter::AddExport(std::string_view name, uint32_t functionIndex) {
    exports_.push_back({std::string(name), functionIndex});
}

// Runs at assembly because calls and exports may point forward; only then is the total of imported
// and defined functions final. It stops at the first problem.
bool WasmModuleWriter::Validate() {
    const uint64_t total = uint64_t(importedFunctions_) + functions_.size();
    for (const auto& f : functions_) {
        const std::string prefix = "function " + std::to_string(f->FunctionIndex()) + ": ";
        if (!f->Error().empty()) {
            Fail(prefix + f->Error());
            return false;
        }
        if (f->OpenBlocks() != 0) {
            Fail(prefix + std::to_string(f->OpenBlocks()) + " block(s) left unclosed");
            return false;
        }
        if (f->CallBound() > total) {
            // A bound above the total is at least 1, so the subtraction gives back the highest
            // called index without wrapping.
            Fail(prefix + "calls function index " + std::to_string(f->CallBound() - 1) + ", which does not exist");
            return false;
        }
    }
    for (const Export& e : exports_) {
        if (e.functionIndex >= total) {
            Fail("export '" + e.name + "' names function index " + std::to_string(e.functionIndex) +
                 ", which does not exist");
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> WasmModuleWriter::Assemble() {
    if (!error_.empty() || !Validate()) return {};
    // The magic number, a zero byte and "asm", then version 1 as a little-endian 32-bit value.
    std::vector<uint8_t> out{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    std::vector<uint8_t> s;
    // A section with no entries is left out altogether. Those written have to keep the format's
    // order, here 1, 2, 3, 7, 10.
    if (!types_.empty()) {
        s.clear();
        WasmAppendUnsigned(s, types_.size());
        for (const WasmFunctionType& t : types_) {
            // Marks the entry as a function type; parameters and results follow, each list with
            // its own count.
            s.push_back(0x60);
            WasmAppendUnsigned(s, t.params.size());
            s.insert(s.end(), t.params.begin(), t.params.end());
            WasmAppendUnsigned(s, t.results.size());
            s.insert(s.end(), t.results.begin(), t.results.end());
        }
        AppendSection(out, 1, s);
    }
    if (!imports_.empty()) {
        s.clear();
        WasmAppendUnsigned(s, imports_.size());
        for (const Import& i : imports_) {
            AppendName(s, i.module);
            AppendName(s, i.field);
            s.push_back(i.kind);
            if (i.kind == 0) {
                WasmAppendUnsigned(s, i.typeIndex);
                continue;
            }
            const bool hasMaximum = i.maximum != kNoMaximum;
            // Limit flags: 1 for a maximum, 2 for shared, 4 for 64-bit addresses. A shared 64-bit
            // memory with a maximum gives 7; a plain 32-bit one without gives 0, and then only the
            // minimum follows.
            s.push_back(uint8_t((hasMaximum ? 1 : 0) | (i.shared ? 2 : 0) | (i.is64 ? 4 : 0)));
            WasmAppendUnsigned(s, i.minimum);
            if (hasMaximum) WasmAppendUnsigned(s, i.maximum);
        }
        AppendSection(out, 2, s);
    }
    if (!functions_.empty()) {
        s.clear();
        WasmAppendUnsigned(s, functions_.size());
        // This section carries type indices only. Entry n pairs with body n of the code section,
        // so both loops have to walk functions_ in the same order; imported functions appear in
        // neither.
        for (const auto& f : functions_) WasmAppendUnsigned(s, f->TypeIndex());
        AppendSection(out, 3, s);
    }
    if (!exports_.empty()) {
        s.clear();
        WasmAppendUnsigned(s, exports_.size());
        for (const Export& e : exports_) {
            AppendName(s, e.name);
            // Export kind 0 is a function.
            s.push_back(0x00);
            WasmAppendUnsigned(s, e.functionIndex);
        }
        AppendSection(out, 7, s);
    }
    if (!functions_.empty()) {
        s.clear();
        WasmAppendUnsigned(s, functions_.size());
        std::vector<uint8_t> body;
        for (const auto& f : functions_) {
            body.clear();
            const std::vector<uint8_t>& locals = f->LocalTypes();
            // Only neighbours merge: i32, i32, f32, i32 gives (2, i32), (1, f32), (1, i32).
            // Joining the separate i32 runs would renumber locals that the body already refers to.
            std::vector<std::pair<uint32_t, uint8_t>> groups;  // maximal runs of one type
            for (uint8_t t : locals) {
                if (!groups.empty() && groups.back().second == t) ++groups.back().first;
                else groups.push_back({1, t});
            }
            WasmAppendUnsigned(body, groups.size());
            for (const auto& [count, t] : groups) {
                WasmAppendUnsigned(body, count);
                body.push_back(t);
            }
            body.insert(body.end(), f->Body().begin(), f->Body().end());
            // The function's own end, which the builder leaves out. It goes in before the size is
            // taken, because the size covers the local groups, the instructions and this byte.
            body.push_back(0x0B);
            WasmAppendUnsigned(s, body.size());
            s.insert(s.end(), body.begin(), body.end());
        }
        AppendSection(out, 10, s);
    }
    return out;
}

}  // namespace Oskeldar::Quorvane
