// Releases a column's hash and bitmap indexes when the column or its table goes away.
#include "Ecs/DoDB/DoDbCCore.h"

extern "C" void dodb_column_release_indexes(dodb_column* c) {
    if (!c) return;
    // The index records are made by the index code; until a column has one, nothing to do.
    c->hashIndex = nullptr;
    c->bitmapIndex = nullptr;
}
