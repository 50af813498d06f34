/*
 * Turns an imported model, and the animation settings going the other way, into flat byte streams
 * and back, so that they can cross between the engine and the import process. The format has no
 * field tags: a stream is a magic followed by raw values and counted lists, and its meaning lies
 * in the order alone, so a Put function and its reader must change together. The writer trusts its
 * data, while the reader bounds counts by the bytes left and keeps its first failure. Results are
 * built in a local object and handed over only once the whole stream has been accepted.
 */
#include "Import/Model/ImportReply.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Oskeldar::Quorvane::Import {

namespace {

// Eight characters without a terminating zero. The two differ, so a settings stream handed to
// Read, or a reply handed to ReadSettings, is refused at its first field.
constexpr char kReplyMagic[8] = {'Q', 'V', 'I', 'M', 'P', 'O', 'R', '1'};
constexpr char kSettingsMagic[8] = {'Q', 'V', 'A', 'N', 'I', 'M', 'S', '1'};

// Into a string, or through a buffer into a descriptor (a large list goes out directly, so
// a model of many megabytes is never copied whole once more).
class ReplyWriter {
public:
    // With the default of -1 everything gathers in `out`; with a descriptor `out` is a buffer, and
    // the caller has to Flush at the end.
    explicit ReplyWriter(int fd = -1) : fd_(fd) {}
    std::string out;
    // Turns false at the first failed write; Send then does nothing more, so callers need to check
    // it just once, at the end.
    bool ok = true;
    // Copies the value's memory as it lies, in native byte order and with padding, so writer and
    // reader must share the same type layouts.
    template <typename T> void Put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        Bytes(&v, sizeof v);
    }
    void Bytes(const void* p, size_t n) {
        if (fd_ < 0 || n < (size_t(1) << 16)) {
            out.append(static_cast<const char*>(p), n);
            if (fd_ >= 0 && out.size() >= (size_t(1) << 20)) Flush();
            return;
        }
        // The buffered bytes go out first to keep the stream in order. For a 3 MB list the 8-byte
        // count waits in `out`: it is flushed here, then the list is sent directly from the
        // vector.
        Flush();
        Send(p, n);
    }
    void Flush() {
        if (fd_ < 0) return;
        Send(out.data(), out.size());
        out.clear();
    }
    void Text(const std::string& s) {
        Put(uint64_t(s.size()));
        Bytes(s.data(), s.size());
    }
    // The count is in items, not bytes: a list of 10 floats takes 8 + 40 bytes.
    template <typename T> void List(const std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        Put(uint64_t(v.size()));
        Bytes(v.data(), v.size() * sizeof(T));
    }
    void Texts(const std::vector<std::string>& v) {
        Put(uint64_t(v.size()));
        for (const std::string& s : v) Text(s);
    }

private:
    void Send(const void* p, size_t n) {
        const char* at = static_cast<const char*>(p);
        // write may take fewer bytes than asked, so it is repeated from where it stopped; an
        // interruption by a signal is no failure.
        while (ok && n > 0) {
            const ssize_t done = write(fd_, at, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                ok = false;
                break;
            }
            at += done, n -= size_t(done);
        }
    }
    int fd_;
};

// Every read checks what is left, so a count can never make it allocate or copy more than
// the bytes hold; the first failure sticks.
class ReplyReader {
public:
    // Borrows the bytes without copying them; they must outlive the reader.
    ReplyReader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool ok = true;
    std::string why;

