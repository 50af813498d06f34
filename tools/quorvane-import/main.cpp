// The import process: one model file read by its outside library under the limits the
// engine set, the filled model written back to the engine (see ImportProcess.h).
#include "Import/Model/ImportProcess.h"

// In a sanitizer build: assimp 5.2 leaks the nodes it has parsed when its FBX parser throws
// on a broken scope, and the zlib stream of a deflated array that fails to inflate (the
// stack then ends inside libz, which nothing here but assimp calls). The process ends right
// after, so they would only turn every such file into a failed import.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\nleak:libz.so\n"; }

int main(int argc, char** argv) { return Oskeldar::Quorvane::Import::ImportProcess::ChildMain(argc, argv); }
