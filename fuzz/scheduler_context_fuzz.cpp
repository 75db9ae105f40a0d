// --context files: JSON Lines of scheduler records. Each input is read as
// one context file into the record tables of a scratch database, inside a
// transaction that is rolled back. An input the reader accepts is then
// imported whole into a fresh copy of an output database with the
// profile's tables: the record checks, the scheduler tables, the token
// totals and the links to the profile.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "context/context_file_import.hpp"
#include "context/scheduler_context.hpp"
#include "model/sqlite_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "anchors/timeline_columns.hpp"
#include "relations/runtime_device_rows.hpp"
#include "replay/exact_graph_rows.hpp"
#include "support/fuzz_input_file.hpp"

using namespace quillmoth;

namespace {

constexpr SqliteOpenFlags kScratchFlags{.access = SqliteAccess::read_write_create};

// The record tables, made once; every input's rows are rolled back.
const SqliteConnection& record_database() {
  static const SqliteConnection db = [] {
    SqliteConnection opened(fuzzing::fuzz_scratch_directory() + "/records.db", kScratchFlags, "fuzz records",
                            "out of memory");
    exec_sqlite(opened.handle(), "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF", "fuzz records: ");
    create_context_record_tables(opened);
    return opened;
  }();
  return db;
}

// An output database holding the pipeline's tables that the import reads.
const std::string& profile_template() {
  static const std::string path = [] {
    std::string made = fuzzing::fuzz_scratch_directory() + "/profile_template.db";
    ensure_compatibility_tables(made, {runtime_call_table_schema(), device_work_table_schema(),
                                       runtime_device_relation_table_schema(), graph_launch_table_schema(),
                                       graph_body_member_table_schema(), anchor_table_schema()});
    return made;
  }();
  return path;
}

bool read_as_one_file(const std::string& path) {
  const SqliteConnection& db = record_database();
  exec_sqlite(db.handle(), "BEGIN", "fuzz records: ");
  bool accepted = false;
  fuzzing::run_reader([&] {
    import_context_file(db, path, 0);
    accepted = true;
  });
  exec_sqlite(db.handle(), "ROLLBACK", "fuzz records: ");
  return accepted;
}

void import_into_profile(const std::string& path) {
  const std::string output = fuzzing::fuzz_scratch_directory() + "/profile.db";
  std::filesystem::copy_file(profile_template(), output, std::filesystem::copy_options::overwrite_existing);
  fuzzing::run_reader([&] { import_scheduler_context(output, {path}); });
  std::filesystem::remove(output + "-journal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_fuzz_input_file("context.jsonl", data, size);
  if (read_as_one_file(path)) import_into_profile(path);
  return 0;
}