    // Keeps the first reason, since later failures only follow from it. Returning false lets
    // callers write `return Refuse(...)`.
    bool Refuse(const std::string& reason) {
        if (ok) why = reason;
        ok = false;
        return false;
    }
    // After a failure this returns false and leaves `v` as it was, so callers can chain reads and
    // check `ok` once at the end. memcpy is used because a field after a text may lie at an
    // unaligned address.
    template <typename T> bool Get(T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!ok) return false;
        if (left_ < sizeof v) return Refuse("it ends inside a field");
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v, left_ -= sizeof v;
        return true;
    }
    // A count of items of at least `minimum` bytes each, bounded by what is left.
    bool Count(uint64_t& n, size_t minimum) {
        if (!Get(n)) return false;
        // Dividing avoids the overflow that n * minimum could have: with 100 bytes left and items
        // of 8 bytes, 12 pass and 13 are refused, and so is a count near 2^64.
        if (minimum > 0 && n > left_ / minimum) return Refuse("a count of " + std::to_string(n) + " overruns its bytes");
        return true;
    }
    bool Text(std::string& s) {
        uint64_t n = 0;
        if (!Count(n, 1)) return false;
        s.assign(reinterpret_cast<const char*>(p_), size_t(n));
        p_ += n, left_ -= n;
        return true;
    }
    template <typename T> bool List(std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        uint64_t n = 0;
        if (!Count(n, sizeof(T))) return false;
        // The memory is reserved only after Count has shown that the bytes are there.
        v.resize(size_t(n));
        if (n) std::memcpy(v.data(), p_, size_t(n) * sizeof(T));
        p_ += n * sizeof(T), left_ -= n * sizeof(T);
        return true;
    }
    bool Texts(std::vector<std::string>& v) {
        uint64_t n = 0;
        // A text takes at least the 8 bytes of its length, even when it is empty.
        if (!Count(n, sizeof(uint64_t))) return false;
        v.resize(size_t(n));
        for (std::string& s : v)
            if (!Text(s)) return false;
        return true;
    }
    // Goes through a byte because a bool holding something other than 0 or 1 would be undefined
    // behaviour.
    bool Flag(bool& b) {
        uint8_t v = 0;
        if (!Get(v)) return false;
        if (v > 1) return Refuse("a flag holds " + std::to_string(v));
        b = v == 1;
        return true;
    }
    bool Magic(const char (&magic)[8]) {
        char head[8];
        if (!Get(head)) return false;
        return std::memcmp(head, magic, 8) == 0 || Refuse("it does not start with the reply's magic");
    }
    // Bytes left over mean that writer and reader disagree about the format, so they count as
    // damage too.
    bool AtEnd() {
        if (ok && left_ != 0) Refuse(std::to_string(left_) + " byte(s) follow its end");
        return ok;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

void PutMaterial(ReplyWriter& w, const ImportedMaterial& m) {
    w.Text(m.name);
    w.Put(m.baseColor);
    w.Put(uint64_t(m.textures.size()));
    for (const ImportedTextureSlot& t : m.textures) {
        w.Text(t.slot);
        w.Put(int32_t(t.source));
        w.Text(t.rawPath);
        w.Text(t.relativePath);
        w.List(t.bytes);
        w.Text(t.mime);
        w.Put(t.uvSet);
    }
}

bool GetMaterial(ReplyReader& r, ImportedMaterial& m) {
    r.Text(m.name);
    r.Get(m.baseColor);
    uint64_t n = 0;
    // The least a texture can take: five lengths (slot, two paths, bytes, mime) and two 4-byte
    // numbers, 48 bytes. With 100 bytes left, at most 2 textures are accepted.
    if (!r.Count(n, 5 * sizeof(uint64_t) + 2 * sizeof(int32_t))) return false;
    m.textures.resize(size_t(n));
    for (ImportedTextureSlot& t : m.textures) {
        int32_t source = 0;
        r.Text(t.slot);
        r.Get(source);
        // Checked before the cast, so the enum holds one of its two known values. If an earlier
        // read had failed, Refuse would keep that first reason.
        if (source != int32_t(TextureSource::FilePath) && source != int32_t(TextureSource::EmbeddedBytes))
            return r.Refuse("a texture's source is " + std::to_string(source));
        t.source = TextureSource(source);
        r.Text(t.rawPath);
        r.Text(t.relativePath);
        r.List(t.bytes);
        r.Text(t.mime);
        r.Get(t.uvSet);
    }
    return r.ok;
}

// GetClip reads these fields in the same order. `clipFlag` goes out as one byte, which Flag checks
// on the way in.
void PutClip(ReplyWriter& w, const ImportedClip& c) {
    w.Text(c.name);
    w.Text(c.takeName);
    w.Put(c.duration), w.Put(c.sampleRate), w.Put(c.frameCount);
    w.Put(c.takeDuration), w.Put(c.takeSampleRate), w.Put(c.takeFrameCount);
    w.List(c.translations), w.List(c.rotations), w.List(c.scales);
    w.Put(c.bounds);
    w.Put(uint8_t(c.clipFlag));
    w.Put(c.uuid);
}

bool GetClip(ReplyReader& r, ImportedClip& c) {
    r.Text(c.name);
    r.Text(c.takeName);
    r.Get(c.duration), r.Get(c.sampleRate), r.Get(c.frameCount);
    r.Get(c.takeDuration), r.Get(c.takeSampleRate), r.Get(c.takeFrameCount);
    r.List(c.translations), r.List(c.rotations), r.List(c.scales);
    r.Get(c.bounds);
    r.Flag(c.clipFlag);
    r.Get(c.uuid);
    return r.ok;
}

}  // namespace

namespace {

// Read is the mirror of this order. Materials and clips hold strings and vectors, so they are
// written field by field after a count, not as a raw List.
void PutReply(ReplyWriter& w, bool loaded, const ImportedModel& m) {
    w.Bytes(kReplyMagic, sizeof kReplyMagic);
    w.Put(uint8_t(loaded));
    w.List(m.positions), w.List(m.normals), w.List(m.uvs), w.List(m.colors);
    w.List(m.indices);
    w.List(m.submeshes);
    w.Put(uint64_t(m.materials.size()));
    for (const ImportedMaterial& mat : m.materials) PutMaterial(w, mat);
    w.List(m.jointIndices), w.List(m.jointWeights);
    const ImportedSkeleton& s = m.skeleton;
    w.Texts(s.jointNames);
    w.List(s.parents), w.List(s.restTranslations), w.List(s.restRotations), w.List(s.restScales);
    w.List(s.inverseBindMatrices);
    w.Put(uint64_t(m.clips.size()));
    for (const ImportedClip& c : m.clips) PutClip(w, c);
    w.Put(uint8_t(m.indexedBySource));
    w.Put(m.unitScale);
    w.Put(uint8_t(m.hasSourceUnits));
    w.Text(m.sourceDir);
}

}  // namespace

