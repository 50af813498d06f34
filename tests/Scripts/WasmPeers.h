#pragma once
// The real WebAssembly peers of the script tests: wabt's validator, object dumper and text
// assembler, and Node, which runs a module through a small harness: the memory comes from
// a provider module (so a 64-bit memory needs no JavaScript constructor), "deltaTime" and
// "keyDown" answer from the test's inputs, and the slot arrays go in and come back as f32
// bit patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ChildProgram.h"
#include "Support/LoopbackPeers.h"

namespace QvTest {

inline uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float BitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

constexpr const char* kHarness = R"JS(
const fs = require('fs');
const f32 = (bits) => { const v = new DataView(new ArrayBuffer(4)); v.setUint32(0, bits >>> 0, true); return v.getFloat32(0, true); };
const bits = (f) => { const v = new DataView(new ArrayBuffer(4)); v.setFloat32(0, f, true); return v.getUint32(0, true); };
// One input file per argument, run in turn; their outputs are parted by "=next" lines.
const runOne = async (lines) => {
  const [modulePath, providerPath, mode] = lines;
  const mem64 = providerPath !== '-';
  const memory = mem64 ? (await WebAssembly.instantiate(fs.readFileSync(providerPath))).instance.exports.memory
                       : new WebAssembly.Memory({ initial: 1 });
  const out = [];
  if (mode === '=returns') {
    const m = await WebAssembly.instantiate(fs.readFileSync(modulePath), { env: { memory } });
    for (const name of lines[3].split(' ')) out.push(name + ' ' + m.instance.exports[name]());
  } else {
    const rows = Number(lines[3]);
    const dt = f32(Number(lines[4]));
    const keys = new Set(lines[5].split(' ').filter((s) => s.length).map(Number));
    const slotCount = Number(lines[6]);
    const env = { memory, deltaTime: () => dt, keyDown: (k) => (keys.has(k) ? 1 : 0) };
    const m = await WebAssembly.instantiate(fs.readFileSync(modulePath), { env });
    const view = new DataView(memory.buffer);
    const base = (k) => 64 + k * rows * 4;
    for (let k = 0; k < slotCount; ++k) {
      const values = lines[7 + k].split(' ').filter((s) => s.length).map(Number);
      for (let r = 0; r < rows; ++r) view.setUint32(base(k) + 4 * r, values[r] >>> 0, true);
    }
    const args = [];
    for (let k = 0; k < slotCount; ++k) args.push(mem64 ? BigInt(base(k)) : base(k));
    args.push(rows);
    m.instance.exports[mode](...args);
    for (let k = 0; k < slotCount; ++k) {
      const row = [];
      for (let r = 0; r < rows; ++r) row.push(view.getUint32(base(k) + 4 * r, true));
      out.push(row.join(' '));
    }
  }
  return out.join('\n') + '\n';
};
(async () => {
  const outs = [];
  for (const path of process.argv.slice(2)) {
    try {
      outs.push(await runOne(fs.readFileSync(path, 'utf8').split('\n')));
    } catch (e) {
      throw new Error(path + ': ' + e);
    }
  }
  process.stdout.write(outs.join('=next\n'));
})().catch((e) => { process.stderr.write(String(e) + '\n'); process.exit(1); });
)JS";

// A module that defines and exports a 64-bit memory of one page.
constexpr const char* kProviderText = "(module\n  (memory (export \"memory\") i64 1)\n)\n";

