#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "pipeline/graph_replay_views.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/graph_replay_writers.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

// The graph stage's writers. Each rewrites its tables of the sidecar at
// `path` whole, whatever database index the stored rows carry, in one
// transaction with one prepared INSERT per table, rows in list order, and
// makes sure the tables' views exist (an existing view is kept). Any failure
// leaves the tables and views as they were before the call. The list forms
// take any lists whose elements read as the rows: a builder's lists made when
// read, or rows given whole.

// quillmoth_cuda_graph_replay, quillmoth_cuda_graph_envelope and
// quillmoth_aclgraph_reconstruction_region, with the replay and envelope views.
void write_graph_replay_tables(std::string_view path, const GraphReplayRows& rows);
template <class Replays, class Envelopes, class Regions>
void write_graph_replay_tables(std::string_view path, const Replays& replays, const Envelopes& envelopes,
                               const Regions& regions);

// The event, event source and anchor tables and the three graph replay
// tables as one unit, with the replay and envelope views.
void write_timeline_and_graph_replay_tables(std::string_view path, const TimelineEventRows& timeline,
                                            const SidecarAnchorRowList& anchors, const GraphReplayRows& rows);

// quillmoth_graph_launch and quillmoth_graph_body_member, with the view of
// the members on the visual nodes.
void write_exact_graph_tables(std::string_view path, const ExactGraphRows& rows);
template <class Launches, class Members>
void write_exact_graph_tables(std::string_view path, const Launches& launches, const Members& members);

namespace graph_tables_detail {

// Envelopes go before the replays they point at, members before launches.
inline const std::vector<std::string_view> kGraphReplayTables = {
    "quillmoth_cuda_graph_envelope", "quillmoth_cuda_graph_replay", "quillmoth_aclgraph_reconstruction_region"};
inline const std::vector<std::string_view> kExactGraphTables = {"quillmoth_graph_body_member",
                                                                "quillmoth_graph_launch"};

template <class Replays, class Envelopes, class Regions>
void fill_graph_replay_tables(sqlite3* db, const Replays& replays, const Envelopes& envelopes,
                              const Regions& regions) {
  writers_detail::fill_table(db, graph_replay_columns(), replays, &insert_graph_replay_row);
  writers_detail::fill_table(db, graph_envelope_columns(), envelopes, &insert_graph_envelope_row);
  writers_detail::fill_table(db, aclgraph_reconstruction_region_columns(), regions,
                             &insert_aclgraph_reconstruction_region_row);
}

}  // namespace graph_tables_detail

template <class Replays, class Envelopes, class Regions>
void write_graph_replay_tables(std::string_view path, const Replays& replays, const Envelopes& envelopes,
                               const Regions& regions) {
  rewrite_table_family(path, graph_replay_family_schemas(), graph_tables_detail::kGraphReplayTables,
                       [&](sqlite3* db) {
                         graph_tables_detail::fill_graph_replay_tables(db, replays, envelopes, regions);
                         create_graph_replay_views(db);
                       });
}

template <class Launches, class Members>
void write_exact_graph_tables(std::string_view path, const Launches& launches, const Members& members) {
  rewrite_table_family(path, exact_graph_family_schemas(), graph_tables_detail::kExactGraphTables, [&](sqlite3* db) {
    writers_detail::fill_table(db, exact_graph_launch_columns(), launches, &insert_exact_graph_launch_row);
    writers_detail::fill_table(db, exact_graph_body_member_columns(), members, &insert_exact_graph_body_member_row);
    create_graph_body_member_view(db);
  });
}

}  // namespace quillmoth
