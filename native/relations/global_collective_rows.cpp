/*
 * Turns the per-database collective inputs into the global collective member and summary rows.
 * Each input gets an index, and its repeat regions are labelled while expected members are
 * gathered. Once every input is labelled, the regions are paired across members and reduced to a
 * map from (database name, node id) to pair id. Each index then builds its member rows against
 * that map. The rows are sorted and each run of one candidate key becomes a graded summary, with
 * the grade also written back into the run's member rows.
 */
#include "relations/global_collective_rows.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>

#include "model/durations.hpp"
#include "model/join_texts.hpp"
#include "relations/collective_index.hpp"
#include "relations/collective_pairing.hpp"
#include "relations/collective_repeat_labels.hpp"

namespace quillmoth {

namespace {

// Bytes a run name keeps. '_' itself is kept, so "a_/b" becomes "a__b": the '/' adds a second '_'.
bool is_run_name_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

// Microseconds kept to the nanosecond, halves away from zero.
double round_to_nanosecond(double us) { return std::round(us * 1000.0) / 1000.0; }

// A candidate's validation status word and the confidence that goes with it.
struct Grade {
  const char* status;
  double confidence;
};

// The complete test comes first, so with a world size of 1 a lone member is "complete", not
// "singleton".
Grade grade_of(std::uint32_t member_count, std::uint32_t world_size) {
  if (member_count >= world_size) return {"complete", 0.85};
  if (member_count <= 1) return {"singleton", 0.35};
  return {"partial", 0.55};
}

// The members of a run: the database and device of each display node of
// every input, or of the input itself when it has none.
void add_expected_members(const CollectiveTagMemberInput& input, std::set<std::string>& members) {
  // With no display nodes, the member is the input's own db_idx and device_id.
  if (input.viz_nodes.empty()) {
    members.insert(collective_member_key(input, input.db_idx, input.device_id));
    return;
  }
  // Skips rebuilding the key for a (db_idx, device_id) pair already seen; the members set would
  // drop the duplicate key anyway.
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const VizNodeRow& node : input.viz_nodes) {
    const auto db_idx = static_cast<std::uint32_t>(node.db_idx);
    const auto device_id = static_cast<std::uint32_t>(node.device_id);
    if (seen.emplace(db_idx, device_id).second) members.insert(collective_member_key(input, db_idx, device_id));
  }
}

// The summary of one candidate, rows [begin, end) of the sorted member rows,
// which it grades.
GlobalCollectiveSummaryRow summarize_candidate(std::vector<GlobalCollectiveMemberRow>::iterator begin,
                                               std::vector<GlobalCollectiveMemberRow>::iterator end,
                                               const std::set<std::string>& expected, std::uint32_t world_size) {
  // The range is never empty, because the caller's run always holds at least `begin`. Its pair id,
  // occurrence, op type and index come from the smallest row by (db_name, device_id, start_ns,
  // anchor_id).
  const GlobalCollectiveMemberRow& first = *std::min_element(
      begin, end, [](const GlobalCollectiveMemberRow& a, const GlobalCollectiveMemberRow& b) {
        return std::tie(a.db_name, a.device_id, a.start_ns, a.anchor_id) <
               std::tie(b.db_name, b.device_id, b.start_ns, b.anchor_id);
      });
  GlobalCollectiveSummaryRow summary;
  summary.candidate_collective_key = first.candidate_collective_key;
  summary.pair_id = first.pair_id;
  summary.occurrence_idx = first.occurrence_idx;
  summary.op_type = first.op_type;
  summary.idx_in_occurrence = first.idx_in_occurrence;
  summary.expected_world_size = world_size;

  // The ordered set counts distinct members and gives `members` in ascending order.
  std::set<std::string_view> present;
  std::vector<std::string_view> connection_ids;
  std::vector<std::string_view> op_ids;
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
  std::size_t started = 0;
  double shortest = begin->dur_us;
  double longest = begin->dur_us;
  for (auto row = begin; row != end; ++row) {
    present.insert(row->member_id);
    connection_ids.push_back(row->connection_id);
    op_ids.push_back(row->op_id);
    shortest = std::min(shortest, row->dur_us);
    longest = std::max(longest, row->dur_us);
    // A start of 0 is treated as unknown and kept out of the start skew. For starts 0, 100 and
    // 400, the skew covers 100 to 400; a single non-zero start gives 0.
    if (row->start_ns == 0) continue;
    earliest = started == 0 ? row->start_ns : std::min(earliest, row->start_ns);
    latest = started == 0 ? row->start_ns : std::max(latest, row->start_ns);
    ++started;
  }
  summary.member_count = static_cast<std::uint32_t>(present.size());
  summary.start_skew_us = started >= 2 ? round_to_nanosecond(duration_us(earliest, latest)) : 0.0;
  // Needs two rows, not two distinct members: two rows of one member still give a duration skew.
  summary.duration_skew_us = end - begin >= 2 ? round_to_nanosecond(longest - shortest) : 0.0;
  summary.connection_ids = join_distinct_texts(connection_ids);
  summary.op_ids = join_distinct_texts(op_ids);
  summary.members = join_texts(present, " ");

  std::vector<std::string> missing;
  for (const std::string& member : expected) {
    if (!present.contains(member)) missing.push_back(member);
  }
  // The world size may exceed the members known. With 3 expected and a world size of 5, this adds
  // "unknown_member_1" and "unknown_member_2".
  for (std::size_t i = expected.size(); i < world_size; ++i) {
    missing.push_back("unknown_member_" + std::to_string(i - expected.size() + 1));
  }
  summary.missing_members = join_texts(missing, " ");

  // The candidate's grade is also stamped on each of its member rows.
  const Grade grade = grade_of(summary.member_count, world_size);
  summary.validation_status = grade.status;
  summary.confidence = grade.confidence;
  for (auto row = begin; row != end; ++row) {
    row->validation_status = grade.status;
    row->confidence = grade.confidence;
  }
  return summary;
}

}  // namespace

