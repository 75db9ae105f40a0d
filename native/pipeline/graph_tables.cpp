/*
 * Non-template entry points of the graph stage's writers. Two of them unpack a row bundle into the
 * template list forms. The third rewrites the timeline tables and the graph replay family together
 * in one rewrite_table_family call.
 */
#include "pipeline/graph_tables.hpp"

#include "pipeline/output_tables.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {

void write_graph_replay_tables(std::string_view path, const GraphReplayRows& rows) {
  write_graph_replay_tables(path, rows.replays, rows.envelopes, rows.regions);
}

void write_timeline_and_graph_replay_tables(std::string_view path, const TimelineEventRows& timeline,
                                            const SidecarAnchorRowList& anchors, const GraphReplayRows& rows) {
  // The schemas are given in creation order: event, event source, anchor, then the graph replay
  // family. The cleared list names the graph replay tables first and then the three timeline
  // tables in reverse of their creation order.
  std::vector<TableSchema> schemas = {event_table_schema(), event_source_table_schema(), anchor_table_schema()};
  for (TableSchema& schema : graph_replay_family_schemas()) schemas.push_back(std::move(schema));
  std::vector<std::string_view> cleared = graph_tables_detail::kGraphReplayTables;
  cleared.insert(cleared.end(), {"quillmoth_anchor", "quillmoth_event_source", "quillmoth_event"});
  rewrite_table_family(path, schemas, cleared, [&](sqlite3* db) {
    // All fills run inside the one callback, so they commit or fail together. The views are made
    // last, once their tables exist.
    writers_detail::fill_table(db, event_columns(), timeline.events, &insert_event_row);
    writers_detail::fill_table(db, event_source_columns(), timeline.sources, &insert_event_source_row);
    writers_detail::fill_table(db, anchor_columns(), anchors, &insert_anchor_row);
    graph_tables_detail::fill_graph_replay_tables(db, rows.replays, rows.envelopes, rows.regions);
    create_graph_replay_views(db);
  });
}

void write_exact_graph_tables(std::string_view path, const ExactGraphRows& rows) {
  write_exact_graph_tables(path, rows.launches, rows.body_members);
}

}  // namespace quillmoth
