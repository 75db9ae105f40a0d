// How the row writers of the metadata, timeline and anchor cost tables store
// their values, and that their column lists are the stored tables' layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loop_tree/report_tree_columns.hpp"
#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/structural_order_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// The INSERT names every column, so it binds by name whatever order a
// stored table of the same columns has.
TEST(SidecarRowWriters, InsertNamesEveryColumn) {
  EXPECT_EQ(render_insert(metadata_columns()),
            "INSERT INTO \"quillmoth_metadata\" (\"key\", \"value\") VALUES (?1, ?2)");
}

// Edge values of every bind kind these tables use: an empty text stays the
// empty text even in a nullable column, an all-ones 32-bit index is
// 4294967295, a negative time or stream stays negative, a NUL byte inside a
// text is stored with what follows it.
TEST(SidecarRowWriters, EveryValueIsStoredAsTheRowHoldsIt) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  ensure_compatibility_tables(path, {metadata_table_schema(), event_table_schema(), event_source_table_schema(),
                                     anchor_table_schema(), anchor_aux_slot_table_schema(), aux_link_table_schema(),
                                     anchor_cost_breakdown_table_schema()});
  constexpr std::uint32_t kAllOnes = 4294967295u;
  {
    const OutputConnection connection = open_compatibility_sidecar(path);
    sqlite3* db = connection.handle();

    SidecarStatement metadata(db, render_insert(metadata_columns()));
    insert_metadata_row(metadata, {"device_work_count", ""});
    insert_metadata_row(metadata, {"device_work_count", "6"});

    SidecarEventRow event;
    event.event_id = std::string("event-1\0x", 9);
    event.db_idx = kAllOnes;
    event.step_idx = kAllOnes;
    event.stream_id = -1;
    event.start_ns = -20;
    event.end_ns = 0;
    event.dur_us = 0.02;
    event.role = "compute";
    SidecarStatement events(db, render_insert(event_columns()));
    insert_event_row(events, event);

    EventSourceRow source;
    source.source_ordinal = kAllOnes;
    source.source_role = "";
    SidecarStatement sources(db, render_insert(event_source_columns()));
    insert_event_source_row(sources, source);

    SidecarAnchorRow anchor;
    anchor.anchor_id = "anchor-0";
    anchor.anchor_idx = 1;
    anchor.step_idx = kAllOnes;
    anchor.start_ns = -5;
    SidecarStatement anchors(db, render_insert(anchor_columns()));
    insert_anchor_row(anchors, anchor);

    AnchorAuxSlotRow slot;
    slot.anchor_id = "anchor-0";
    slot.aux_start_step_idx = kAllOnes;
    slot.aux_dur_us = 1.5;
    SidecarStatement slots(db, render_insert(anchor_aux_slot_columns()));
    insert_anchor_aux_slot_row(slots, slot);

    AuxLinkRow link;
    link.anchor_id = "anchor-0";
    link.aux_event_id = "event-3";
    link.reason = "";
    SidecarStatement links(db, render_insert(aux_link_columns()));
    insert_aux_link_row(links, link);

    AnchorCostBreakdownRow cost;
    cost.anchor_idx = kAllOnes;
    cost.raw_child_task_count = kAllOnes;
    cost.total_us = 2.25;
    SidecarStatement costs(db, render_insert(anchor_cost_breakdown_columns()));
    insert_anchor_cost_breakdown_row(costs, cost);
  }

  struct Case {
    const char* sql;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SELECT key, typeof(value), value FROM quillmoth_metadata ORDER BY rowid",
       {"device_work_count|text|", "device_work_count|text|6"}},
      {"SELECT length(CAST(event_id AS BLOB)), db_idx, step_idx, typeof(source_table), stream_id, start_ns, end_ns, "
       "dur_us, role, typeof(symbol), typeof(raw_json) FROM quillmoth_event",
       {"9|4294967295|4294967295|text|-1|-20|0|0.02|compute|text|text"}},
      {"SELECT source_ordinal, typeof(source_role), typeof(raw_json) FROM quillmoth_event_source",
       {"4294967295|text|text"}},
      {"SELECT anchor_idx, typeof(event_id), step_idx, typeof(symbol), start_ns FROM quillmoth_anchor",
       {"1|text|4294967295|text|-5"}},
      {"SELECT aux_start_step_idx, aux_end_step_idx, aux_dur_us, typeof(raw_json) FROM quillmoth_anchor_aux_slot",
       {"4294967295|0|1.5|text"}},
      {"SELECT aux_event_id, aux_order, link_type, typeof(reason), reason FROM quillmoth_aux_link",
       {"event-3|0|prelude|text|"}},
      {"SELECT anchor_idx, raw_child_task_count, total_us, typeof(top_ops) FROM quillmoth_anchor_cost_breakdown",
       {"4294967295|4294967295|2.25|text"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_rows(path, c.sql), c.expected) << c.sql;
}

}  // namespace
}  // namespace quillmoth
