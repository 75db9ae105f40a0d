#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "relations/collective_recognition.hpp"

namespace quillmoth::testing {

// A small input of the collective matcher built operation by operation:
// operation i is event "event-i" and anchor "anchor-i" (anchor index i + 1),
// and repeat nodes list them per occurrence. The input copies the event
// and anchor rows, whose texts view the fixture, and views its loop-tree
// rows, so the fixture must stay put while the input is read.
struct CollectiveFixture {
  std::string db_name = "rank0.db";
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::deque<std::string> texts;  // what the rows' text views point at
  std::vector<SidecarEventRow> events;
  std::vector<SidecarAnchorRow> anchors;
  std::vector<VizNodeRow> nodes;
  std::vector<VizNodeAnchorRow> node_anchors;

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }

  // An operation whose event has the role and family given (an empty
  // family falls back to the anchor's) and the label; returns its number.
  std::uint32_t add_op(std::string role, std::string family, std::string label, std::int64_t start_ns = 0,
                       std::int64_t end_ns = 0) {
    const auto n = static_cast<std::uint32_t>(events.size());
    SidecarEventRow event;
    event.event_id = "event-" + std::to_string(n);
    event.source_table = "TASK";
    event.source_key = std::to_string(100 + n);
    event.start_ns = start_ns;
    event.end_ns = end_ns;
    event.dur_us = static_cast<double>(end_ns - start_ns) / 1000.0;
    event.role = keep(std::move(role));
    event.family = keep(std::move(family));
    event.label = keep(std::move(label));
    events.push_back(event);
    SidecarAnchorRow anchor;
    anchor.anchor_id = "anchor-" + std::to_string(n);
    anchor.anchor_idx = n + 1;
    anchor.event_id = event.event_id;
    anchors.push_back(anchor);
    return n;
  }
  std::uint32_t add_compute(std::string name, std::int64_t start_ns = 0) {
    return add_op("compute", "compute", std::move(name), start_ns, start_ns + 10);
  }
  std::uint32_t add_all_reduce(std::int64_t start_ns = 0, std::int64_t end_ns = 0) {
    return add_op("comm", "comm", "allReduce", start_ns, end_ns);
  }

  VizNodeRow& add_node(std::string node_id, std::string kind = "repeat", std::string node_type = "Repeat") {
    VizNodeRow& node = nodes.emplace_back();
    node.local_node_id = node_id.substr(node_id.find('-') + 1);
    node.node_id = std::move(node_id);
    node.db_idx = static_cast<std::int32_t>(db_idx);
    node.device_id = static_cast<std::int32_t>(device_id);
    node.kind = std::move(kind);
    node.node_type = std::move(node_type);
    return node;
  }

  // Lists operations under a node as one occurrence, in the order given.
  void list(const std::string& node_id, std::int32_t occurrence, const std::vector<std::uint32_t>& ops) {
    std::int32_t order = 0;
    for (const std::uint32_t op : ops) {
      VizNodeAnchorRow& row = node_anchors.emplace_back();
      row.node_id = node_id;
      row.anchor_id = "anchor-" + std::to_string(op);
      row.occurrence_idx = occurrence;
      row.anchor_order = order++;
    }
  }

  CollectiveTagMemberInput input() const {
    return {db_name, db_idx, device_id, held_rows(events), held_rows(anchors), nodes, held_rows(node_anchors)};
  }
};

}  // namespace quillmoth::testing
