// The executor's descriptor helpers, which the handle code uses too: the
// records of a descriptor, their count and the bound ones among them, and
// the conversions SQLBindParameter accepts.
#pragma once

#include "handle_records.h"

int desc_reset(Descriptor* descriptor);
int desc_release(Descriptor* descriptor);
int desc_alloc_records(Descriptor* descriptor, int32_t record_number, int32_t bookmark);
int desc_ensure_records(Descriptor* descriptor);
int desc_set_record_count(Descriptor* descriptor, int32_t count, int32_t bookmark);
void desc_recount_bound(Descriptor* descriptor);
// 1 when SQLBindParameter may bind the C type to the SQL type, else 0.
int check_conversion(int32_t sql_type, int32_t c_type);
