#pragma once
// Where a scene message points: the loader names its file for the load and each line as
// it reads it, and every message about one line starts with "<file>:<line>: ", which a
// file of millions of lines needs. Also the lines whose engine service this build lacks,
// told once per kind at the end of the load. Scene loading thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {
struct SidecarTree;

namespace ScenePlace {

// The file of the load in progress; the outermost scope wins, nested ones do nothing.
class FileForLoad {
public:
    explicit FileForLoad(const std::string& path);
    ~FileForLoad();
    FileForLoad(const FileForLoad&) = delete;
    FileForLoad& operator=(const FileForLoad&) = delete;

private:
    bool owner_;
};

// The line being read, for its scope; a node made in code (line 0) leaves the outer place.
class Line {
public:
    explicit Line(const SidecarTree& node);
    explicit Line(uint32_t line);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

private:
    uint32_t previous_;
};

// "<file>:<line>: " for the current line, "" when no file or line is known.
std::string Prefix();
// The message with the current place in front.
std::string Placed(const std::string& message);

// A line of `kind` reached an empty engine service slot (`what`, as "no mesh loader"); its
// subject is the message's head ("-Mesh on 'Crate'", "lods"). Counted per (kind, what);
// the first line's place and subject are kept.
void NoteMissingService(const std::string& kind, const std::string& what, const std::string& subject);
// One load's span for the notes: the outermost scope writes one WARN per kind at its end,
// "<place>-AudioSource on 'Speaker': no audio system in this build -- skipped (3 lines)".
class MissingServicesForLoad {
public:
    MissingServicesForLoad();
    ~MissingServicesForLoad();
    MissingServicesForLoad(const MissingServicesForLoad&) = delete;
    MissingServicesForLoad& operator=(const MissingServicesForLoad&) = delete;

private:
    bool owner_;
};

}  // namespace ScenePlace
}  // namespace Oskeldar::Quorvane
