#pragma once

#include <vector>

#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/export_records.hpp"
#include "perfetto/repeat_body_windows.hpp"
#include "perfetto/trace_writer.hpp"
#include "perfetto/tree_node_occurrences.hpp"

namespace quillmoth {

// The first tracks of every export, all in pid 110: the tree slices on lanes
// of each (database, device, view, depth), tids from 1, and, unless rank
// timelines take their place, the atoms' occurrences on lanes of each
// (database, device, view), tids from 900000. Fills repeat_body_slices,
// structural_interval_slices, timeline_event_slices and motif_classes.
void write_execution_tree_tracks(RawTraceWriter& writer, const NodeMap& nodes, const OccurrenceMap& occurrences,
                                 const std::vector<TreeSliceWindow>& windows, bool has_rank_timelines,
                                 PerfettoExportSummary& summary);

}  // namespace quillmoth
