#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "structure/occurrence_graph.hpp"
#include "structure/structural_positions.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// A Position is a node definition of a device tree seen as a reusable shape;
// an occurrence is one realisation of it over a span of the tree's tokens.
// Ids and paths, for device 3 of database 0 and tree native-report-tree:
//   Position id        node-N002 (node-d3-N002 when device-qualified)
//   occurrence id      node-N002-occurrence-2
//   rooted path        node-N001/s1/node-N002  (the structural place, the same in every iteration)
//   occurrence path    node-N001-occurrence-1/s1/r2/node-N002-occurrence-2  (slot 1, iteration 2)
//   edge id            edge:d0:dev3:native-report-tree:node-N001-occurrence-1:2
//   edge role id       edge-role:d0:dev3:native-report-tree:node-N001:e1

// Slot `slot_ordinal` of the Position `parent_position_id` holds `child_position_id`.
struct PositionRefinementRow {
  std::string parent_position_id;
  std::uint32_t slot_ordinal = 0;
  std::string child_position_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string tree_id;
  std::string view_name;
};

struct PositionOccurrenceRow {
  std::string occurrence_id;
  std::string position_id;
  std::string parent_occurrence_id;  // empty for the root
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string tree_id;
  std::string view_name;
  std::uint32_t occurrence_idx = 0;  // 1-based among the occurrences of its Position
  std::uint32_t repeat_iteration = 0;
  std::uint32_t token_start_ordinal = 0;
  std::uint32_t token_end_exclusive = 0;
  std::string rooted_position_path;
  std::string occurrence_path;
};

// What fills one slot of one occurrence: a child occurrence, or for an atom
// (slot 0) its token.
struct PositionMemberRow {
  std::string parent_position_id;
  std::string parent_occurrence_id;
  std::uint32_t slot_ordinal = 0;
  std::uint32_t member_order = 0;  // the repeat iteration, 1 inside a sequence
  std::string member_kind;         // "child_occurrence" or "terminal_token"
  std::string child_position_id;   // empty for a terminal
  std::string child_occurrence_id;  // empty for a terminal
  std::int64_t terminal_token_ordinal = -1;  // -1 for a child
  std::string terminal_anchor_id;  // empty for a child or a token without anchor
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string tree_id;
  std::string view_name;
  std::string member_path;
};

// One parent/child occurrence pair with the structural role of the child.
struct ExecutionTreeEdgeRow {
  std::string edge_id;
  std::string edge_role_id;
  std::uint32_t edge_order = 0;            // the child's sibling order
  std::uint32_t edge_ordinal_in_role = 0;  // rank among the parent's children in the same slot
  std::string parent_position_id;
  std::string parent_tree_path;
  std::string parent_occurrence_id;
  std::uint32_t parent_occurrence_idx = 0;
  std::uint32_t parent_repeat_iteration = 0;
  std::string parent_occurrence_path;
  std::string child_position_id;
  std::string child_occurrence_id;
  std::uint32_t child_occurrence_idx = 0;
  std::uint32_t child_repeat_iteration = 0;
  std::uint32_t child_token_start_ordinal = 0;
  std::uint32_t child_token_end_exclusive = 0;
  std::string child_occurrence_path;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string tree_id;
  std::string view_name;
};

// One structural role of the edges (one slot of a parent Position, with the
// child Position it holds): how many parent occurrences fill it and how many
// edges each of them holds.
struct ExecutionTreeEdgeRoleRow {
  std::string edge_role_id;
  std::string parent_position_id;
  std::string parent_tree_path;
  std::string child_position_id;
  std::uint32_t parent_occurrence_count = 0;
  std::uint32_t concrete_edge_count = 0;
  std::uint32_t edges_per_parent_min = 0;
  std::uint32_t edges_per_parent_max = 0;
  std::string population_support;  // "uniform" when every parent holds as many edges, else "nonuniform"
  std::uint32_t first_edge_order = 0;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string tree_id;
  std::string view_name;
};

// The Position rows of one or more trees, in four lists: refinements,
// occurrences (id order), members (occurrence order) and edges (by parent,
// then sibling order). The model keeps each row as a few numbers and every
// Position id and rooted path once; a row's texts are formed when it is
// read, so a model of millions of occurrences holds no copies of their paths.
class PositionModel {
 public:
  std::size_t refinement_count() const { return refinements_.size(); }
  std::size_t occurrence_count() const { return occurrences_.size(); }
  std::size_t member_count() const { return members_.size(); }
  std::size_t edge_count() const { return edges_.size(); }

