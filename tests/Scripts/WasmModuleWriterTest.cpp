/*
 * Checks the WebAssembly binary writer at three levels: exact bytes, exact error texts, and the
 * judgement of outside tools. Most tests add imports, functions and exports to a WasmModuleWriter,
 * call Assemble and compare the module, while instruction tests drive a WasmFunctionBuilder alone
 * and read its body. A failed build must yield no bytes and keep its first error. The
 * WasmWriterPeer tests pass finished modules to a validator, a runner and wasm-objdump, so the
 * expected bytes do not rest on this code alone.
 */
#include <gtest/gtest.h>

#include "Scripts/WasmModuleWriter.h"
#include "WasmPeers.h"

using namespace Oskeldar::Quorvane;

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kHeader = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};

// The needle must appear as one unbroken run, so the tests pass whole sections or bodies to avoid
// a chance match on a few bytes.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(WasmModuleWriter, EmptyWriterIsTheHeaderAlone) {
    WasmModuleWriter w;
    EXPECT_EQ(w.Assemble(), kHeader);
    EXPECT_EQ(w.Error(), "");
}

TEST(WasmModuleWriter, OneFunctionByteForByte) {
    WasmModuleWriter w;
    WasmFunctionBuilder& f = w.AddFunction({{WasmType::I32}, {WasmType::I32}});
    // Only the local.get is emitted by the test; the closing 0x0B in the expected body is added by
    // the writer.
    f.LocalGet(0);
    w.AddExport("id", 0);
    const Bytes expected = {
        0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,
        0x01, 0x06, 0x01, 0x60, 0x01, 0x7F, 0x01, 0x7F,  // type section
        0x03, 0x02, 0x01, 0x00,                          // function section
        0x07, 0x06, 0x01, 0x02, 'i', 'd', 0x00, 0x00,    // export section
        0x0A, 0x06, 0x01, 0x04, 0x00, 0x20, 0x00, 0x0B,  // code section
    };
    EXPECT_EQ(w.Assemble(), expected);
}

TEST(WasmModuleWriter, TypesAreShared) {
    WasmModuleWriter w;
    // Asking again for a known signature returns its first index. Parameters and results are kept
    // apart: f32 as a parameter is type 0, while f32 as a result is type 2.
    EXPECT_EQ(w.InternType({WasmType::F32}, {}), 0u);
    EXPECT_EQ(w.InternType({WasmType::I32}, {}), 1u);
    EXPECT_EQ(w.InternType({WasmType::F32}, {}), 0u);
    EXPECT_EQ(w.InternType({}, {WasmType::F32}), 2u);
    // Both references are used after the second call, so the writer must not move existing
    // builders when it adds one.
    WasmFunctionBuilder& a = w.AddFunction({{WasmType::I32}, {}});
    WasmFunctionBuilder& b = w.AddFunction({{WasmType::I32}, {}});
    EXPECT_EQ(a.TypeIndex(), 1u);
    EXPECT_EQ(b.TypeIndex(), 1u);
    EXPECT_EQ(b.FunctionIndex(), 1u);
    const Bytes m = w.Assemble();
    // Type section: three types, no fourth for the second function.
    const Bytes types = {0x01, 0x0D, 0x03, 0x60, 0x01, 0x7D, 0x00, 0x60, 0x01, 0x7F, 0x00, 0x60, 0x00, 0x01, 0x7D};
    EXPECT_TRUE(Contains(m, types));
    // The function section holds two entries, and both name type 1.
    EXPECT_TRUE(Contains(m, {0x03, 0x03, 0x02, 0x01, 0x01}));
}

