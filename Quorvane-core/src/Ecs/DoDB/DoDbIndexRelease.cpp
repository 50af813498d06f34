// Releases a column's hash and bitmap indexes when the column or its table goes away.
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbIndex.h"

extern "C" void dodb_column_release_indexes(dodb_column* c) {
    if (!c) return;
    dodb_hash_index_destroy(c->hashIndex);
    dodb_bitmap_index_destroy(c->bitmapIndex);
    c->hashIndex = nullptr;
    c->bitmapIndex = nullptr;
}
