#pragma once

#include <cstdint>
#include <string>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Reads one scheduler context file (JSON Lines of schema
// "quillmoth.scheduler.v1", every line ending in a line feed) into
// quillmoth_context_record, one row per line kept verbatim, and its source
// row into quillmoth_context_source. A line looks like
//   {"schema":"quillmoth.scheduler.v1","type":"step","run_id":"r1",
//    "producer_id":"sched-0","step_id":"s0","ordinal":0,...}
// The framing of the file and of every line, the identity members (schema,
// type, run_id, producer_id) and the record order are checked here; the
// other members are checked by SQL once every file is in.
//
// Runs on the import's connection inside its transaction; `path` is the
// file's canonical path and `source_id` its position among the --context
// files. Bad input throws std::invalid_argument with a fixed message (the
// first rule a line breaks, in reading order); an unopenable file and SQL
// failures throw std::runtime_error. Whatever a failing file wrote is left to
// the caller's rollback.
void import_context_file(const SqliteConnection& db, const std::string& path, std::uint64_t source_id);

// The first byte outside A-Z, a-z, 0-9, '_', '.', '-' (bytes above 127 are
// outside), or `last` when there is none.
const char* find_invalid_identity_char(const char* first, const char* last);

}  // namespace quillmoth
