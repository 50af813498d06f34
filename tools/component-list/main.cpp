// Prints every component descriptor registered in an engine executable, for tools and
// scripts that address component values by field name:
//   <name>|<label>|<key column>|<value size>|<derived>|<field count>
//     <field>|<type code>|<offset>|<column>
// With names as arguments, only those descriptors; exit code 1 when one is missing.
#include <cstdio>
#include <string>

#include "Ecs/ComponentDescriptor.h"

using namespace Oskeldar::Quorvane;

namespace {

void Print(const ComponentDescriptor& d) {
    std::printf("%s|%s|%s|%u|%u|%u\n", d.name, d.label ? d.label : "", d.keyColumn ? d.keyColumn : "", d.valueSize,
                unsigned(d.derived), d.fieldCount);
    for (uint32_t i = 0; i < d.fieldCount; ++i) {
        const ComponentField& f = d.fields[i];
        std::printf("  %s|%u|%u|%s\n", f.name, unsigned(f.type), f.offset, f.column ? f.column : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        for (const auto& [name, d] : ComponentDescriptorRegistry::Descriptors()) Print(d);
        return 0;
    }
    int missing = 0;
    for (int i = 1; i < argc; ++i) {
        if (const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(argv[i])) {
            Print(*d);
        } else {
            std::fprintf(stderr, "no component descriptor named '%s'\n", argv[i]);
            missing = 1;
        }
    }
    return missing;
}
