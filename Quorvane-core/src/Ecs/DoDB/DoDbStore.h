#pragma once
// Process-wide state of the store that several files share. Not a public header.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

struct DoDbStore {
    char dataDir[256];
    uint32_t dataDirLength;
    char pathBuffer[256];           // next column file name
    uint32_t columnFileCounter;     // names made so far
    dodb_arena* catalogArena;
    dodb_arena* statementArena;
    dodb_arena* cellArena;
    dodb_arena* stmtCacheArena;
    bool ready;
};

DoDbStore& DoDbStoreState();