class WasmPeers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        const Shared& shared = Peers();
        ASSERT_FALSE(shared.dir.path.empty());
        ASSERT_TRUE(shared.failure.empty()) << shared.failure;
    }

    // The harness and the provider module, and the probe's answer, made once a process:
    // every case asserts that answer, and none writes to this folder.
    struct Shared {
        ScratchDir dir{"qv-wasm-peers"};
        std::string failure;  // empty when Node runs a memory64 module
        Shared() {
            if (dir.path.empty()) return;
            dir.Write("harness.js", kHarness);
            dir.Write("provider.wat", kProviderText);
            const ChildResult made =
                RunChild({"wat2wasm", "--enable-memory64", dir / "provider.wat", "-o", dir / "provider.wasm"});
            if (!made.Ok()) {
                failure = "wat2wasm: " + made.err;
                return;
            }
            Probe();
        }
        // The provider plus a one-function memory64 module must run, or Node cannot serve.
        void Probe() {
            const std::string probe = "(module (import \"env\" \"memory\" (memory i64 1))\n"
                                      "  (func (export \"f\") (result i32) (i32.const 41)))\n";
            dir.Write("probe.wat", probe);
            const ChildResult made =
                RunChild({"wat2wasm", "--enable-memory64", dir / "probe.wat", "-o", dir / "probe.wasm"});
            if (!made.Ok()) {
                failure = made.err;
                return;
            }
            dir.Write("probe.in", dir / "probe.wasm" + "\n" + dir / "provider.wasm" + "\n=returns\nf\n");
            std::vector<std::string> command = NodeHarness(dir);
            command.push_back(dir / "probe.in");
            const ChildResult ran = RunChild(command);
            if (ran.Ok() && ran.out == "f 41\n") return;
            const ChildResult version = RunChild({"node", "--version"});
            failure = "node cannot run a memory64 module: " + ran.err + " (node --version: " + version.out +
                      version.err + ")";
        }
    };
    // Node running the harness of `dir` (the input files follow).
    static std::vector<std::string> NodeHarness(const ScratchDir& dir) {
        return {"node", "--experimental-wasm-memory64", dir / "harness.js"};
    }
    static const Shared& Peers() {
        static const Shared shared;
        return shared;
    }
    static std::string Provider() { return Peers().dir / "provider.wasm"; }

    ChildResult RunNode(const std::string& inputName) {
        std::vector<std::string> command = NodeHarness(Peers().dir);
        command.push_back(dir_ / inputName);
        return RunChild(command);
    }

    std::string Save(const std::vector<uint8_t>& bytes) {
        const std::string name = "m" + std::to_string(++serial_) + ".wasm";
        dir_.Write(name, std::string(bytes.begin(), bytes.end()));
        return dir_ / name;
    }

    ChildResult Validate(const std::vector<uint8_t>& bytes) {
        return RunChild({"wasm-validate", "--enable-memory64", "--enable-threads", Save(bytes)});
    }

    ChildResult Objdump(const std::vector<uint8_t>& bytes) { return RunChild({"wasm-objdump", "-x", Save(bytes)}); }

    // Calls each export (no arguments) and returns "name value" lines.
    ChildResult Returns(const std::vector<uint8_t>& bytes, const std::string& names, bool mem64) {
        const std::string module = Save(bytes);
        dir_.Write("returns.in", module + "\n" + (mem64 ? Provider() : "-") + "\n=returns\n" + names + "\n");
        return RunNode("returns.in");
    }

    // Runs one handler over `slots` (f32 bit patterns, one array per slot, one entry per
    // row) and replaces them with what the handler left.
    struct HandlerRun {
        std::vector<uint8_t> bytes;
        std::string handler;
        bool mem64 = false;
        float deltaTime = 0;
        std::vector<uint32_t> keysDown;
        std::vector<std::vector<uint32_t>> slots;
    };
    bool RunHandler(const std::vector<uint8_t>& bytes, const std::string& handler, bool mem64, float deltaTime,
                    const std::vector<uint32_t>& keysDown, std::vector<std::vector<uint32_t>>& slots,
                    uint32_t rows, std::string& failure) {
        std::vector<HandlerRun> runs{{bytes, handler, mem64, deltaTime, keysDown, std::move(slots)}};
        const bool ok = RunHandlers(runs, rows, failure);
        slots = std::move(runs[0].slots);
        return ok;
    }
    // Every run in one start of Node, each module on a memory of its own, in turn.
    bool RunHandlers(std::vector<HandlerRun>& runs, uint32_t rows, std::string& failure) {
        std::vector<std::string> command = NodeHarness(Peers().dir);
        for (size_t i = 0; i < runs.size(); ++i) {
            const HandlerRun& run = runs[i];
            std::ostringstream in;
            in << Save(run.bytes) << "\n" << (run.mem64 ? Provider() : "-") << "\n" << run.handler << "\n" << rows
               << "\n" << FloatBits(run.deltaTime) << "\n";
            for (uint32_t k : run.keysDown) in << k << " ";
            in << "\n" << run.slots.size() << "\n";
            for (const auto& slot : run.slots) {
                for (uint32_t b : slot) in << b << " ";
                in << "\n";
            }
            const std::string name = "run" + std::to_string(i) + ".in";
            dir_.Write(name, in.str());
            command.push_back(dir_ / name);
        }
        const ChildResult r = RunChild(command);
        if (!r.Ok()) {
            failure = "node: " + r.err + (r.timedOut ? " (timed out)" : "");
            return false;
        }
        size_t at = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const size_t end = i + 1 < runs.size() ? r.out.find("=next\n", at) : r.out.size();
            if (end == std::string::npos) {
                failure = "the harness answered " + std::to_string(i) + " of " + std::to_string(runs.size()) +
                          " runs: " + r.out;
                return false;
            }
            std::istringstream out(r.out.substr(at, end - at));
            at = end + 6;
            for (auto& slot : runs[i].slots)
                for (uint32_t& b : slot)
                    if (!(out >> b)) {
                        failure = "short harness output for run " + std::to_string(i) + ": " + r.out;
                        return false;
                    }
        }
        return true;
    }

    ScratchDir dir_{"qv-wasm"};
    int serial_ = 0;
};

}  // namespace QvTest
