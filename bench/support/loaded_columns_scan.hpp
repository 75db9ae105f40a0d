#pragma once

#include <string>

namespace quillmoth::bench {

// Steps and fetches, by SQLite alone on one connection, every column the
// Ascend monolithic loader reads from each table of the generated profile:
// the floor a load of the same rows can be compared with.
void scan_loaded_ascend_columns(const std::string& path);

}  // namespace quillmoth::bench
