/*
 * Tests how build_position_model turns small structural occurrence graphs and their token streams
 * into the four Position tables: refinement, occurrence, member and edge rows. Local builders make
 * the odd trees that the shared fixture lacks, and model_of fixes every argument but the device
 * flag so that expected ids agree across tests. Row formatters flatten each table into pipe-joined
 * strings. A table-driven test covers good builds and the exact invalid_argument messages for bad
 * input, and the other tests check a golden dump, device-qualified ids, and that append keeps each
 * tree's rows as if it had been built alone.
 */
#include "pipeline/position_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/position_tables.hpp"
#include "position_fixture.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

using testing::add_def;
using testing::device_tokens;
using testing::kNoParent;
using testing::repeat_over_two_slots;
using testing::TreeInput;
using testing::worked_example;

// The fixed 0 and "native-report-tree" reappear in expected edge ids such as
// "edge:d0:dev3:native-report-tree:…", so changing them here changes every expected id below.
PositionModel model_of(const TreeInput& in, bool device_qualified = false) {
  return build_position_model(in.graph, in.tokens, 0, "native-report-tree", "anchor_tree", device_qualified);
}

// Every row of the model as the Position tables store it, table by table.
std::string model_dump(const PositionModel& model) {
  std::string text;
  // Generic over the column list and row type, so one lambda writes all four tables: a header
  // line, then one line per row.
  const auto dump = [&](const auto& list, const auto& rows) {
    text += column_header_text(list) + "\n";
    for (const auto& row : rows) text += row_cells_text(list, row) + "\n";
  };
  // The table order here fixes the layout of the golden file, so reordering these calls breaks the
  // golden comparison.
  dump(position_refinement_columns(), model.refinement_rows());
  dump(position_occurrence_columns(), model.occurrence_rows());
  dump(position_member_columns(), model.member_rows());
  dump(execution_tree_edge_columns(), model.edge_rows());
  return text;
}

// With two iterations the graph adds root, sequence 1, atom 1, sequence 2, atom 2, so five
// occurrences, and index 3 is the second iteration's sequence.
TEST(PositionModel, WorkedExampleNamesTheSecondIterationsChild) {
  const PositionModel model = model_of(worked_example());
  const std::vector<PositionOccurrenceRow> occurrences = model.occurrence_rows();
  ASSERT_EQ(occurrences.size(), 5u);
  EXPECT_EQ(occurrences[0].occurrence_id, "node-N001-occurrence-1");
  EXPECT_EQ(occurrences[0].rooted_position_path, "node-N001");
  EXPECT_EQ(occurrences[0].occurrence_path, "node-N001-occurrence-1");
  const PositionOccurrenceRow& second = occurrences[3];
  EXPECT_EQ(second.occurrence_id, "node-N002-occurrence-2");
  // The rooted path names only the slot (s1) and is shared by both iterations; the occurrence path
  // adds the iteration (r2) and the occurrence numbers.
  EXPECT_EQ(second.rooted_position_path, "node-N001/s1/node-N002");
  EXPECT_EQ(second.occurrence_path, "node-N001-occurrence-1/s1/r2/node-N002-occurrence-2");

  // Edges[0] and edges[1] are the root's two edges into slot 1, so they share role e1; the edge id
  // ends in the child's place under its parent (2) and the ordinal within the role is also 2.
  const std::vector<ExecutionTreeEdgeRow> edges = model.edge_rows();
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[1].child_occurrence_id, "node-N002-occurrence-2");
  EXPECT_EQ(edges[1].edge_id, "edge:d0:dev3:native-report-tree:node-N001-occurrence-1:2");
  EXPECT_EQ(edges[1].edge_role_id, "edge-role:d0:dev3:native-report-tree:node-N001:e1");
  EXPECT_EQ(edges[0].edge_role_id, edges[1].edge_role_id);
  EXPECT_EQ(edges[1].edge_ordinal_in_role, 2u);

  // Compares the whole four-table dump with the stored golden text for this example.
  EXPECT_EQ(model_dump(model), testing::golden_text("tests/pipeline/golden/position_model_example.txt",
                                                    model_dump(model)));
}

// Position ids carry the device only when asked, so two devices' trees can
// share ids without it.
TEST(PositionModel, DeviceQualifiedIdsNameTheDevice) {
  // One input is built twice so that the device flag is the only difference between the two
  // models.
  const TreeInput in = worked_example();
  const std::vector<PositionOccurrenceRow> plain = model_of(in, false).occurrence_rows();
  const std::vector<PositionOccurrenceRow> qualified = model_of(in, true).occurrence_rows();
  EXPECT_EQ(plain[3].occurrence_path, "node-N001-occurrence-1/s1/r2/node-N002-occurrence-2");
  // Qualification puts the token device (3 in the worked example) into every node name of both
  // paths.
  EXPECT_EQ(qualified[3].occurrence_path, "node-d3-N001-occurrence-1/s1/r2/node-d3-N002-occurrence-2");
  EXPECT_EQ(qualified[3].rooted_position_path, "node-d3-N001/s1/node-d3-N002");
}

