#pragma once
// A WebAssembly runtime for tests: one Node child process (64-bit memory enabled) with a
// small harness, spoken to over pipes one line at a time, installed in place of this
// build's absent runtime for the length of a test program. Each instance gets a linear
// memory of its own; a handler call copies each slot's f32 array from the host addresses
// into that memory, passes the module the offsets of the copies, and copies the arrays
// back after the call, so no module ever addresses host memory. Waits are on the pipes,
// 10 s at most each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/WasmRuntime.h"
#include "Support/ChildProgram.h"

namespace QvTest {

constexpr const char* kNodeRuntimeHarness = R"JS(
const readline = require('readline');
// A module that defines and exports a 64-bit memory of 16 pages.
const provider = Buffer.from('0061736d010000000503010410070a01066d656d6f72790200', 'hex');
const instances = new Map();
let next = 1;
const names = ['onStart', 'onUpdate', 'onUiEvent'];
const rl = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
const reply = (s) => process.stdout.write(s.replace(/\n/g, ' ') + '\n');
async function serve(line) {
  const p = line.split(' ');
  if (p[0] === 'inst') {
    const memory = (await WebAssembly.instantiate(provider)).instance.exports.memory;
    const state = { dt: 0, keys: new Set() };
    const env = {
      memory,
      deltaTime: () => { if (state.trap) throw new Error('trap planted in deltaTime'); return state.dt; },
      keyDown: (k) => (state.keys.has(k) ? 1 : 0),
    };
    const m = await WebAssembly.instantiate(Buffer.from(p[1], 'hex'), { env });
    instances.set(next, { exports: m.instance.exports, memory, state });
    return 'ok ' + next++;
  }
  if (p[0] === 'live') return 'ok ' + instances.size;
  const it = instances.get(Number(p[1]));
  if (!it) throw new Error('no instance ' + p[1]);
  const fn = it.exports[names[Number(p[2])]];
  if (p[0] === 'has') return 'ok ' + (typeof fn === 'function' ? 1 : 0);
  if (p[0] === 'trap') { it.state.trap = true; return 'ok'; }
  if (p[0] === 'rel') { instances.delete(Number(p[1])); return 'ok'; }
  if (p[0] === 'arity') return 'ok ' + (typeof fn === 'function' ? fn.length : -1);
  if (p[0] === 'call') {
    if (typeof fn !== 'function') throw new Error('the instance exports no handler ' + p[2]);
    const rows = Number(p[3]);
    it.state.dt = Buffer.from(p[4], 'hex').readFloatLE(0);
    it.state.keys = new Set(p[5] === '-' ? [] : p[5].split(',').map(Number));
    const slots = p.slice(6);
    const args = [];
    slots.forEach((hex, k) => {
      const bytes = Buffer.from(hex, 'hex');
      new Uint8Array(it.memory.buffer, k * rows * 4, bytes.length).set(bytes);
      args.push(BigInt(k * rows * 4));
    });
    args.push(rows);
    fn(...args);
    const back = slots.map((hex, k) => Buffer.from(it.memory.buffer, k * rows * 4, rows * 4).toString('hex'));
    return 'ok ' + back.join(' ');
  }
  throw new Error('unknown request ' + p[0]);
}
rl.on('line', (line) => {
  chain = chain.then(() => serve(line)).then(reply, (e) => reply('err ' + (e && e.message ? e.message : String(e))));
});
rl.on('close', () => chain.then(() => process.exit(0)));
)JS";

class NodeWasmRuntime {
public:
    struct Call {
        uint32_t kind = 0;
        uint32_t rows = 0;
        std::vector<uint64_t> addresses;
    };

