#pragma once
// Assembles a WebAssembly module (binary format, version 1) from imports, function types,
// function bodies and exports. Never throws: the first problem becomes an error text,
// later ones are ignored, and a module with an error assembles to no bytes. Knows nothing
// about scripts. One thread fills a writer and assembles it once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

struct WasmType {
    enum : uint8_t { I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, Empty = 0x40 };
};

// Opcodes the script compiler emits through Emit.
struct WasmOp {
    enum : uint8_t {
        I32Ne = 0x47, I32GeS = 0x4E, F32Eq = 0x5B, F32Gt = 0x5E, I32Add = 0x6A, I32Mul = 0x6C,
        I32And = 0x71, I64Add = 0x7C, F32Add = 0x92, F32Mul = 0x94, I32TruncF32U = 0xA9,
        I64ExtendI32U = 0xAD
    };
};

struct WasmFunctionType {
    std::vector<uint8_t> params;
    std::vector<uint8_t> results;
    bool operator==(const WasmFunctionType&) const = default;
};

class WasmFunctionBuilder {
public:
    WasmFunctionBuilder(uint32_t functionIndex, uint32_t typeIndex, uint32_t paramCount)
        : functionIndex_(functionIndex), typeIndex_(typeIndex), paramCount_(paramCount) {}

    uint32_t AddLocal(uint8_t valueType);
    void Emit(uint8_t opcode);
    void Block(uint8_t blockType);
    void Loop(uint8_t blockType);
    void If(uint8_t blockType);
    void Else();
    void End();
    void Br(uint32_t label);
    void BrIf(uint32_t label);
    void Call(uint32_t functionIndex);
    void LocalGet(uint32_t index);
    void LocalSet(uint32_t index);
    void I32Const(int32_t value);
    void F32Const(float value);
    void F32Load(uint32_t offset, uint32_t alignExponent);
    void F32Store(uint32_t offset, uint32_t alignExponent);

    uint32_t FunctionIndex() const { return functionIndex_; }
    uint32_t TypeIndex() const { return typeIndex_; }
    uint32_t CallBound() const { return callBound_; }
    const std::vector<uint8_t>& LocalTypes() const { return locals_; }
    const std::vector<uint8_t>& Body() const { return body_; }
    size_t OpenBlocks() const { return open_.size(); }
    const std::string& Error() const { return error_; }

private:
    void Fail(std::string text);
    void Branch(uint8_t opcode, uint32_t label);
    void Local(uint8_t opcode, uint32_t index);
    void Memory(uint8_t opcode, uint32_t offset, uint32_t alignExponent);

    uint32_t functionIndex_;
    uint32_t typeIndex_;
    uint32_t paramCount_;
    uint32_t callBound_ = 0;
    std::vector<uint8_t> locals_;
    std::vector<uint8_t> body_;  // without the function's final end
    std::vector<uint8_t> open_;  // 2 block, 3 loop, 4 if; innermost last
    std::string error_;
};

class WasmModuleWriter {
public:
    static constexpr uint32_t kNoMaximum = 0xFFFFFFFFu;

    uint32_t InternType(const std::vector<uint8_t>& params, const std::vector<uint8_t>& results);
    // -1 (and the writer's error) once a function has been defined.
    int32_t AddFunctionImport(std::string_view module, std::string_view field, const WasmFunctionType& type);
    bool AddMemoryImport(std::string_view module, std::string_view field, uint32_t minimum, uint32_t maximum,
                         bool shared, bool is64);
    // The writer owns the builder; the reference stays valid for the writer's life.
    WasmFunctionBuilder& AddFunction(const WasmFunctionType& type);
    void AddExport(std::string_view name, uint32_t functionIndex);
    // Empty when validation fails or the writer holds an error.
    std::vector<uint8_t> Assemble();
    const std::string& Error() const { return error_; }

private:
    struct Import {
        uint8_t kind = 0;  // 0 function, 2 memory
        std::string module, field;
        uint32_t typeIndex = 0;
        uint32_t minimum = 0, maximum = kNoMaximum;
        bool shared = false, is64 = false;
    };
    struct Export {
        std::string name;
        uint32_t functionIndex = 0;
    };
    void Fail(std::string text);
    bool Validate();

    std::vector<WasmFunctionType> types_;
    std::vector<Import> imports_;
    std::vector<Export> exports_;
    std::vector<std::unique_ptr<WasmFunctionBuilder>> functions_;
    uint32_t importedFunctions_ = 0;
    bool memoryImported_ = false;
    std::string error_;
};

void WasmAppendUnsigned(std::vector<uint8_t>& out, uint64_t value);
void WasmAppendSigned(std::vector<uint8_t>& out, int64_t value);

}  // namespace Oskeldar::Quorvane
