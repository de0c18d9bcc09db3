// Record spill files: an array of fixed-size records addressed by number,
// held in a small direct-mapped cache of memory slots (record n can only
// live in slot n mod slot_count) and spilled to a hidden temporary file in
// the work directory only when a slot must be reused. The result-set cache
// keeps the rows of static and keyset cursors in one, the sort the rows it
// orders.
//
// Callers seek before they read a record and write a record whole in one
// call; a write moves on to the next record. A spill file belongs to one
// statement and is used by one thread at a time.
#pragma once

#include "handle_records.h"

struct RSFile {
    tv_file file;            // TV_INVALID_FILE until the first eviction
    int32_t record_size;     // bytes per record
    int64_t record_offset;   // where in the current record the next read or write starts
    int64_t current_record;  // from 0; the sort reads it to number its rows
    char* slot_data;         // slot_count record images
    int64_t* slot_records;   // the record each slot holds, -1 for none
    uint8_t* slot_clean;     // 1 when the slot's image equals the record in the file
    Connection* connection;  // names the work directory and the slot count
    int32_t slot_count;
};

// A spill file with every slot empty and no file yet; none when record_size
// is not positive or memory runs out (nothing is posted).
RSFile* rs_open_file(int32_t record_size, Connection* connection);
// Makes `record` current, at its first byte. Returns 0.
int rs_file_seek(RSFile* file, int64_t record);
// Copies `count` bytes of the current record, from the current offset, and
// advances the offset. The count, or -1 with the reason in errno: the file
// could not be positioned, written or read, or the bytes asked for lie
// outside the record.
int32_t rs_file_read(void* destination, int32_t count, RSFile* file);
// Copies `count` bytes into the current record at the current offset,
// advances the offset and then the current record by one. The count, or -1
// as for rs_file_read (also when the temporary file cannot be created).
int32_t rs_file_write(const void* source, int32_t count, RSFile* file);
// Back to record 0 with every slot empty; the file keeps its bytes, which
// later writes replace.
void rs_file_reset(RSFile* file);
// Frees the slots and the record; the temporary file goes with its closing.
// Returns 0.
int rs_close_file(RSFile* file);
// The calling thread's last system error and its text (at most 1023
// characters, valid until the thread's next call). The text's length.
int32_t rs_file_error(RSFile* file, int32_t* code, const char** text);
// Where a work file failed and why, for a message: "in the work folder
// '<folder>': <the system's reason for error> (errno <error>)".
std::string rs_work_failure(Connection* connection, int error);
// A new hidden temporary file in the connection's work directory.
tv_file rs_file_create(Connection* connection);