    // Starts Node and installs the runtime; empty on success, else why not.
    std::string Start() {
        signal(SIGPIPE, SIG_IGN);  // a Node that died answers as a failed write
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execlp("node", "node", "--experimental-wasm-memory64", "-e", kNodeRuntimeHarness, (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toNode_ = in[1];
        fromNode_ = out[0];
        if (pid_ < 0) return "fork failed";
        std::string live;
        if (!Request("live", live) || live != "0") return "node did not answer: " + live;
        Current() = this;
        previous_ = Oskeldar::Quorvane::WasmRuntime::InstallHooks(&kHooks);
        return {};
    }

    // Uninstalls, closes the pipe and waits for Node to end (10 s at most).
    void Stop() {
        if (pid_ <= 0) return;
        Oskeldar::Quorvane::WasmRuntime::InstallHooks(previous_);
        Current() = nullptr;
        close(toNode_);
        pollfd p{fromNode_, POLLIN, 0};
        const long long deadline = MonotonicMs() + 10000;
        for (char buf[256];;) {
            const long long left = deadline - MonotonicMs();
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
                kill(pid_, SIGKILL);
                break;
            }
            if (read(fromNode_, buf, sizeof buf) <= 0) break;  // end of file: Node has exited
        }
        close(fromNode_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Answer text after "ok "; false with the error text (or the failure) in `answer`.
    bool Request(const std::string& line, std::string& answer) {
        const std::string sent = line + "\n";
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = write(toNode_, sent.data() + at, sent.size() - at);
            if (n <= 0) return answer = "write to node failed", false;
            at += size_t(n);
        }
        const long long deadline = MonotonicMs() + 10000;
        size_t lf;
        while ((lf = pending_.find('\n')) == std::string::npos) {
            pollfd p{fromNode_, POLLIN, 0};
            const long long left = deadline - MonotonicMs();
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) return answer = "node did not answer in 10 s", false;
            char buf[65536];
            const ssize_t n = read(fromNode_, buf, sizeof buf);
            if (n <= 0) return answer = "node closed its output", false;
            pending_.append(buf, size_t(n));
        }
        const std::string reply = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        const bool ok = reply.rfind("ok", 0) == 0;
        answer = reply.size() > 3 ? reply.substr(3) : std::string();
        return ok;
    }

    uint32_t LiveInstances() {
        std::string live;
        return Request("live", live) ? uint32_t(std::stoul(live)) : ~0u;
    }

    // From now on the instance's deltaTime import throws, so a handler that reads it fails
    // mid-run and nothing it wrote is copied back.
    bool PlantTrap(int32_t instance) {
        std::string answer;
        return Request("trap " + std::to_string(instance), answer);
    }

    bool reportNoExports = false;
    std::vector<Call> calls;

private:
    static NodeWasmRuntime*& Current() {
        static NodeWasmRuntime* current = nullptr;
        return current;
    }

    static std::string Hex(const void* data, size_t size) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < size; ++i) {
            const uint8_t b = static_cast<const uint8_t*>(data)[i];
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s;
    }

    static bool Unhex(const std::string& hex, void* data, size_t size) {
        if (hex.size() != size * 2) return false;
        for (size_t i = 0; i < size; ++i)
            static_cast<uint8_t*>(data)[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        return true;
    }

    static int32_t Instantiate(const uint8_t* bytes, size_t count, Oskeldar::Quorvane::ScriptHostInputs* inputs,
                               std::string& error) {
        NodeWasmRuntime* self = Current();
        std::string answer;
        if (!self->Request("inst " + Hex(bytes, count), answer)) return error = answer, -1;
        self->inputs_ = inputs;
        return int32_t(std::stol(answer));
    }

    static bool HasExport(int32_t instance, uint32_t kind) {
        NodeWasmRuntime* self = Current();
        std::string answer;
        return !self->reportNoExports && self->Request("has " + std::to_string(instance) + " " + std::to_string(kind), answer) &&
               answer == "1";
    }

    static bool CallHandler(int32_t instance, uint32_t kind, const uint64_t* slots, uint32_t rows, std::string& error) {
        NodeWasmRuntime* self = Current();
        std::string answer;
        const std::string target = std::to_string(instance) + " " + std::to_string(kind);
        if (!self->Request("arity " + target, answer)) return error = answer, false;
        const int arity = std::stoi(answer);
        if (arity < 1) return error = "the instance exports no handler " + std::to_string(kind), false;
        const uint32_t slotCount = uint32_t(arity - 1);
        Call call{kind, rows, std::vector<uint64_t>(slots, slots + slotCount)};
        self->calls.push_back(call);
        const Oskeldar::Quorvane::ScriptHostInputs empty;
        const Oskeldar::Quorvane::ScriptHostInputs& in = self->inputs_ ? *self->inputs_ : empty;
        std::string keys;
        for (uint32_t code = 0; code < in.keys.size(); ++code)
            if (in.keys[code]) keys += (keys.empty() ? "" : ",") + std::to_string(code);
        std::string line = "call " + target + " " + std::to_string(rows) + " " + Hex(&in.deltaTime, 4) + " " +
                           (keys.empty() ? "-" : keys);
        for (uint32_t k = 0; k < slotCount; ++k) line += " " + Hex(reinterpret_cast<const void*>(slots[k]), rows * 4u);
        if (!self->Request(line, answer)) return error = answer, false;
        size_t at = 0;
        for (uint32_t k = 0; k < slotCount; ++k) {
            const size_t space = answer.find(' ', at);
            const std::string hex = answer.substr(at, space == std::string::npos ? std::string::npos : space - at);
            if (!Unhex(hex, reinterpret_cast<void*>(slots[k]), rows * 4u)) return error = "malformed answer", false;
            at = space == std::string::npos ? answer.size() : space + 1;
        }
        return true;
    }

    static void Release(int32_t instance) {
        std::string answer;
        if (NodeWasmRuntime* self = Current()) self->Request("rel " + std::to_string(instance), answer);
    }

    static constexpr Oskeldar::Quorvane::WasmRuntimeHooks kHooks{
        "node", {false, false, true}, false, true, 0, Instantiate, HasExport, CallHandler, Release};

    pid_t pid_ = -1;
    int toNode_ = -1, fromNode_ = -1;
    std::string pending_;
    Oskeldar::Quorvane::ScriptHostInputs* inputs_ = nullptr;
    const Oskeldar::Quorvane::WasmRuntimeHooks* previous_ = nullptr;
};

}  // namespace QvTest
