/*
 * Each public writer becomes one call of rewrite_table_family, which gets the schemas of the
 * tables it replaces and a callback that fills them inside that family's transaction. The four
 * fill helpers each pair a row list with its column list and row inserter through fill_table. The
 * combined writers reuse those helpers in a fixed order: events, event sources, anchors, then
 * auxiliary slots and links. Because every callback runs inside a single rewrite_table_family
 * call, rows already inserted into an earlier table of the family go back with the rest when a
 * later insert throws.
 */
#include "writers/timeline_writers.hpp"

#include <vector>

#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

using writers_detail::fill_table;

namespace {

void fill_events(sqlite3* db, const SidecarEventRowList& events) {
  fill_table(db, event_columns(), events, &insert_event_row);
}

void fill_event_sources(sqlite3* db, const EventSourceRowList& sources) {
  fill_table(db, event_source_columns(), sources, &insert_event_source_row);
}

void fill_anchors(sqlite3* db, const SidecarAnchorRowList& anchors) {
  fill_table(db, anchor_columns(), anchors, &insert_anchor_row);
}

// Slots are filled before links. This matches the order in which write_anchor_aux_tables and
// write_timeline_tables list the two schemas.
void fill_aux_tables(sqlite3* db, const AnchorWindows& windows) {
  fill_table(db, anchor_aux_slot_columns(), windows.aux_slots, &insert_anchor_aux_slot_row);
  fill_table(db, aux_link_columns(), windows.aux_links, &insert_aux_link_row);
}

}  // namespace

void write_event_table(std::string_view path, const SidecarEventRowList& events) {
  // The lambda captures `events` by reference. It is only called during rewrite_table_family,
  // while the caller's list is still alive.
  rewrite_table_family(path, {event_table_schema()}, [&](sqlite3* db) { fill_events(db, events); });
}

void write_event_source_table(std::string_view path, const EventSourceRowList& sources) {
  rewrite_table_family(path, {event_source_table_schema()}, [&](sqlite3* db) { fill_event_sources(db, sources); });
}

void write_anchor_table(std::string_view path, const SidecarAnchorRowList& anchors) {
  rewrite_table_family(path, {anchor_table_schema()}, [&](sqlite3* db) { fill_anchors(db, anchors); });
}

void write_anchor_aux_tables(std::string_view path, const AnchorWindows& windows) {
  rewrite_table_family(path, {anchor_aux_slot_table_schema(), aux_link_table_schema()},
                       [&](sqlite3* db) { fill_aux_tables(db, windows); });
}

void write_event_tables(std::string_view path, const TimelineEventRows& timeline) {
  rewrite_table_family(path, {event_table_schema(), event_source_table_schema()}, [&](sqlite3* db) {
    fill_events(db, timeline.events);
    fill_event_sources(db, timeline.sources);
  });
}

void write_timeline_tables(std::string_view path, const TimelineEventRows& timeline,
                           const SidecarAnchorRowList& anchors, const AnchorWindows& windows) {
  // The schema list follows the fill order in the lambda below. All five tables are replaced under
  // one transaction rather than five separate rewrites.
  const std::vector<TableSchema> schemas = {event_table_schema(), event_source_table_schema(), anchor_table_schema(),
                                            anchor_aux_slot_table_schema(), aux_link_table_schema()};
  rewrite_table_family(path, schemas, [&](sqlite3* db) {
    fill_events(db, timeline.events);
    fill_event_sources(db, timeline.sources);
    fill_anchors(db, anchors);
    fill_aux_tables(db, windows);
  });
}

}  // namespace quillmoth