// A root atom over one token.
TreeInput root_atom(bool anchored) {
  TreeInput in;
  const StructuralNodeDefId atom = add_def(in.graph, StructuralNodeKind::atom);
  in.graph.add_covered_occurrence(atom, kNoParent, 0, 0, 1, 0);
  in.tokens = device_tokens("A", 2);
  // Clearing the only token's anchor is what makes the expected terminal row's anchor cell empty.
  if (!anchored) in.tokens[0].anchor_id = AnchorId{};
  return in;
}

// A root sequence over no tokens at all.
TreeInput empty_stream() {
  TreeInput in;
  // The span 0-0 has no tokens, so no device can be read from the stream; the expected row reports
  // device 0.
  in.graph.add_covered_occurrence(add_def(in.graph, StructuralNodeKind::sequence), kNoParent, 0, 0, 0, 0);
  return in;
}

// The child (id 0) comes before its parent (id 1).
TreeInput child_before_parent() {
  TreeInput in;
  StructuralOccurrenceGraph& g = in.graph;
  const StructuralNodeDefId sequence = add_def(g, StructuralNodeKind::sequence);
  const StructuralNodeDefId atom = add_def(g, StructuralNodeKind::atom);
  // This atom points at parent id 1 before that occurrence exists, so building must fail with the
  // "not parent-first" message.
  g.add_covered_occurrence(atom, StructuralNodeOccurrenceId{1}, 1, 0, 1, 0);
  g.add_covered_occurrence(sequence, kNoParent, 0, 0, 1, 0);
  in.tokens = device_tokens("A", 0);
  return in;
}

// A repeat of two iterations whose first child in sibling order is the
// member of iteration 2.
TreeInput iteration_two_first() {
  TreeInput in;
  StructuralOccurrenceGraph& g = in.graph;
  const StructuralNodeDefId repeat = add_def(g, StructuralNodeKind::repeat, 2);
  const StructuralNodeDefId atom = add_def(g, StructuralNodeKind::atom);
  const StructuralNodeOccurrenceId root = g.add_covered_occurrence(repeat, kNoParent, 0, 0, 2, 0);
  // Added first, this member is second in sibling order and claims iteration 2, yet its token span
  // 1-2 comes after the next member's span 0-1, so the role rank and the measured order disagree.
  g.add_covered_occurrence(atom, root, 1, 1, 2, 2);
  g.add_covered_occurrence(atom, root, 2, 0, 1, 1);
  in.tokens = device_tokens("AA", 0);
  return in;
}

// Positions built by hand: the root atom's terminal names token 5 of a
// one-token stream.
StructuralPositions terminal_past_the_stream() {
  StructuralPositions positions;
  // The hand-made member names token ordinal 5 while root_atom supplies one token, so the build
  // must reject it.
  positions.members.push_back({0, 0, 1, EdgeTargetKind::terminal_token, 0xFFFFFFFFu, 0xFFFFFFFFu, 5});
  return positions;
}

// Occurrence rows as "id|parent|rooted path|occurrence path|idx|iteration|span".
std::vector<std::string> occurrence_lines(const PositionModel& model) {
  std::vector<std::string> lines;
  for (const PositionOccurrenceRow& o : model.occurrence_rows()) {
    // The device is appended as "|devN" after the span, which the line comment above leaves out.
    lines.push_back(o.occurrence_id + "|" + o.parent_occurrence_id + "|" + o.rooted_position_path + "|" +
                    o.occurrence_path + "|" + std::to_string(o.occurrence_idx) + "|" +
                    std::to_string(o.repeat_iteration) + "|" + std::to_string(o.token_start_ordinal) + "-" +
                    std::to_string(o.token_end_exclusive) + "|dev" + std::to_string(o.device_id));
  }
  return lines;
}

// Member rows as "slot|order|kind|token|anchor|path".
std::vector<std::string> member_lines(const PositionModel& model) {
  std::vector<std::string> lines;
  for (const PositionMemberRow& m : model.member_rows()) {
    // Child-occurrence members print their terminal token as -1, so the field's value comes out
    // signed here.
    lines.push_back(std::to_string(m.slot_ordinal) + "|" + std::to_string(m.member_order) + "|" + m.member_kind +
                    "|" + std::to_string(m.terminal_token_ordinal) + "|" + m.terminal_anchor_id + "|" +
                    m.member_path);
  }
  return lines;
}