  // Fill `row` with the row at `index` of its list, reusing its texts'
  // storage; the index must be below the list's count.
  void read_refinement(std::size_t index, PositionRefinementRow& row) const;
  void read_occurrence(std::size_t index, PositionOccurrenceRow& row) const;
  void read_member(std::size_t index, PositionMemberRow& row) const;
  void read_edge(std::size_t index, ExecutionTreeEdgeRow& row) const;

  // Every row of a list, made whole.
  std::vector<PositionRefinementRow> refinement_rows() const;
  std::vector<PositionOccurrenceRow> occurrence_rows() const;
  std::vector<PositionMemberRow> member_rows() const;
  std::vector<ExecutionTreeEdgeRow> edge_rows() const;
  // The roles of the edges, one row per role, ordered by edge role id, then
  // parent Position, parent path, child Position, database, device, tree and
  // view.
  std::vector<ExecutionTreeEdgeRoleRow> edge_role_rows() const;

  // Adds the rows of `trees` after this model's own, list by list.
  void append(PositionModel&& trees);

  // The bytes the model holds (its lists' capacities and its texts).
  std::size_t held_bytes() const;

 private:
  friend class PositionModelBuilder;

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Tree {
    std::uint32_t db_idx = 0;
    std::uint32_t device_id = 0;
    std::string tree_id;
    std::string view_name;
    std::string edge_prefix;  // "edge:d0:dev3:native-report-tree:"
    std::string role_prefix;  // "edge-role:d0:dev3:native-report-tree:"
  };
  struct Refinement {
    std::uint32_t tree = 0;
    std::uint32_t parent_position = 0;  // into position_ids_
    std::uint32_t slot_ordinal = 0;
    std::uint32_t child_position = 0;
  };
  struct Occurrence {
    std::uint32_t tree = 0;
    std::uint32_t position = 0;     // into position_ids_
    std::uint32_t parent = kNone;   // into occurrences_
    std::uint32_t rooted_path = 0;  // into rooted_paths_
    std::uint32_t occurrence_idx = 0;
    std::uint32_t repeat_iteration = 0;
    std::uint32_t token_start = 0;
    std::uint32_t token_end = 0;
    std::uint32_t sibling_order = 0;
    std::uint32_t slot_ordinal = 0;  // the role address under the parent
    std::uint32_t member_order = 0;
  };
  struct Member {
    std::uint32_t parent = 0;      // into occurrences_
    std::uint32_t slot_ordinal = 0;
    std::uint32_t member_order = 0;
    std::uint32_t child = kNone;   // into occurrences_; kNone for a terminal
    std::uint32_t token_ordinal = 0;
    std::uint32_t anchor = kNone;  // the terminal token's AnchorId
  };

  void append_occurrence_id(std::string& out, std::uint32_t occurrence) const;
  void assign_occurrence_id(std::string& out, std::uint32_t occurrence) const;
  void assign_occurrence_path(std::string& out, std::uint32_t occurrence) const;

  std::vector<Tree> trees_;
  std::vector<std::string> position_ids_;
  std::vector<std::string> rooted_paths_;
  std::vector<Refinement> refinements_;
  std::vector<Occurrence> occurrences_;
  std::vector<Member> members_;
  std::vector<std::uint32_t> edges_;  // the child occurrence of each edge
};

// The Position model of one device tree. `device_qualified` puts the device
// into the Position ids, as the report tree's node ids do when several
// devices are written. The device is that of the first token (0 without
// tokens). Throws std::invalid_argument "structural Position occurrence path
// is not parent-first", "execution tree edge role rank disagrees with
// measured order" or "terminal Position member references an invalid token",
// and passes on what build_structural_positions throws.
PositionModel build_position_model(const StructuralOccurrenceGraph& graph,
                                   const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                   const std::string& tree_id, const std::string& view_name, bool device_qualified);

namespace position_model_detail {

// The same from Positions built already (the graph is not validated again).
PositionModel build_position_model(const StructuralOccurrenceGraph& graph, const StructuralPositions& positions,
                                   const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                   const std::string& tree_id, const std::string& view_name, bool device_qualified);

}  // namespace position_model_detail

}  // namespace quillmoth
