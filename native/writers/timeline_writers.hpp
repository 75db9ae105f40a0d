#pragma once

#include <string_view>

#include "anchors/timeline_columns.hpp"

namespace quillmoth {

// Each rewrites its tables of the sidecar at `path` whole, in one
// transaction, rows in list order; any failure leaves every table of the
// call as it was before it.
void write_event_table(std::string_view path, const SidecarEventRowList& events);
void write_event_source_table(std::string_view path, const EventSourceRowList& sources);
void write_anchor_table(std::string_view path, const SidecarAnchorRowList& anchors);
// quillmoth_anchor_aux_slot from the slots, then quillmoth_aux_link from the links.
void write_anchor_aux_tables(std::string_view path, const AnchorWindows& windows);

// The event and event source tables together.
void write_event_tables(std::string_view path, const TimelineEventRows& timeline);

// The whole timeline in one transaction: events, event sources, anchors,
// auxiliary slots and links.
void write_timeline_tables(std::string_view path, const TimelineEventRows& timeline,
                           const SidecarAnchorRowList& anchors, const AnchorWindows& windows);

}  // namespace quillmoth
