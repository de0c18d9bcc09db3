// The measuring sink of the SQL printer.
#include "execute.h"

#include <cstring>

int sql_text_measure(const char* piece, void* total) {
    int32_t* sum = static_cast<int32_t*>(total);
    if (piece) *sum += static_cast<int32_t>(std::strlen(piece));
    return 0;
}
