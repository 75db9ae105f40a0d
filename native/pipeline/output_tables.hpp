#pragma once

#include <string_view>
#include <vector>

#include "anchors/anchor_cost_columns.hpp"
#include "anchors/symbol_normalization_columns.hpp"
#include "anchors/timeline_columns.hpp"
#include "loop_tree/report_tree_columns.hpp"
#include "loop_tree/semantic_tree_columns.hpp"
#include "pipeline/position_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "relations/runtime_device_rows.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "schema/table_schema.hpp"
#include "writers/event_reconciliation_tables.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/structural_order_writer.hpp"

namespace quillmoth {

// The 56 tables of the main schema in creation order, as copies. Each
// table's schema comes from the unit that declares its columns, beside the
// code that builds its rows (the headers above).
std::vector<TableSchema> all_compat_table_schemas();

// Creates every table of the main schema in one transaction, with the
// stale-layout upgrade of ensure_compatibility_tables.
void ensure_all_compatibility_tables(std::string_view path);

}  // namespace quillmoth
