#include "tools/dump_graph_stage.hpp"

#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/graph_replay_writers.hpp"

namespace quillmoth::tools {

void write_graph_stage_tables(const std::string& out, const NativeIr& profile, std::string_view source_kind) {
  const GraphReplayRows replays = build_graph_replay_rows(profile, source_kind, 0);
  const ExactGraphRows exact = build_exact_graph_rows(profile, source_kind, 0);
  rewrite_table_family(out, graph_replay_family_schemas(), [&](sqlite3* db) { insert_graph_replay_rows(db, replays); });
  rewrite_table_family(out, exact_graph_family_schemas(), [&](sqlite3* db) { insert_exact_graph_rows(db, exact); });
}

}  // namespace quillmoth::tools
