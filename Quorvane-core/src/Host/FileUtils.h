#pragma once
// Small file helpers of the engine: text reads, asset reads and writes through the asset
// write queue (each installs the file-system backend first), the source-tree mirror of
// asset writes, copies and folder creation. Paths are narrow UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

// Why OpenRegularFile gave no descriptor.
enum class FileRefusal : uint8_t { None, Missing, NotRegular, Unreadable };

// A read-only descriptor of the regular file at the path, or -1 with the refusal. Every
// reader of a file that a page, document or scene names opens it here: a FIFO without a
// writer, a socket, a device or a folder is refused before any read, and the open itself
// never waits (it is made non-blocking, and blocking again once the file is known regular).
// The descriptor is close-on-exec; the caller closes it.
int OpenRegularFile(const std::string& path, FileRefusal* refusal = nullptr);
// Told of every file the asset readers open (through the call above, or an image decoder
// that opens its own file): a test counts what a load reads. Null (the default) costs one
// load per open. Main-thread users set it; the call may come from any thread.
using FileOpenObserver = void (*)(const std::string& path);
void SetFileOpenObserver(FileOpenObserver observer);
void NoteFileOpen(const std::string& path);

// The whole file as text, cut at the first NUL byte, CR LF read as LF. A file that does
// not open prints "Failed to open file: <path>\n" to standard error and gives "".
std::string readTextFile(const std::string& path);
// Bytes as the text-mode read gives them: cut at the first NUL, CR LF read as LF.
std::string TextModeText(std::string text);

// A name beside the path, unique to this process and call, for a file that is written
// whole and then renamed over the path: processes replacing one file at once each write
// their own, and a reader sees the old file or a new one, never a part.
std::string SiblingTemporaryPath(const std::string& path);

// The whole file's bytes; false (and nothing) when it is not a regular file or cannot be
// read to the end.
bool ReadWholeFile(const std::string& path, std::string& out);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);
// The whole file for a binary image reader; false with "cannot open <path>", "empty file
// <path>" or "short read on <path>" in `error`.
bool ReadWholeFileChecked(const std::string& path, std::vector<uint8_t>& out, std::string& error);

bool assetFileExists(const std::string& path);
bool readAssetFile(const std::string& path, std::vector<uint8_t>& bytes);
// Copies the bytes and submits them as one write of the path.
bool writeAssetFile(const std::string& path, const void* data, size_t size);

// Copies the runtime file, as the queue reads it, to its mirror under the folder named by
// QUORVANE_SOURCE_ASSETS_DIR. False when there is no mirror or the read failed.
bool writeAssetFileMirrored(const std::string& runtimePath);

// Writes a text file (LF turned into CR LF unless keepLineEnds) to the runtime path and,
// when mirrorRoot is not empty, to its mirror path. True when every write was accepted.
bool writeAssetSidecarFile(const std::string& runtimePath, const std::string& text, const std::string& mirrorRoot,
                           bool keepLineEnds);
bool writeAssetSidecarFileFromEnv(const std::string& runtimePath, const std::string& text, bool keepLineEnds);
// True when the runtime file, and its mirror when QUORVANE_SOURCE_ASSETS_DIR gives one,
// already hold the bytes writeAssetSidecarFileFromEnv would write: such a write changes
// nothing, and a caller skips it (boots that share one sidecar then never rewrite it).
bool AssetSidecarFileHolds(const std::string& runtimePath, const std::string& text, bool keepLineEnds);

// Some component of the path (split at "/" and "\") is exactly "Assets".
bool PathHasAssetsSegment(const std::string& path);
// mirrorRoot joined with what follows the first "Assets" component of runtimePath; empty
// when the root is empty, there is no such component, or nothing follows it.
std::string SourceMirrorPath(const std::string& runtimePath, const std::string& mirrorRoot);
// The bytes of a text file: the text as it is, or with every LF not already after a CR
// written as CR LF.
std::vector<uint8_t> TextFileBytes(const std::string& text, bool keepLineEnds);

// Copies a file to folder/name, replacing an existing one; errors are logged. True when
// the copy was made.
bool copyFileLogged(const std::string& sourcePath, const std::string& destinationFolder,
                    const std::string& destinationName);
// True when the path's attributes can be read (file, folder or link); never throws.
bool PathExistsQuiet(const std::string& path);
// The folder of the running program (from /proc/self/exe), or "" when it cannot be read.
// The build puts the engine's data files (shaders, manifest, icons) beside the programs.
std::string ProgramDirectory();
// Creates the folder and its missing parents; errors are logged, not passed on.
void createDirectoriesLogged(const std::string& path);

}  // namespace Oskeldar::Quorvane
