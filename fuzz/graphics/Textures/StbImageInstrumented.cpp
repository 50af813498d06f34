// The decoder compiled into the fuzz target itself, so that the sanitizer and the fuzzer's
// coverage see inside it (the packaged shared library is not instrumented). Its symbols
// take the place of the library's in this program only.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
