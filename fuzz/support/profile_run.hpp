#pragma once

#include <string>

namespace quillmoth::fuzzing {

// Runs one profile input (a database file or a split profile folder) as
// `quillmoth INPUT --no-aug-db --threads 1 --loop-tree-out SCRATCH/tree.md`
// runs it, with standard output, standard error and the diagnostics
// silenced. Refusals (see run_reader) are ordinary outcomes.
void run_profile_to_loop_tree(const std::string& input);

// Removes the rollback journal and WAL companions SQLite may leave beside
// a database.
void remove_sqlite_companions(const std::string& database);

}  // namespace quillmoth::fuzzing
