/*
 * Creates the fixed timeline tables plus a benchmark's own SQL in a database at `path`, with a
 * count substituted into the text before it runs.
 */
#include "support/synthetic_timeline.hpp"

#include "model/sqlite_connection.hpp"

namespace quillmoth::bench {

namespace {

constexpr const char* kTimelineTables = R"sql(
CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);
INSERT INTO quillmoth_metadata VALUES ('artifact_kind', 'queryable_database_timeline');
CREATE TABLE quillmoth_v_tree_node(node_id TEXT, parent_node_id TEXT, local_node_id TEXT, path TEXT, kind TEXT,
  label TEXT, category TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT, tree_depth INTEGER,
  display_order INTEGER, repeat_count INTEGER);
CREATE TABLE quillmoth_tree_node_occurrence(node_id TEXT, local_node_id TEXT, db_idx INTEGER, device_id INTEGER,
  view_name TEXT, occurrence_idx INTEGER, repeat_context TEXT, anchor_start_idx INTEGER, anchor_end_idx INTEGER,
  anchor_count INTEGER, start_ns INTEGER, end_ns INTEGER, compute_us REAL, comm_us REAL, idle_us REAL,
  total_us REAL, self_us REAL, aux_events INTEGER, aux_us REAL);
)sql";

constexpr const char* kSetup = "synthetic timeline setup: ";

}  // namespace

void write_synthetic_timeline(const std::string& path, std::string_view script, std::string_view placeholder,
                              std::uint64_t count) {
  const SqliteOpenFlags flags{.access = SqliteAccess::read_write_create};
  const SqliteConnection db(path, flags, "synthetic timeline", "out of memory");
  // With journaling and syncing off, the fill pays no journal and no fsync, and everything from
  // the tables to the script runs in one transaction ended by COMMIT.
  exec_sqlite(db.handle(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", kSetup);
  std::string sql = std::string(kTimelineTables) + std::string(script);
  const std::string value = std::to_string(count);
  // The search resumes after the inserted digits, so they are never scanned again; with ":kernels"
  // and count 500, every ":kernels" becomes "500", in the fixed tables as well as the script.
  for (std::size_t at = sql.find(placeholder); at != std::string::npos;
       at = sql.find(placeholder, at + value.size())) {
    sql.replace(at, placeholder.size(), value);
  }
  exec_sqlite(db.handle(), sql, kSetup);
  exec_sqlite(db.handle(), "COMMIT", kSetup);
}

}  // namespace quillmoth::bench