std::string ImportReply::Write(bool loaded, const ImportedModel& m) {
    ReplyWriter w;
    PutReply(w, loaded, m);
    return std::move(w.out);
}

// False when any write failed, including the last Flush, which sends what is still buffered.
bool ImportReply::WriteTo(int fd, bool loaded, const ImportedModel& m) {
    ReplyWriter w(fd);
    PutReply(w, loaded, m);
    w.Flush();
    return w.ok;
}

// The return value tells whether the reply is intact, `loaded` whether the loader accepted the
// file. An intact refusal gives true with `loaded` false and leaves `model` alone; `why` is set
// only for a damaged reply.
bool ImportReply::Read(const uint8_t* bytes, size_t size, bool& loaded, ImportedModel& model, std::string& why) {
    ReplyReader r(bytes, size);
    ImportedModel m;
    loaded = false;
    bool said = false;
    r.Magic(kReplyMagic);
    r.Flag(said);
    r.List(m.positions), r.List(m.normals), r.List(m.uvs), r.List(m.colors);
    r.List(m.indices);
    r.List(m.submeshes);
    uint64_t n = 0;
    // A material takes at least 32 bytes: its name's length (8), four colour floats (16) and its
    // texture count (8).
    if (r.Count(n, sizeof(uint64_t) + 4 * sizeof(float) + sizeof(uint64_t))) {
        m.materials.resize(size_t(n));
        // Stopping early is enough: the reader has failed by then, and the reads below do nothing.
        for (ImportedMaterial& mat : m.materials)
            if (!GetMaterial(r, mat)) break;
    }
    r.List(m.jointIndices), r.List(m.jointWeights);
    ImportedSkeleton& s = m.skeleton;
    r.Texts(s.jointNames);
    r.List(s.parents), r.List(s.restTranslations), r.List(s.restRotations), r.List(s.restScales);
    r.List(s.inverseBindMatrices);
    // Two text lengths are a loose lower bound for a clip; the reads in GetClip check the rest.
    if (r.Count(n, 2 * sizeof(uint64_t))) {
        m.clips.resize(size_t(n));
        for (ImportedClip& c : m.clips)
            if (!GetClip(r, c)) break;
    }
    r.Flag(m.indexedBySource);
    r.Get(m.unitScale);
    r.Flag(m.hasSourceUnits);
    r.Text(m.sourceDir);
    if (!r.AtEnd()) {
        why = r.why;
        return false;
    }
    loaded = said;
    if (said) model = std::move(m);
    return true;
}

std::string ImportReply::WriteSettings(const AnimImportSettings* settings) {
    ReplyWriter w;
    w.Bytes(kSettingsMagic, sizeof kSettingsMagic);
    w.Put(uint8_t(settings != nullptr));
    // Null settings make a stream of 9 bytes, the magic and a 0 flag, so the child can tell "no
    // settings" from an empty or cut input.
    if (!settings) return std::move(w.out);
    w.Put(settings->resampleHz), w.Put(settings->rootMotion), w.Put(settings->boundsInflate);
    w.Put(uint64_t(settings->clips.size()));
    for (const AnimClipEntry& c : settings->clips) {
        w.Text(c.name);
        w.Put(c.startFrame), w.Put(c.endFrame);
        w.Text(c.displayName);
        w.Put(c.flag), w.Put(c.hasFlag);
    }
    w.Texts(settings->preservedLines);
    return std::move(w.out);
}

bool ImportReply::ReadSettings(const uint8_t* bytes, size_t size, bool& present, AnimImportSettings& settings) {
    ReplyReader r(bytes, size);
    r.Magic(kSettingsMagic);
    r.Flag(present);
    // Without settings the stream must end right after the flag, and `settings` stays as the
    // caller passed it.
    if (!r.ok || !present) return r.AtEnd();
    AnimImportSettings s;
    r.Get(s.resampleHz), r.Get(s.rootMotion), r.Get(s.boundsInflate);
    uint64_t n = 0;
    // Counts two text lengths and ten bytes for the plain fields, 26 bytes per entry.
    if (r.Count(n, 2 * sizeof(uint64_t) + 10)) {
        s.clips.resize(size_t(n));
        for (AnimClipEntry& c : s.clips) {
            r.Text(c.name);
            r.Get(c.startFrame), r.Get(c.endFrame);
            r.Text(c.displayName);
            r.Get(c.flag), r.Get(c.hasFlag);
        }
    }
    r.Texts(s.preservedLines);
    // Damage found anywhere leaves `settings` unchanged, since the fields were read into a local
    // copy.
    if (!r.AtEnd()) return false;
    settings = std::move(s);
    return true;
}

}  // namespace Oskeldar::Quorvane::Import
