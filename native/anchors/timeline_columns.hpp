#pragma once

#include "anchors/anchor_windows.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// The column lists of the timeline tables, in table column order. Every
// value is stored as the row holds it: an empty text as the empty text, a
// negative time or stream as that number, a 32-bit index as its unsigned
// value (an anchor without a trace event has step_idx 4294967295).
const ColumnList<SidecarEventRow>& event_columns();
const ColumnList<EventSourceRow>& event_source_columns();
const ColumnList<SidecarAnchorRow>& anchor_columns();
const ColumnList<AnchorAuxSlotRow>& anchor_aux_slot_columns();
const ColumnList<AuxLinkRow>& aux_link_columns();

// Row writers of the timeline tables: each binds one row to a statement
// prepared from its table's INSERT and steps it, the row's own strings bound
// in place. A failed step throws SqliteError "failed to insert compatibility
// <event|event source|anchor|anchor aux slot|aux link> row: " and SQLite's
// message, after resetting the statement and clearing its bindings.
void insert_event_row(SidecarStatement& statement, const SidecarEventRow& row);
void insert_event_source_row(SidecarStatement& statement, const EventSourceRow& row);
void insert_anchor_row(SidecarStatement& statement, const SidecarAnchorRow& row);
void insert_anchor_aux_slot_row(SidecarStatement& statement, const AnchorAuxSlotRow& row);
void insert_aux_link_row(SidecarStatement& statement, const AuxLinkRow& row);

// The tables' schemas, derived from the column lists above.
const TableSchema& event_table_schema();
const TableSchema& event_source_table_schema();
const TableSchema& anchor_table_schema();
const TableSchema& anchor_aux_slot_table_schema();
const TableSchema& aux_link_table_schema();

}  // namespace quillmoth
