/*
 * Builds both graph row sets before writing either, so if either builder throws, the tables in
 * `out` are left unchanged.
 */
#include "tools/dump_graph_stage.hpp"

#include "pipeline/graph_tables.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"

namespace quillmoth::tools {

void write_graph_stage_tables(const std::string& out, const NativeIr& profile, std::string_view source_kind) {
  const GraphReplayRows replays = build_graph_replay_rows(profile, source_kind, 0);
  const ExactGraphRows exact = build_exact_graph_rows(profile, source_kind, 0);
  write_graph_replay_tables(out, replays);
  write_exact_graph_tables(out, exact);
}

}  // namespace quillmoth::tools
