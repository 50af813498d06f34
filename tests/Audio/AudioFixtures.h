#pragma once
// Fixtures of the audio tests, made by sox in a temporary folder (nothing stored), and the
// reference decodes of sox and oggdec read back as floats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QvAudioTest {

inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<float> ReadF32(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    std::vector<float> f(b.size() / 4);
    if (!f.empty()) std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder of its own for one test program's fixtures, removed at exit.
class FixtureFolder {
public:
    FixtureFolder() {
        char t[] = "/tmp/qv-audio-XXXXXX";
        if (char* d = mkdtemp(t)) path_ = d;
    }
    ~FixtureFolder() {
        if (!path_.empty()) Run("rm -rf '" + path_ + "'");
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    bool Ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// `sox ARGS`, true when sox made the file.
inline bool Sox(const std::string& args) { return Run("sox " + args) == 0; }

// sox's own decode of a file, as 32-bit floats at the file's rate and channels.
inline std::vector<float> SoxF32(const std::string& in, const std::string& out) {
    if (!Sox("'" + in + "' -t f32 '" + out + "'")) return {};
    return ReadF32(out);
}

inline uint64_t SoxiSamples(const std::string& path) {
    return std::strtoull(Capture("soxi -s '" + path + "'").c_str(), nullptr, 10);
}

}  // namespace QvAudioTest
