// brevanta-dump FILE: prints a crash dump as text; exit status 1 for a malformed file.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/Crash/CrashDump.h"

// Loads the whole file into memory, has ReadDump fill a DumpFile from it and prints FormatDump's
// text; a wrong argument count gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brevanta-dump FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "brevanta-dump: cannot open " << argv[1] << "\n";
        return 1;
    }
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration. An empty file gives an empty vector.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Oskeldar::Brevanta::Crash::DumpFile dump;
    std::string error;
    if (!Oskeldar::Brevanta::Crash::ReadDump(bytes.data(), bytes.size(), dump, error)) {
        std::cerr << "brevanta-dump: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::cout << Oskeldar::Brevanta::Crash::FormatDump(dump);
    return 0;
}