// Edge rows as "order|role|ordinal in role|child".
std::vector<std::string> edge_lines(const PositionModel& model) {
  std::vector<std::string> lines;
  for (const ExecutionTreeEdgeRow& e : model.edge_rows()) {
    lines.push_back(std::to_string(e.edge_order) + "|" + e.edge_role_id + "|" +
                    std::to_string(e.edge_ordinal_in_role) + "|" + e.child_occurrence_id);
  }
  return lines;
}

TEST(PositionModel, GraphsGiveTheirRowsOrFail) {
  // Each case either names an error message or lists the expected rows; positions, when set,
  // replace the ones derived from the graph.
  struct Case {
    const char* shows;
    std::function<TreeInput()> make;
    std::function<StructuralPositions()> positions;  // empty: built from the graph
    const char* error;                               // null: builds
    std::vector<std::string> occurrences;
    std::vector<std::string> members;
    std::vector<std::string> edges;
    std::size_t refinements = 0;
  };
  // The slot number follows "e", so slot 1 edges carry role …e1 and slot 2 edges carry …e2.
  const std::string role = "edge-role:d0:dev1:native-report-tree:node-N001:e";
  const std::string root = "node-N001-occurrence-1";
  // In the repeat case, member rows list child members by iteration and then slot, followed by
  // each atom's terminal; edges rank 1..3 within their slot's role, and two refinements are
  // expected.
  const Case cases[] = {
      {"a root atom has one occurrence, one terminal member and no edge", [] { return root_atom(true); }, {},
       nullptr, {root + "||node-N001|" + root + "|1|0|0-1|dev2"},
       {"0|1|terminal_token|0|anchor-0|" + root + "/terminal/r1/token-0"}, {}},
      {"a token without anchor leaves the terminal's anchor empty", [] { return root_atom(false); }, {}, nullptr,
       {root + "||node-N001|" + root + "|1|0|0-1|dev2"},
       {"0|1|terminal_token|0||" + root + "/terminal/r1/token-0"}, {}},
      {"an empty stream is device 0", empty_stream, {}, nullptr, {root + "||node-N001|" + root + "|1|0|0-0|dev0"},
       {}, {}},
      {"a repeat ranks each slot's edges by iteration under one rooted path and role per slot",
       repeat_over_two_slots, {}, nullptr,
       {root + "||node-N001|" + root + "|1|0|0-6|dev1",
        "node-N002-occurrence-1|" + root + "|node-N001/s1/node-N002|" + root + "/s1/r1/node-N002-occurrence-1|1|1|0-1|dev1",
        "node-N003-occurrence-1|" + root + "|node-N001/s2/node-N003|" + root + "/s2/r1/node-N003-occurrence-1|1|1|1-2|dev1",
        "node-N002-occurrence-2|" + root + "|node-N001/s1/node-N002|" + root + "/s1/r2/node-N002-occurrence-2|2|2|2-3|dev1",
        "node-N003-occurrence-2|" + root + "|node-N001/s2/node-N003|" + root + "/s2/r2/node-N003-occurrence-2|2|2|3-4|dev1",
        "node-N002-occurrence-3|" + root + "|node-N001/s1/node-N002|" + root + "/s1/r3/node-N002-occurrence-3|3|3|4-5|dev1",
        "node-N003-occurrence-3|" + root + "|node-N001/s2/node-N003|" + root + "/s2/r3/node-N003-occurrence-3|3|3|5-6|dev1"},
       {"1|1|child_occurrence|-1||" + root + "/s1/r1/node-N002-occurrence-1",
        "2|1|child_occurrence|-1||" + root + "/s2/r1/node-N003-occurrence-1",
        "1|2|child_occurrence|-1||" + root + "/s1/r2/node-N002-occurrence-2",
        "2|2|child_occurrence|-1||" + root + "/s2/r2/node-N003-occurrence-2",
        "1|3|child_occurrence|-1||" + root + "/s1/r3/node-N002-occurrence-3",
        "2|3|child_occurrence|-1||" + root + "/s2/r3/node-N003-occurrence-3",
        "0|1|terminal_token|0|anchor-0|" + root + "/s1/r1/node-N002-occurrence-1/terminal/r1/token-0",
        "0|1|terminal_token|1|anchor-1|" + root + "/s2/r1/node-N003-occurrence-1/terminal/r1/token-1",
        "0|1|terminal_token|2|anchor-2|" + root + "/s1/r2/node-N002-occurrence-2/terminal/r1/token-2",
        "0|1|terminal_token|3|anchor-3|" + root + "/s2/r2/node-N003-occurrence-2/terminal/r1/token-3",
        "0|1|terminal_token|4|anchor-4|" + root + "/s1/r3/node-N002-occurrence-3/terminal/r1/token-4",
        "0|1|terminal_token|5|anchor-5|" + root + "/s2/r3/node-N003-occurrence-3/terminal/r1/token-5"},
       {"1|" + role + "1|1|node-N002-occurrence-1", "2|" + role + "2|1|node-N003-occurrence-1",
        "3|" + role + "1|2|node-N002-occurrence-2", "4|" + role + "2|2|node-N003-occurrence-2",
        "5|" + role + "1|3|node-N002-occurrence-3", "6|" + role + "2|3|node-N003-occurrence-3"},
       2},
      {"a child before its parent in id order", child_before_parent, {},
       "structural Position occurrence path is not parent-first", {}, {}, {}},
      {"an iteration-2 member before the iteration-1 member of its slot", iteration_two_first, {},
       "execution tree edge role rank disagrees with measured order", {}, {}, {}},
      {"a terminal past the end of the stream", [] { return root_atom(true); }, terminal_past_the_stream,
       "terminal Position member references an invalid token", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case text, since all cases share these assertions.
    SCOPED_TRACE(c.shows);
    const TreeInput in = c.make();
    // The lambda's return type is deduced, so both branches must yield a PositionModel.
    const auto build = [&] {
      if (!c.positions) return model_of(in);
      // The detail overload takes positions directly, which lets a case feed members the graph
      // could never produce.
      return position_model_detail::build_position_model(in.graph, c.positions(), in.tokens, 0, "native-report-tree",
                                                         "anchor_tree", false);
    };
    if (c.error != nullptr) {
      // Only std::invalid_argument with the exact text passes; a clean build is reported as a
      // failure, and any other exception escapes and fails the test.
      try {
        build();
        ADD_FAILURE() << "built";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), c.error);
      }
      continue;
    }
    // Row lists are compared in full, so both count and order matter.
    const PositionModel model = build();
    EXPECT_EQ(occurrence_lines(model), c.occurrences);
    EXPECT_EQ(member_lines(model), c.members);
    EXPECT_EQ(edge_lines(model), c.edges);
    EXPECT_EQ(model.refinement_count(), c.refinements);
  }
}

