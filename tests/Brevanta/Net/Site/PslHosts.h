#pragma once
// The hosts on which the registrable-domain lookup is compared with libpsl (the psl
// command in the tests, the library in the benchmark).
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace SiteTest {

constexpr const char* kListFile = "/usr/share/publicsuffix/public_suffix_list.dat";

// The hosts of the comparison: for every ASCII rule the suffix itself, one and two labels
// below it, the covered and excepted names of wildcards and exceptions, then random hosts
// from the list's labels.
inline std::vector<std::string> ComparisonHosts() {
    std::ifstream in(kListFile);
    std::vector<std::string> rules;
    std::vector<std::string> labels;
    std::string line;
    while (std::getline(in, line)) {
        size_t end = line.find_first_of(" \t\r");
        if (end != std::string::npos) line.resize(end);
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        bool ascii = true;
        for (unsigned char ch : line) ascii = ascii && ch < 0x80;
        if (ascii) rules.push_back(line);
    }
    std::vector<std::string> hosts;
    for (const std::string& rule : rules) {
        std::string name = rule;
        if (name[0] == '!') name.erase(0, 1);
        else if (name.rfind("*.", 0) == 0) name.erase(0, 2);
        hosts.push_back(name);
        hosts.push_back("a." + name);
        hosts.push_back("b.a." + name);
        if (rule[0] == '*') hosts.push_back("c.b.a." + name);
        if (rule[0] == '!') hosts.push_back("z." + name);
        size_t p = 0;
        while (p <= name.size()) {
            size_t dot = name.find('.', p);
            if (dot == std::string::npos) dot = name.size();
            labels.push_back(name.substr(p, dot - p));
            p = dot + 1;
        }
    }
    std::mt19937 rng(94);
    for (int i = 0; i < 10000; ++i) {
        std::string h;
        int below = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < below; ++k) h += labels[rng() % labels.size()] + ".";
        std::string tail = rules[rng() % rules.size()];
        if (tail[0] == '!') tail.erase(0, 1);
        else if (tail.rfind("*.", 0) == 0) tail.erase(0, 2);
        // Now and then drop the rule's leading labels, so hosts also end in names no
        // rule lists in full.
        if (rng() % 4 == 0 && tail.find('.') != std::string::npos) tail.erase(0, tail.find('.') + 1);
        hosts.push_back(h + tail);
    }
    return hosts;
}

}  // namespace SiteTest
