// The constant-buffer layouts the host writes, read back by reflection from the SPIR-V of
// the compiled kernels: block sizes and the frame's member offsets.
#include <map>
#include <string>
#include <vector>

#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// Compares the constant blocks inside compiled shaders with the sizes and offsets that the host
// writes. The test builds the fixed kernels and one permutation from a default stack, then hands
// each shader to Spirv. That type walks the bytecode once and stores what it learns about types in
// maps keyed by id, from which Block() finds a struct by name and Size() works out its bytes.
void ParticleLayoutsGpuReleaseAll() {
    ParticleGpu::ResetPermutations();
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

class ParticleLayoutsGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ParticleLayoutsGpuReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
};

// The struct types of one SPIR-V module by name, with member offsets and byte sizes.
struct Spirv {
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::vector<uint32_t>> structs;  // member type ids
    // Keyed by struct id and member index, in bytes.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;
    // Strides and scalar sizes are in bytes. constants maps a constant's id to its first value
    // word, which is enough for array lengths.
    std::map<uint32_t, uint32_t> strides, scalars, constants;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> vectors, arrays;  // element, count or length id

    explicit Spirv(IShader* shader) {
        const void* code = nullptr;
        Uint64 size = 0;
        shader->GetBytecode(&code, size);
        const uint32_t* w = static_cast<const uint32_t*>(code);
        // The module begins with a five-word header, and size counts bytes, hence the division.
        // Each instruction then starts with a word that holds its length in words in the upper
        // half and its opcode in the lower half.
        for (size_t i = 5; i < size / 4;) {
            const uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
            // A zero length would leave i where it is and loop forever.
            if (count == 0) break;
            const uint32_t* a = w + i + 1;
            if (op == 5) names[a[0]] = reinterpret_cast<const char*>(a + 1);
            if (op == 72 && a[2] == 35) offsets[{a[0], a[1]}] = a[3];
            if (op == 71 && a[1] == 6) strides[a[0]] = a[2];
            // Widths are stored in bits, so 32 becomes 4 bytes.
            if (op == 21 || op == 22) scalars[a[0]] = a[1] / 8;
            if (op == 23) vectors[a[0]] = {a[1], a[2]};
            if (op == 28) arrays[a[0]] = {a[1], a[2]};
            // A constant lists its type first and its own id second, unlike the type instructions,
            // whose own id comes first.
            if (op == 43) constants[a[1]] = a[2];
            if (op == 30) structs[a[0]] = std::vector<uint32_t>(a + 1, w + i + count);
            i += count;
        }
    }
    // Works down through nested types until it reaches scalars. A type that none of the maps hold
    // makes at() throw, so an unsupported kind cannot pass as a wrong size.
    uint32_t Size(uint32_t type) const {
        if (auto s = scalars.find(type); s != scalars.end()) return s->second;
        if (auto v = vectors.find(type); v != vectors.end()) return v->second.second * Size(v->second.first);
        // The length is itself the id of a constant and needs a second lookup. The stride includes
        // padding between elements: 32 elements at a stride of 16 take 512 bytes.
        if (auto a = arrays.find(type); a != arrays.end()) return constants.at(a->second.second) * strides.at(type);
        const std::vector<uint32_t>& m = structs.at(type);
        const uint32_t last = uint32_t(m.size() - 1);
        // The size is where the last member ends, without padding after it. A last member of 4
        // bytes at offset 12 gives 16.
        return offsets.at({type, last}) + Size(m[last]);
    }
    // The block of that name: its size and member offsets; size 0 when absent.
    std::pair<uint32_t, std::vector<uint32_t>> Block(const std::string& name) const {
        for (const auto& [id, members] : structs) {
            auto n = names.find(id);
            if (n == names.end() || n->second != name) continue;
            std::vector<uint32_t> at;
            for (uint32_t k = 0; k < members.size(); ++k) at.push_back(offsets.at({id, k}));
            return {Size(id), at};
        }
        return {0, {}};
    }
};

TEST_F(ParticleLayoutsGpu, ConstantBufferLayoutsOfTheCompiledKernels) {
    ASSERT_TRUE(ParticleGpu::CreateKernels());
    // The frame and parameter blocks are read from a permutation's emit and simulate kernels, so
    // one has to be built; a default stack is enough.
    const ParticleStack stack;
    std::string source, error;
    ASSERT_TRUE(stack.GenerateHlsl(source).ok);
    const uint16_t id = ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr);
    ASSERT_NE(id, kNoParticlePermutation) << error;
    ParticleFixedKernels& k = ParticleGpu::FixedKernels();
    struct Case {
        IShader* shader;
        const char* block;
        uint32_t bytes;
    };
    const Case cases[] = {
        {ParticleGpu::GetPermutation(id)->emit.shader, "QvParticleFrame", 48},
        {ParticleGpu::GetPermutation(id)->simulate.shader, "QvParticleParams", 512},
        {k.compactEmit.shader, "QvCompactParams", 16},
        {k.args.shader, "QvArgsParams", 16},
        {k.sortScatter.shader, "QvSortParams", 32},
    };
    for (const Case& c : cases) {
        // Ids have meaning only within one module, so each shader gets its own maps.
        const Spirv s(c.shader);
        const auto [bytes, offsets] = s.Block(c.block);
        // A block that is not found has size 0, so a renamed block fails here as well.
        EXPECT_EQ(bytes, c.bytes) << c.block;
        if (std::string(c.block) == "QvParticleFrame") {
            // Guards the begin() + 9 range below. Nine four-byte members end at byte 36 of 48, so
            // further members may follow and are not checked.
            ASSERT_GE(offsets.size(), 9u);
            // emitter position x, y, z, then dt, spawn count, capacity, seed, spawn base, effect id
            EXPECT_EQ(std::vector<uint32_t>(offsets.begin(), offsets.begin() + 9),
                      (std::vector<uint32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32}));
        }
        if (std::string(c.block) == "QvSortParams") {
            ASSERT_GE(offsets.size(), 5u);
            // Members 0 to 2 are the camera coordinates, so capacity is word 3 and the shift word
            // 4 of the block.
            EXPECT_EQ(offsets[3], 12u) << "capacity after the camera position";
            EXPECT_EQ(offsets[4], 16u) << "key shift";
        }
    }
}

}  // namespace