template <class Row>
std::vector<std::string> row_texts(const ColumnList<Row>& list, const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row_cells_text(list, row));
  return texts;
}

template <class Row>
std::vector<std::string> row_texts(const ColumnList<Row>& list, const std::vector<Row>& first,
                                   const std::vector<Row>& second) {
  // Concatenates the rows of two lists, which is what an appended model should read as.
  std::vector<std::string> texts = row_texts(list, first);
  for (const std::string& text : row_texts(list, second)) texts.push_back(text);
  return texts;
}

// Appending a second tree shifts its references, so each list reads as the
// first tree's rows followed by the second tree's rows read alone.
TEST(PositionModel, AppendedTreesKeepTheirOwnRows) {
  const TreeInput first = worked_example();
  TreeInput second = repeat_over_two_slots();
  // Both trees number their nodes from N001, so giving the second a distinct device keeps the
  // qualified ids of the two trees apart.
  for (StructuralProjectionToken& token : second.tokens) token.device_id = 5;
  const PositionModel head = model_of(first, true);
  const PositionModel tail = model_of(second, true);
  // A separate build is used as the target of append so that head stays unchanged as the expected
  // first half.
  PositionModel model = model_of(first, true);
  // After append, every table must read as head's rows followed by tail's rows, which shows that
  // the shifted references leave the rendered text of the second tree unchanged.
  model.append(model_of(second, true));

  EXPECT_EQ(row_texts(position_refinement_columns(), model.refinement_rows()),
            row_texts(position_refinement_columns(), head.refinement_rows(), tail.refinement_rows()));
  EXPECT_EQ(row_texts(position_occurrence_columns(), model.occurrence_rows()),
            row_texts(position_occurrence_columns(), head.occurrence_rows(), tail.occurrence_rows()));
  EXPECT_EQ(row_texts(position_member_columns(), model.member_rows()),
            row_texts(position_member_columns(), head.member_rows(), tail.member_rows()));
  EXPECT_EQ(row_texts(execution_tree_edge_columns(), model.edge_rows()),
            row_texts(execution_tree_edge_columns(), head.edge_rows(), tail.edge_rows()));
}

}  // namespace
}  // namespace quillmoth