// The flags byte is a sum: 1 for a maximum, 2 for shared and 4 for 64-bit. A shared 64-bit memory
// with a maximum gives 1 + 2 + 4 = 7. The maximum 65536 is written in groups of seven bits, lowest
// first: 0x80, 0x80, 0x04, where 4 * 16384 = 65536.
TEST(WasmModuleWriter, MemoryImportFlags) {
    struct Case {
        uint32_t minimum, maximum;
        bool shared, is64;
        Bytes limits;  // flags, minimum, maximum when present
    };
    const Case cases[] = {
        {1, WasmModuleWriter::kNoMaximum, false, true, {0x04, 0x01}},
        {1, 65536, true, false, {0x03, 0x01, 0x80, 0x80, 0x04}},
        {2, 3, false, false, {0x01, 0x02, 0x03}},
        {1, 65536, true, true, {0x07, 0x01, 0x80, 0x80, 0x04}},
        {0, WasmModuleWriter::kNoMaximum, false, false, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Every case needs a fresh writer, because a writer accepts only one memory import.
        WasmModuleWriter w;
        ASSERT_TRUE(w.AddMemoryImport("env", "memory", c.minimum, c.maximum, c.shared, c.is64));
        Bytes expected = kHeader;
        Bytes content = {0x01, 0x03, 'e', 'n', 'v', 0x06, 'm', 'e', 'm', 'o', 'r', 'y', 0x02};
        content.insert(content.end(), c.limits.begin(), c.limits.end());
        expected.push_back(0x02);
        // The content is at most 18 bytes, so its length fits in one byte; from 128 on, the length
        // would take two.
        expected.push_back(uint8_t(content.size()));
        expected.insert(expected.end(), content.begin(), content.end());
        EXPECT_EQ(w.Assemble(), expected) << int(c.limits[0]);
    }
}

// Constants are signed, so bit 6 of the last byte is the sign: 63 fits in one byte, but 64 would
// read as negative and needs a second. Indexes and offsets are unsigned: 200 is 72 plus the
// continuation bit, 0xC8, followed by 1. For loads and stores the alignment comes before the
// offset in the bytes, although the calls pass the offset first.
TEST(WasmModuleWriter, InstructionBytes) {
    struct Case {
        const char* what;
        void (*emit)(WasmFunctionBuilder&);
        Bytes bytes;
    };
    const Case cases[] = {
        {"i32.const -1", [](WasmFunctionBuilder& f) { f.I32Const(-1); }, {0x41, 0x7F}},
        {"i32.const 64", [](WasmFunctionBuilder& f) { f.I32Const(64); }, {0x41, 0xC0, 0x00}},
        {"i32.const 63", [](WasmFunctionBuilder& f) { f.I32Const(63); }, {0x41, 0x3F}},
        {"i32.const -65", [](WasmFunctionBuilder& f) { f.I32Const(-65); }, {0x41, 0xBF, 0x7F}},
        {"i32.const min", [](WasmFunctionBuilder& f) { f.I32Const(INT32_MIN); }, {0x41, 0x80, 0x80, 0x80, 0x80, 0x78}},
        {"f32.const 1", [](WasmFunctionBuilder& f) { f.F32Const(1.0f); }, {0x43, 0x00, 0x00, 0x80, 0x3F}},
        {"call 200", [](WasmFunctionBuilder& f) { f.Call(200); }, {0x10, 0xC8, 0x01}},
        {"f32.load", [](WasmFunctionBuilder& f) { f.F32Load(130, 2); }, {0x2A, 0x02, 0x82, 0x01}},
        {"f32.store", [](WasmFunctionBuilder& f) { f.F32Store(0, 1); }, {0x38, 0x01, 0x00}},
        {"block if else end end",
         [](WasmFunctionBuilder& f) {
             f.Block(WasmType::Empty);
             f.I32Const(1);
             f.If(WasmType::Empty);
             f.Else();
             f.End();
             // No condition is on the stack here and the builder still reports no error: it checks
             // block structure and indexes, not operands.
             f.BrIf(0);
             f.End();
         },
         {0x02, 0x40, 0x41, 0x01, 0x04, 0x40, 0x05, 0x0B, 0x0D, 0x00, 0x0B}},
        {"loop br", [](WasmFunctionBuilder& f) { f.Loop(WasmType::Empty); f.Br(0); f.End(); }, {0x03, 0x40, 0x0C, 0x00, 0x0B}},
        {"local 129", [](WasmFunctionBuilder& f) {
             // With no parameters the locals are 0 to 129, so 129 is the last valid one and the
             // first checks that an index of 128 or more takes two bytes. Declaring locals adds
             // nothing to the body.
             for (int i = 0; i < 130; ++i) f.AddLocal(WasmType::I32);
             f.LocalSet(129);
         }, {0x21, 0x81, 0x01}},
        {"emit", [](WasmFunctionBuilder& f) { f.Emit(WasmOp::I64ExtendI32U); }, {0xAD}},
    };
    for (const Case& c : cases) {
        // The last argument is the number of parameters, which take the first local indexes; here
        // there are none.
        WasmFunctionBuilder f(0, 0, 0);
        c.emit(f);
        EXPECT_EQ(f.Body(), c.bytes) << c.what;
        EXPECT_EQ(f.Error(), "") << c.what;
    }
}

TEST(WasmModuleWriter, LocalGroupsAreRunsOfOneType) {
    WasmModuleWriter w;
    WasmFunctionBuilder& f = w.AddFunction({{WasmType::I64}, {}});
    // The i64 parameter is local 0, so the first declared local is 1.
    EXPECT_EQ(f.AddLocal(WasmType::F32), 1u);
    f.AddLocal(WasmType::F32);
    f.AddLocal(WasmType::I32);
    // This f32 starts a new group, although f32 was used before. Joining it to the first group
    // would place it before the i32 and change the indexes already handed out.
    EXPECT_EQ(f.AddLocal(WasmType::F32), 4u);
    f.LocalGet(4);
    f.LocalSet(1);
    const Bytes m = w.Assemble();
    // Body: three groups (2 f32, 1 i32, 1 f32), then the code.
    EXPECT_TRUE(Contains(m, {0x03, 0x02, 0x7D, 0x01, 0x7F, 0x01, 0x7D, 0x20, 0x04, 0x21, 0x01, 0x0B}));
}

// One way to misuse the writer, with the exact text expected from Error. Some builders also check
// the return value of the refused call.
struct ErrorCase {
    const char* what;
    void (*build)(WasmModuleWriter&);
    const char* error;
};

const ErrorCase kErrorCases[] = {
    {"br 1 without blocks", [](WasmModuleWriter& w) { w.AddFunction({}).Br(1); },
     "function 0: branch label index 1 is past the outermost label"},
    {"br_if 2 in one block",
     [](WasmModuleWriter& w) {
         WasmFunctionBuilder& f = w.AddFunction({});
         f.Block(WasmType::Empty);
         // Inside one block, label 0 is the block and label 1 the function body, so 2 is the first
         // label that does not exist.
         f.BrIf(2);
         f.End();
     },
     "function 0: branch label index 2 is past the outermost label"},
    {"open block", [](WasmModuleWriter& w) { w.AddFunction({}).Block(WasmType::Empty); },
     "function 0: 1 block(s) left unclosed"},
    {"end without block", [](WasmModuleWriter& w) { w.AddFunction({}).End(); },
     "function 0: end with no open block -- the function's own end is emitted for you"},
    {"else outside if",
     [](WasmModuleWriter& w) {
         WasmFunctionBuilder& f = w.AddFunction({});
         f.Block(WasmType::Empty);
         f.Else();
         f.End();
     },
     "function 0: else with no open if"},
    {"local past the end",
     [](WasmModuleWriter& w) {
         WasmFunctionBuilder& f = w.AddFunction({{WasmType::I32, WasmType::I32}, {}});
         f.AddLocal(WasmType::F32);
         // Two parameters and one local make indexes 0 to 2 valid; this call must pass and the
         // next one must fail.
         f.LocalGet(2);
         f.LocalGet(3);
     },
     "function 0: local index 3 is out of range"},
    {"alignment 3", [](WasmModuleWriter& w) { w.AddFunction({}).F32Load(0, 3); },
     "function 0: alignment exceeds the natural alignment of a 4-byte access"},
    {"store alignment 3", [](WasmModuleWriter& w) { w.AddFunction({}).F32Store(0, 3); },
     "function 0: alignment exceeds the natural alignment of a 4-byte access"},
    {"missing callee",
     [](WasmModuleWriter& w) {
         // The import takes function index 0, so the function defined next is reported as function
         // 1.
         w.AddFunctionImport("env", "f", {});
         w.AddFunction({}).Call(5);
     },
     "function 1: calls function index 5, which does not exist"},
    {"export of a missing function",
     [](WasmModuleWriter& w) {
         w.AddFunction({});
         w.AddExport("x", 0);
         // Only function 0 exists. The export before this one is valid, so the message has to name
         // the one at fault.
         w.AddExport("gone", 1);
     },
     "export 'gone' names function index 1, which does not exist"},
    {"import after a function",
     [](WasmModuleWriter& w) {
         // Imported functions come first in the index space, so a late import would shift the
         // index of a function already defined.
         w.AddFunction({});
         EXPECT_EQ(w.AddFunctionImport("env", "late", {}), -1);
     },
     "host function 'late' imported after a function was defined"},
    {"second memory",
     [](WasmModuleWriter& w) {
         EXPECT_TRUE(w.AddMemoryImport("env", "memory", 1, WasmModuleWriter::kNoMaximum, false, false));
         EXPECT_FALSE(w.AddMemoryImport("env", "memory", 1, WasmModuleWriter::kNoMaximum, false, false));
     },
     "a second memory import -- the MVP format allows exactly one memory"},
    {"maximum below minimum",
     [](WasmModuleWriter& w) { EXPECT_FALSE(w.AddMemoryImport("env", "memory", 2, 1, true, false)); },
     "memory maximum is below its minimum"},
    {"shared without maximum",
     [](WasmModuleWriter& w) {
         EXPECT_FALSE(w.AddMemoryImport("env", "memory", 1, WasmModuleWriter::kNoMaximum, true, false));
     },
     "a shared memory import needs a maximum -- the threads proposal rejects an unbounded shared memory, so an "
     "engine would refuse the module rather than the import"},
    {"only the first error is kept",
     [](WasmModuleWriter& w) {
         WasmFunctionBuilder& f = w.AddFunction({});
         // The bad branch, the open block and the missing export that follow are errors too, but
         // must not replace this one.
         f.LocalGet(0);
         f.Br(4);
         f.Block(WasmType::Empty);
         w.AddExport("gone", 9);
     },
     "function 0: local index 0 is out of range"},
    {"builders in order",
     [](WasmModuleWriter& w) {
         w.AddFunction({});
         // Both this function and the next are wrong; the one with the lower index must be
         // reported.
         w.AddFunction({}).Block(WasmType::Empty);
         w.AddFunction({}).End();
     },
     "function 1: 1 block(s) left unclosed"},
};

TEST(WasmModuleWriter, ErrorsTheirTextsAndNoBytes) {
    for (const ErrorCase& c : kErrorCases) {
        WasmModuleWriter w;
        c.build(w);
        // Assemble runs before Error is read, because some faults, such as an open block, are
        // certain only once building has ended.
        EXPECT_TRUE(w.Assemble().empty()) << c.what;
        EXPECT_EQ(w.Error(), c.error) << c.what;
    }
}

TEST(WasmModuleWriter, FailedCheckAppendsNothing) {
    // One parameter, so local 0 is valid and local 1 is not.
    WasmFunctionBuilder f(0, 0, 1);
    f.Br(0);  // targets the body itself
    f.Br(1);
    f.LocalGet(1);
    f.F32Load(0, 5);
    f.Else();
    f.End();
    // Still appended after the earlier errors. The body therefore holds just the two accepted
    // instructions, the first branch and this one, while the error stays that of the first refused
    // call.
    f.LocalGet(0);
    EXPECT_EQ(f.Body(), (Bytes{0x0C, 0x00, 0x20, 0x00}));
    EXPECT_EQ(f.Error(), "branch label index 1 is past the outermost label");
}

TEST(WasmModuleWriter, BranchToTheBodyIsAccepted) {
    WasmModuleWriter w;
    // Label 0 outside any block is the function body itself, so the branch leaves the function and
    // needs no open block.
    w.AddFunction({}).Br(0);
    EXPECT_FALSE(w.Assemble().empty());
    EXPECT_EQ(w.Error(), "");
}

// Adds nothing to the base fixture but gives these tests a suite name of their own.
class WasmWriterPeer : public QvTest::WasmPeers {};

TEST_F(WasmWriterPeer, SignedConstantsRunInNode) {
    // The values sit on both sides of the one-byte limit of signed constants, -64 to 63, and of
    // 127, and include both ends of the int32 range.
    const int32_t values[] = {0, 63, 64, -64, -65, 127, 128, INT32_MAX, INT32_MIN};
    WasmModuleWriter w;
    ASSERT_TRUE(w.AddMemoryImport("env", "memory", 1, WasmModuleWriter::kNoMaximum, false, true));
    std::string names;
    for (size_t i = 0; i < std::size(values); ++i) {
        WasmFunctionBuilder& f = w.AddFunction({{}, {WasmType::I32}});
        f.I32Const(values[i]);
        const std::string name = "v" + std::to_string(i);
        w.AddExport(name, f.FunctionIndex());
        // The names form one list separated by spaces, "v0 v1 v2", with no space in front.
        names += (i ? " " : "") + name;
    }
    const Bytes m = w.Assemble();
    ASSERT_FALSE(m.empty()) << w.Error();
    const QvTest::ChildResult valid = Validate(m);
    ASSERT_TRUE(valid.Ok()) << valid.err;
    const QvTest::ChildResult ran = Returns(m, names, true);
    ASSERT_TRUE(ran.Ok()) << ran.err;
    std::string expected;
    // The runner must print one "name value" line per export in the order asked, such as "v1 63".
    for (size_t i = 0; i < std::size(values); ++i) expected += "v" + std::to_string(i) + " " + std::to_string(values[i]) + "\n";
    EXPECT_EQ(ran.out, expected);
}

TEST_F(WasmWriterPeer, ObjdumpSeesSectionsAndLocalGroups) {
    WasmModuleWriter w;
    ASSERT_TRUE(w.AddMemoryImport("env", "memory", 1, 65536, true, false));
    // The import is function 0 and its signature becomes type 0, so the function defined below is
    // function 1 with type 1. The call, the export and the dump lines use these numbers.
    w.AddFunctionImport("env", "deltaTime", {{}, {WasmType::F32}});
    WasmFunctionBuilder& f = w.AddFunction({{WasmType::I32}, {}});
    for (uint8_t t : {WasmType::F32, WasmType::F32, WasmType::I32, WasmType::F32}) f.AddLocal(t);
    f.Call(0);
    // Stores the f32 returned by the call in the first local after the parameter. Without it the
    // value would stay on the stack and the module would not validate, as the function returns
    // nothing.
    f.LocalSet(1);
    w.AddExport("run", 1);
    const Bytes m = w.Assemble();
    ASSERT_FALSE(m.empty()) << w.Error();
    ASSERT_TRUE(Validate(m).Ok());
    const QvTest::ChildResult dump = Objdump(m);
    ASSERT_TRUE(dump.Ok()) << dump.err;
    // The code size of 12 is 1 byte for the group count, 6 for three groups, 2 for the call, 2 for
    // local.set and 1 for the end.
    for (const char* part : {"Type[2]", " - type[0] () -> f32", " - type[1] (i32) -> nil", "Import[2]",
                             " - memory[0] pages: initial=1 max=65536 shared <- env.memory",
                             " - func[0] sig=0 <env.deltaTime> <- env.deltaTime", "Function[1]",
                             " - func[1] sig=1 <run>", "Export[1]", "Code[1]", " - func[1] size=12 <run>"})
        EXPECT_NE(dump.out.find(part), std::string::npos) << part << "\n" << dump.out;
    // The local groups as the disassembler reads them: 2 f32, 1 i32, 1 f32.
    const QvTest::ChildResult code = QvTest::RunChild({"wasm-objdump", "-d", Save(m)});
    ASSERT_TRUE(code.Ok()) << code.err;
    for (const char* group : {"02 7d                      | local[1..2] type=f32",
                              "01 7f                      | local[3] type=i32",
                              "01 7d                      | local[4] type=f32"})
        EXPECT_NE(code.out.find(group), std::string::npos) << group << "\n" << code.out;
}

TEST_F(WasmWriterPeer, RepeatedExportNamesAreWrittenAsAsked) {
    WasmModuleWriter w;
    w.AddFunction({});
    w.AddExport("run", 0);
    w.AddExport("run", 0);
    const Bytes m = w.Assemble();
    ASSERT_FALSE(m.empty()) << w.Error();
    // The section length 0x0D is one count byte plus two entries of six bytes: name length, three
    // letters, kind and index.
    EXPECT_TRUE(Contains(m, {0x07, 0x0D, 0x02, 0x03, 'r', 'u', 'n', 0x00, 0x00, 0x03, 'r', 'u', 'n', 0x00, 0x00}));
    // The validator refuses the repeat; refusing it is the compiler's duty, not the writer's.
    const QvTest::ChildResult valid = Validate(m);
    EXPECT_FALSE(valid.Ok());
    EXPECT_NE(valid.err.find("duplicate export"), std::string::npos) << valid.err;
}

}  // namespace