std::string sanitize_collective_run_name(std::string_view run_name) {
  std::string name;
  bool in_other_run = false;
  for (const char c : run_name) {
    if (is_run_name_byte(c)) {
      name += c;
      in_other_run = false;
    } else if (!in_other_run) {
      name += '_';
      in_other_run = true;
    }
  }
  // Trims every leading and trailing '_', including ones from the input, so "__a b__" gives "a_b".
  // An empty or all-underscore result gives "quillmoth_run".
  const std::size_t first = name.find_first_not_of('_');
  if (first == std::string::npos) return "quillmoth_run";
  return name.substr(first, name.find_last_not_of('_') - first + 1);
}

GlobalCollectiveRows build_global_collective_rows(const std::vector<CollectiveTagMemberInput>& inputs,
                                                  const CollectiveRunSettings& settings) {
  const std::string run_name = sanitize_collective_run_name(settings.run_name);
  std::set<std::string> expected;
  std::vector<std::unique_ptr<collective_detail::CollectiveInputIndex>> indexes;
  std::vector<CollectiveRepeatRegion> regions;
  for (const CollectiveTagMemberInput& input : inputs) {
    // Inputs before the unnamed one have already been indexed and labelled; that work is dropped
    // with the throw.
    if (input.db_name.empty()) throw std::invalid_argument("collective tag member input requires a db_name");
    add_expected_members(input, expected);
    // Holding each index through unique_ptr keeps its address fixed while the vector grows.
    auto& index = indexes.emplace_back(std::make_unique<collective_detail::CollectiveInputIndex>(input));
    std::vector<CollectiveRepeatRegion> labelled = collective_detail::build_repeat_labels(*index);
    regions.insert(regions.end(), std::make_move_iterator(labelled.begin()), std::make_move_iterator(labelled.end()));
  }

  CollectivePairMap pair_map;
  // insert_or_assign lets a later region with the same (db_name, node_id) replace an earlier one's
  // pair id.
  for (CollectiveRepeatRegion& region : group_collective_candidates(regions)) {
    pair_map.insert_or_assign({std::move(region.db_name), std::move(region.node_id)}, std::move(region.pair_id));
  }

  GlobalCollectiveRows rows;
  for (const auto& index : indexes) {
    std::vector<GlobalCollectiveMemberRow> member_rows =
        collective_detail::build_collective_member_rows(*index, run_name, pair_map);
    rows.member_rows.insert(rows.member_rows.end(), std::make_move_iterator(member_rows.begin()),
                            std::make_move_iterator(member_rows.end()));
  }
  // The loop below summarises each run of equal candidate keys, so it relies on this order keeping
  // each candidate's rows adjacent.
  sort_collective_member_rows(rows.member_rows);

  // With no setting, the world size is the number of expected members, at least 1 so that an empty
  // run still has a world size.
  const std::uint32_t world_size = settings.expected_world_size != 0
                                       ? settings.expected_world_size
                                       : std::max<std::uint32_t>(static_cast<std::uint32_t>(expected.size()), 1);
  auto begin = rows.member_rows.begin();
  while (begin != rows.member_rows.end()) {
    // The first row with another candidate key ends the current run.
    const auto end = std::find_if(begin, rows.member_rows.end(), [&](const GlobalCollectiveMemberRow& row) {
      return row.candidate_collective_key != begin->candidate_collective_key;
    });
    rows.summary_rows.push_back(summarize_candidate(begin, end, expected, world_size));
    begin = end;
  }
  return rows;
}

}  // namespace quillmoth
