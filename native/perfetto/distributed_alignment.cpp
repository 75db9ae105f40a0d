/*
 * Builds the plan that places every rank's atom occurrences on one display clock before any trace
 * output is written. build_distributed_alignment reads the optional clock-model receipt first. It
 * then checks each rank input and reads that rank's timeline database into deduplicated nodes,
 * time-ordered events and one shared repeat-context buffer. Next it sorts the ranks, finds the
 * reference rank and takes that rank's first event start as the display anchor. It then chooses
 * first-event or receipt alignment and maps every event's start and end through
 * map_distributed_timestamp, keeping the earliest mapped start. The statement and table helpers
 * send rank-database queries through the timeline helpers with the distributed error prefix.
 */
#include "perfetto/distributed_alignment.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/sha256.hpp"
#include "perfetto/clock_model_receipt.hpp"
#include "perfetto/timeline_database.hpp"

namespace quillmoth {

namespace {

// Every atom occurrence of a rank timeline, in time order. The repeat
// context comes after the occurrence index here; the event keeps it apart.
constexpr const char* kRankEventQuery =
    "SELECT n.node_id, n.local_node_id, n.view_name, n.path, n.label, COALESCE(n.category,''), n.db_idx, "
    "n.device_id, n.tree_depth, o.occurrence_idx, COALESCE(o.repeat_context,''), o.start_ns, o.end_ns, "
    "o.anchor_start_idx, o.anchor_end_idx, o.anchor_count, o.compute_us, o.comm_us, o.idle_us, o.total_us, "
    "o.self_us, o.aux_events, o.aux_us "
    "FROM quillmoth_v_tree_node AS n JOIN quillmoth_tree_node_occurrence AS o "
    "ON o.node_id = n.node_id AND o.db_idx = n.db_idx AND o.device_id = n.device_id AND o.view_name = n.view_name "
    "WHERE n.kind = 'atom' "
    "ORDER BY o.start_ns, o.end_ns, n.node_id, o.occurrence_idx";

// The enumerators must follow the SELECT list of kRankEventQuery one for one, starting at 0 as
// SQLite column indexes do, so reordering either one silently reads the wrong columns.
enum RankEventColumn : int {
  kNodeId,
  kLocalNodeId,
  kViewName,
  kPath,
  kLabel,
  kCategory,
  kDbIdx,
  kDeviceId,
  kTreeDepth,
  kOccurrenceIdx,
  kRepeatContext,
  kStartNs,
  kEndNs,
  kAnchorStartIdx,
  kAnchorEndIdx,
  kAnchorCount,
  kComputeUs,
  kCommUs,
  kIdleUs,
  kTotalUs,
  kSelfUs,
  kAuxEvents,
  kAuxUs,
};

std::string rank_text(std::int32_t rank) { return std::to_string(rank); }

// Rank databases are queryable database timelines too, opened as the export
// opens its own; a database another process still holds locked is waited
// for, up to 30 s, rather than refused.
SqliteConnection open_rank_database(const std::string& path) {
  SqliteConnection db = open_timeline_database(path, "distributed QuillMoth timeline DB: " + path);
  sqlite3_busy_timeout(db.handle(), 30000);
  return db;
}

// Reads the rank's atom occurrences; each node's texts are kept once.
void read_rank_events(const SqliteConnection& db, DistributedRankTimeline& timeline) {
  const SqliteStatement statement = prepare_distributed_statement(db, kRankEventQuery);
  sqlite3_stmt* stmt = statement.handle();
  // node_index maps a node's identity to its position in timeline.nodes, so every occurrence of
  // one node shares a single DistributedTimelineNode entry.
  std::unordered_map<std::string, std::uint32_t> node_index;
  std::string key;
  while (statement.step_row(kDistributedQueryFailed)) {
    const std::int64_t db_idx = column_int64_or(stmt, kDbIdx, 0);
    const std::int64_t device_id = column_int64_or(stmt, kDeviceId, 0);
    const std::string_view view_name = column_view(stmt, kViewName);
    const std::string_view node_id = column_view(stmt, kNodeId);
    // The key is the raw bytes of db_idx and device_id, then the view name's length, the view name
    // and the node id. The length prefix keeps view "ab" with node "c" apart from view "a" with
    // node "bc". key is reused across rows so that it keeps its capacity.
    key.assign(reinterpret_cast<const char*>(&db_idx), sizeof db_idx);
    key.append(reinterpret_cast<const char*>(&device_id), sizeof device_id);
    const auto view_size = static_cast<std::uint32_t>(view_name.size());
    key.append(reinterpret_cast<const char*>(&view_size), sizeof view_size);
    key.append(view_name);
    key.append(node_id);
    // A new key receives the index the node will have after the push_back below; an existing key
    // hands back its earlier index through found.
    auto [found, inserted] = node_index.try_emplace(key, static_cast<std::uint32_t>(timeline.nodes.size()));
    if (inserted) {
      timeline.nodes.push_back({.node_id = std::string(node_id),
                                .local_node_id = std::string(column_view(stmt, kLocalNodeId)),
                                .view_name = std::string(view_name),
                                .rooted_role_path = std::string(column_view(stmt, kPath)),
                                .label = std::string(column_view(stmt, kLabel)),
                                .event_category = std::string(column_view(stmt, kCategory)),
                                .database_index = db_idx,
                                .device_id = device_id,
                                .tree_depth = static_cast<std::int32_t>(sqlite3_column_int(stmt, kTreeDepth))});
    }
    const std::string_view repeat_context = column_view(stmt, kRepeatContext);
    DistributedTimelineEvent& event = timeline.events.emplace_back();
    event.node = found->second;
    // Repeat contexts are appended end to end into one buffer, and each event keeps only its
    // offset and size, which repeat_context_of reads back; an empty context takes zero bytes.
    event.repeat_context_offset = timeline.repeat_context_bytes.size();
    event.repeat_context_size = static_cast<std::uint32_t>(repeat_context.size());
    timeline.repeat_context_bytes.append(repeat_context);
    event.occurrence_idx = sqlite3_column_int64(stmt, kOccurrenceIdx);
    event.start_ns = sqlite3_column_int64(stmt, kStartNs);
    event.end_ns = sqlite3_column_int64(stmt, kEndNs);
    event.anchor_start_idx = sqlite3_column_int64(stmt, kAnchorStartIdx);
    event.anchor_end_idx = sqlite3_column_int64(stmt, kAnchorEndIdx);
    event.anchor_count = sqlite3_column_int64(stmt, kAnchorCount);
    event.compute_us = sqlite3_column_double(stmt, kComputeUs);
    event.comm_us = sqlite3_column_double(stmt, kCommUs);
    event.idle_us = sqlite3_column_double(stmt, kIdleUs);
    event.total_us = sqlite3_column_double(stmt, kTotalUs);
    event.self_us = sqlite3_column_double(stmt, kSelfUs);
    event.aux_events = sqlite3_column_int64(stmt, kAuxEvents);
    event.aux_us = sqlite3_column_double(stmt, kAuxUs);
  }
}

DistributedRankTimeline read_rank_timeline(const DistributedRankInput& input) {
  DistributedRankTimeline timeline;
  timeline.rank = input.rank;
  timeline.timeline_db_path = input.timeline_db_path;
  {
    const SqliteConnection db = open_rank_database(input.timeline_db_path);
    if (!distributed_table_exists(db, "quillmoth_v_tree_node") ||
        !distributed_table_exists(db, "quillmoth_tree_node_occurrence")) {
      throw std::invalid_argument("distributed rank " + rank_text(input.rank) +
                                  " input is not a QuillMoth timeline DB with tree occurrences: " +
                                  input.timeline_db_path);
    }
    read_rank_events(db, timeline);
  }
  // The check follows the read because only the query, not the schema check, shows whether any
  // atom occurrence exists; a rank without events would have no anchor.
  if (timeline.events.empty()) {
    throw std::invalid_argument("distributed rank " + rank_text(input.rank) +
                                " QuillMoth timeline has no atom occurrences");
  }
  // Rows come ordered by start_ns, so the front event holds the rank's earliest start, which
  // first-event alignment shifts onto the reference anchor.
  timeline.source_anchor_ns = timeline.events.front().start_ns;
  timeline.timeline_db_sha256 = sha256_file_hex(input.timeline_db_path);
  return timeline;
}

// Ranks are given in input order, duplicates included, since the receipt reader receives them
// before build_distributed_alignment checks for duplicates.
std::vector<std::int32_t> input_ranks(const std::vector<DistributedRankInput>& inputs) {
  std::vector<std::int32_t> ranks;
  ranks.reserve(inputs.size());
  for (const DistributedRankInput& input : inputs) ranks.push_back(input.rank);
  return ranks;
}

void take_first_event_alignment(DistributedAlignmentPlan& plan) {
  plan.alignment = "first_timeline_event_per_rank";
  plan.evidence_status = "display_only";
  plan.boundary = "first-event translation only; no shared absolute-clock claim";
}

// A receipt without end models (only the reference rank was given) maps
// nothing: the ranks keep the first-event alignment, and the plan says so,
// while still naming the receipt it checked.
void take_alignment_of_receipt(DistributedAlignmentPlan& plan, ClockModelReceipt&& receipt) {
  // The path and digest are taken before the empty check, so even a receipt that maps nothing is
  // named in the plan.
  plan.clock_model_path = std::move(receipt.receipt_path);
  plan.clock_model_sha256 = std::move(receipt.receipt_sha256);
  if (receipt.models.empty()) {
    take_first_event_alignment(plan);
    return;
  }
  plan.alignment = "collective_end_affine_clock_model";
  // The boundary is chosen by reading status before status is moved into evidence_status below;
  // swapping the two steps would compare a moved-from string.
  plan.boundary = receipt.status == "candidate_only"
                      ? "display-only candidate mapping; source timestamps retained; no calibrated global-time claim"
                      : "validated affine clock-model mapping; source timestamps retained";
  plan.evidence_status = std::move(receipt.status);
  plan.clock_models = std::move(receipt.models);
}

// Maps every event once, keeping the mapped times beside the source ones.
void map_rank_events(DistributedAlignmentPlan& plan) {
  for (DistributedRankTimeline& rank : plan.ranks) {
    for (DistributedTimelineEvent& event : rank.events) {
      event.mapped_start_ns = plan.map_distributed_timestamp(rank, event.start_ns);
      event.mapped_end_ns = plan.map_distributed_timestamp(rank, event.end_ns);
      // Each endpoint is mapped on its own, so a model can put the end before the start; such a
      // rank is refused rather than written with a negative duration.
      if (event.mapped_end_ns < event.mapped_start_ns) {
        throw std::invalid_argument("distributed clock model produced a negative duration for rank " +
                                    rank_text(rank.rank));
      }
      // read_rank_timeline refuses a rank with no events, so once any rank exists this minimum
      // holds a real mapped time instead of INT64_MAX.
      plan.min_mapped_start_ns = std::min(plan.min_mapped_start_ns, event.mapped_start_ns);
    }
  }
}

}  // namespace

const char* distributed_rank_event_query_sql() { return kRankEventQuery; }

std::vector<std::string> distributed_input_paths(const PerfettoExportOptions& options) {
  std::vector<std::string> paths;
  paths.reserve(options.distributed_ranks.size() + 1);
  for (const DistributedRankInput& input : options.distributed_ranks) paths.push_back(input.timeline_db_path);
  if (!options.distributed_clock_model_path.empty()) paths.push_back(options.distributed_clock_model_path);
  return paths;
}

SqliteStatement prepare_distributed_statement(const SqliteConnection& db, const std::string& sql) {
  return prepare_timeline_statement(db, sql, kDistributedQueryFailed);
}

bool distributed_table_exists(const SqliteConnection& db, std::string_view name) {
  return timeline_table_exists(db, name, kDistributedQueryFailed);
}

std::int64_t DistributedAlignmentPlan::map_distributed_timestamp(const DistributedRankTimeline& rank,
                                                                 std::int64_t t) const {
  // Without clock models each rank is shifted so that its first event lands on the reference's
  // first event. With display_reference_anchor_ns 9000, source_anchor_ns 5000 and t 5250, the
  // shift is 250 and the result is 9250. Both steps are checked and throw instead of wrapping.
  if (clock_models.empty()) {
    std::int64_t shift = 0;
    std::int64_t mapped = 0;
    if (__builtin_sub_overflow(t, rank.source_anchor_ns, &shift) ||
        __builtin_add_overflow(display_reference_anchor_ns, shift, &mapped)) {
      throw std::invalid_argument("distributed clock model cannot map timestamp for rank " + rank_text(rank.rank));
    }
    return mapped;
  }
  // With models, the reference rank's clock is the display clock, so its times come back unchanged
  // and it needs no entry in clock_models.
  if (rank.rank == reference_rank) return t;
  const auto model = clock_models.find(rank.rank);
  if (model == clock_models.end()) {
    throw std::invalid_argument("missing distributed clock model for rank " + rank_text(rank.rank));
  }
  const std::optional<std::int64_t> mapped = model->second.map_timestamp(t);
  if (!mapped) {
    throw std::invalid_argument("distributed clock model cannot map timestamp for rank " + rank_text(rank.rank));
  }
  return *mapped;
}

DistributedAlignmentPlan build_distributed_alignment(const PerfettoExportOptions& options) {
  DistributedAlignmentPlan plan;
  const std::vector<DistributedRankInput>& inputs = options.distributed_ranks;
  // Without rank inputs the plan keeps its defaults, with has_rank_timelines false and the receipt
  // left unread.
  if (inputs.empty()) return plan;
  plan.reference_rank = options.distributed_reference_rank;
  std::optional<ClockModelReceipt> receipt;
  // The receipt is read and checked before any rank database is opened, so its defects are
  // reported first.
  if (!options.distributed_clock_model_path.empty()) {
    receipt = read_distributed_clock_model_receipt(options.distributed_clock_model_path, input_ranks(inputs),
                                                   plan.reference_rank);
  }

  std::set<std::int32_t> seen;
  plan.ranks.reserve(inputs.size());
  for (const DistributedRankInput& input : inputs) {
    // The duplicate check runs before the sign and path checks, so a repeated negative rank is
    // reported as a duplicate.
    if (!seen.insert(input.rank).second) {
      throw std::invalid_argument("duplicate distributed rank: " + rank_text(input.rank));
    }
    if (input.rank < 0) throw std::invalid_argument("distributed rank must be non-negative");
    if (input.timeline_db_path.empty()) {
      throw std::invalid_argument("distributed rank timeline DB path must not be empty");
    }
    plan.ranks.push_back(read_rank_timeline(input));
  }
  // Sorting gives plan.ranks ascending rank order whatever the command-line order, and the
  // rank-track writer emits the ranks in that order.
  std::sort(plan.ranks.begin(), plan.ranks.end(),
            [](const DistributedRankTimeline& a, const DistributedRankTimeline& b) { return a.rank < b.rank; });
  const auto reference = std::find_if(plan.ranks.begin(), plan.ranks.end(), [&](const DistributedRankTimeline& r) {
    return r.rank == plan.reference_rank;
  });
  // The reference rank must be one of the inputs; this is found out only after every database has
  // been read.
  if (reference == plan.ranks.end()) {
    throw std::invalid_argument("distributed reference rank " + rank_text(plan.reference_rank) +
                                " was not provided");
  }
  // The anchor must be set before map_rank_events, because first-event mapping adds it to every
  // rank's shift.
  plan.display_reference_anchor_ns = reference->source_anchor_ns;
  plan.has_rank_timelines = true;

  if (receipt) {
    take_alignment_of_receipt(plan, std::move(*receipt));
  } else {
    take_first_event_alignment(plan);
  }
  map_rank_events(plan);
  return plan;
}

}  // namespace quillmoth
