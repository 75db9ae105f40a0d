#include "perfetto/replay_timeline_tracks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "perfetto/lane_packer.hpp"

namespace quillmoth {

namespace {

constexpr int kReplayPid = 110;
constexpr int kFirstReplayTid = 1000000;
constexpr std::int32_t kMemberLane = 100000;
constexpr std::string_view kMemberCategory = "quillmoth.replay.member";

// Every structure span of a replay-body pattern (sequences and repeats, not
// atoms), in the body's Position ordinals.
constexpr const char* kStructureSql = R"sql(
SELECT o.domain_id, o.position_start, o.position_end_exclusive, d.display_depth,
       d.local_position_id || ' · ' || d.label,
       json_object('position_id', o.position_id, 'template_occurrence_id', o.occurrence_id,
                   'parent_template_occurrence_id', o.parent_occurrence_id, 'position_start', o.position_start,
                   'position_end_exclusive', o.position_end_exclusive),
       o.db_idx, o.device_id
FROM quillmoth_v_replay_body_position_occurrence o
JOIN quillmoth_v_replay_body_position_definition d USING (position_id, domain_id, db_idx, device_id)
WHERE d.position_kind IS NOT 'atom'
)sql";

// Every iteration of every repeat occurrence: the ordinals its direct members
// (child occurrences and terminal tokens) cover.
constexpr const char* kRepeatIterationSql = R"sql(
SELECT p.domain_id,
       MIN(COALESCE(c.position_start, m.terminal_position_ordinal)),
       MAX(COALESCE(c.position_end_exclusive, m.terminal_position_ordinal + 1)),
       d.display_depth,
       d.local_position_id || ' · body ' || m.member_order || '/' || d.repeat_count,
       json_object('position_id', p.position_id, 'template_occurrence_id', p.occurrence_id,
                   'repeat_iteration', m.member_order,
                   'position_start', MIN(COALESCE(c.position_start, m.terminal_position_ordinal)),
                   'position_end_exclusive', MAX(COALESCE(c.position_end_exclusive, m.terminal_position_ordinal + 1))),
       p.db_idx, p.device_id
FROM quillmoth_v_replay_body_position_occurrence p
JOIN quillmoth_v_replay_body_position_definition d USING (position_id, domain_id, db_idx, device_id)
JOIN quillmoth_v_replay_body_position_direct_member m
  ON m.parent_occurrence_id = p.occurrence_id AND m.domain_id = p.domain_id AND m.db_idx = p.db_idx
 AND m.device_id = p.device_id
LEFT JOIN quillmoth_v_replay_body_position_occurrence c
  ON c.occurrence_id = m.child_occurrence_id AND c.domain_id = p.domain_id AND c.db_idx = p.db_idx
 AND c.device_id = p.device_id
WHERE d.position_kind = 'repeat' AND m.member_kind IN ('child_occurrence', 'terminal_token')
GROUP BY p.domain_id, p.db_idx, p.device_id, p.occurrence_id, m.member_order
)sql";

// The measured members of every launch of a supported domain, each with the
// body Position it realizes, launch by launch in ordinal order. Every join
// is a CROSS JOIN so the tables are visited in the order written: each
// member is found by its id, never among all the members of its launch.
constexpr const char* kMemberSql = R"sql(
SELECT p.domain_id, m.launch_id, p.db_idx, p.device_id, p.position_ordinal, d.position_count, m.stream_id,
       m.start_ns, m.end_ns, m.member_id, m.identity,
       json_object('member_id', m.member_id, 'event_id', m.event_id, 'lane_ordinal', m.lane_ordinal,
                   'task_ordinal', m.task_ordinal, 'position_ordinal', p.position_ordinal,
                   'aggregate_id', p.aggregate_id),
       json_object('launch_id', m.launch_id, 'domain_id', p.domain_id, 'db_idx', p.db_idx,
                   'device_id', p.device_id, 'stream_id', m.stream_id, 'anchor_id', g.anchor_id,
                   'replay_unit_id', g.replay_unit_id,
                   'geometry', 'exact_launch_members; envelopes_include_gaps; non_additive')
FROM quillmoth_replay_body_position p
JOIN quillmoth_replay_body_pattern_domain d USING (domain_id, db_idx, device_id)
CROSS JOIN quillmoth_replay_cost_aggregate_member a
  ON a.aggregate_id = p.aggregate_id AND a.db_idx = p.db_idx AND a.device_id = p.device_id
CROSS JOIN quillmoth_replay_cost_member m
  ON m.member_id = a.member_id AND m.db_idx = a.db_idx AND m.device_id = a.device_id
CROSS JOIN quillmoth_graph_body_member b
  ON b.launch_id = m.launch_id AND b.member_id = m.member_id AND b.db_idx = m.db_idx AND b.device_id = m.device_id
CROSS JOIN quillmoth_graph_launch g ON g.launch_id = b.launch_id AND g.db_idx = b.db_idx AND g.device_id = b.device_id
WHERE d.support_status = 'supported'
ORDER BY p.domain_id, m.launch_id, p.db_idx, p.device_id, p.position_ordinal
)sql";

SqliteStatement prepare_replay_timeline_statement(const SqliteConnection& db, const std::string& sql) {
  return SqliteStatement(db.handle(), sql, "replay timeline query: ");
}

bool step_replay_timeline_statement(const SqliteStatement& statement) {
  const int rc = sqlite3_step(statement.handle());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error("replay timeline read failed");
}

std::int32_t int32_at(const SqliteStatement& s, int column) { return sqlite3_column_int(s.handle(), column); }
std::int64_t int64_at(const SqliteStatement& s, int column) { return sqlite3_column_int64(s.handle(), column); }

// The text of a column up to its first NUL byte, valid until the next step;
// NULL reads as "".
std::string_view text_at(const SqliteStatement& s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), column));
  return text == nullptr ? std::string_view{} : std::string_view(text);
}

enum class ReplaySliceKind : std::uint8_t { structure, repeat_body, member };

std::string_view replay_slice_category(ReplaySliceKind kind) {
  switch (kind) {
    case ReplaySliceKind::structure:
      return "quillmoth.replay.structure";
    case ReplaySliceKind::repeat_body:
      return "quillmoth.replay.repeat_body";
    case ReplaySliceKind::member:
      return kMemberCategory;
  }
  return "quillmoth.replay";
}

// The texts the slices refer to, each appended once into blocks that never
// move: a slice holds views, so the texts of a template instantiated for
// every launch are kept once, and growing never copies what is held.
class SliceTexts {
 public:
  struct Span {
    const char* data = nullptr;
    std::uint32_t size = 0;
    friend bool operator==(Span, Span) = default;
  };

  Span append(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t size = std::max(kBlockSize, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      free_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(free_, text.data(), text.size());
    const Span span{free_, static_cast<std::uint32_t>(text.size())};
    free_ += text.size();
    left_ -= text.size();
    return span;
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};
using TextSpan = SliceTexts::Span;

std::string_view text_of(TextSpan span) { return {span.data, span.size}; }

// One structure occurrence or repeat iteration of a domain's pattern.
struct ReplayPositionTemplate {
  std::int32_t position_start = 0;
  std::int32_t position_end_exclusive = 0;
  std::int32_t lane = 0;  // 2 x display depth, + 1 for a repeat iteration
  std::uint32_t name = 0;
  TextSpan args_tail;  // the template's JSON object without its opening brace
  ReplaySliceKind kind = ReplaySliceKind::structure;
};

using ReplayDomainKey = std::tuple<std::string, std::int64_t, std::int64_t>;  // domain, db, device
using TemplateMap = std::map<ReplayDomainKey, std::vector<ReplayPositionTemplate>>;

// What the slices of every launch share, once per launch.
struct ReplayLaunchRecord {
  TextSpan domain_id;
  TextSpan launch_head;  // the launch's JSON object without its closing brace
  std::int64_t stream_id = 0;
  std::int64_t db_idx = 0;  // unsigned 32-bit in the tables, held whole
  std::int64_t device_id = 0;
};

// One slice ready to be drawn: its args are its launch's object merged with
// its own, so a slice is 48 bytes whatever its texts.
struct ReplayTimelineSlice {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  TextSpan args_tail;
  std::uint32_t launch = 0;  // into ReplaySlices::launches
  std::uint32_t name = 0;    // into ReplaySlices::names
  std::int32_t lane = 0;
  ReplaySliceKind kind = ReplaySliceKind::member;
};

// Every slice of the export with the launches and names they refer to. The
// slices grow block by block, never copied to a larger array: a launch of
// 32 members adds some 50 slices, and millions of them are held at once.
struct ReplaySlices {
  SliceTexts texts;
  std::vector<TextSpan> names;
  std::vector<ReplayLaunchRecord> launches;
  std::deque<ReplayTimelineSlice> slices;

  std::uint32_t add_name(std::string_view name) {
    names.push_back(texts.append(name));
    return static_cast<std::uint32_t>(names.size() - 1);
  }
};

// A JSON object text without its first character, so that it follows the
// launch's members after a comma.
std::string_view object_tail(std::string_view object) { return object.substr(1); }
// A JSON object text without its closing brace; "" stays "".
std::string_view object_head(std::string_view object) {
  return object.empty() ? object : object.substr(0, object.size() - 1);
}

void load_templates(const SqliteConnection& db, const char* sql, ReplaySliceKind kind, ReplaySlices& store,
                    TemplateMap& templates) {
  const SqliteStatement statement = prepare_replay_timeline_statement(db, sql);
  while (step_replay_timeline_statement(statement)) {
    ReplayPositionTemplate t;
    t.position_start = int32_at(statement, 1);
    t.position_end_exclusive = int32_at(statement, 2);
    t.lane = 2 * int32_at(statement, 3) + (kind == ReplaySliceKind::repeat_body ? 1 : 0);
    t.name = store.add_name("Replay " + std::string(text_at(statement, 4)));
    t.args_tail = store.texts.append(object_tail(text_at(statement, 5)));
    t.kind = kind;
    templates[{std::string(text_at(statement, 0)), int64_at(statement, 6), int64_at(statement, 7)}].push_back(t);
  }
}

// One measured member of the launch being read.
struct ReplayLaunchMember {
  std::int32_t position_ordinal = 0;
  std::int32_t position_count = 0;
  std::int64_t stream_id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string member_id;
  std::string identity;
  std::string member_args;
  std::string launch_args;
};

// Reads the member query launch by launch (its rows come grouped by launch)
// and instantiates every template of the launch's domain over each launch
// whose members realize the body's Positions exactly once, in order, on one
// stream.
class LaunchSliceBuilder {
 public:
  LaunchSliceBuilder(const TemplateMap& templates, ReplaySlices& store) : templates_(templates), store_(store) {}

  void add_row(const SqliteStatement& row) {
    const std::string_view domain_id = text_at(row, 0);
    const std::string_view launch_id = text_at(row, 1);
    const std::int64_t db_idx = int64_at(row, 2);
    const std::int64_t device_id = int64_at(row, 3);
    if (member_count_ > 0 &&
        (domain_id != domain_id_ || launch_id != launch_id_ || db_idx != db_idx_ || device_id != device_id_)) {
      finish_launch();
    }
    if (member_count_ == 0) {
      domain_id_.assign(domain_id);
      launch_id_.assign(launch_id);
      db_idx_ = db_idx;
      device_id_ = device_id;
    }
    if (member_count_ == members_.size()) members_.emplace_back();
    ReplayLaunchMember& m = members_[member_count_++];
    m.position_ordinal = int32_at(row, 4);
    m.position_count = int32_at(row, 5);
    m.stream_id = int64_at(row, 6);
    m.start_ns = int64_at(row, 7);
    m.end_ns = int64_at(row, 8);
    m.member_id.assign(text_at(row, 9));
    m.identity.assign(text_at(row, 10));
    m.member_args.assign(text_at(row, 11));
    m.launch_args.assign(text_at(row, 12));
  }

  // Ends the last launch; throws when a template does not fit an accepted
  // launch of its domain.
  void finish() {
    if (member_count_ > 0) finish_launch();
    if (invalid_coordinates_) throw std::runtime_error("replay timeline pattern has invalid member coordinates");
  }

 private:
  bool launch_accepted() {
    const ReplayLaunchMember& first = members_[0];
    if (first.position_count <= 0 || static_cast<std::size_t>(first.position_count) != member_count_) return false;
    member_ids_.clear();
    for (std::size_t i = 0; i < member_count_; ++i) {
      const ReplayLaunchMember& m = members_[i];
      if (m.position_ordinal != static_cast<std::int32_t>(i) || m.stream_id != first.stream_id ||
          m.end_ns < m.start_ns || !member_ids_.insert(m.member_id).second) {
        return false;
      }
    }
    return true;
  }

  void finish_launch() {
    if (!invalid_coordinates_ && launch_accepted()) add_launch_slices();
    member_count_ = 0;
  }

  std::uint32_t intern_identity(const std::string& identity) {
    const auto [it, inserted] = identities_.try_emplace(identity);
    if (inserted) it->second = store_.add_name(identity);
    return it->second;
  }

  // The launch record of the member's launch object: the launch's own, or
  // one of the member's should its object differ.
  std::uint32_t add_launch(const ReplayLaunchMember& m) {
    if (!domain_known_ || text_of(domain_span_) != domain_id_) {
      domain_span_ = store_.texts.append(domain_id_);
      domain_known_ = true;
    }
    store_.launches.push_back(
        {domain_span_, store_.texts.append(object_head(m.launch_args)), m.stream_id, db_idx_, device_id_});
    return static_cast<std::uint32_t>(store_.launches.size() - 1);
  }

  void add_launch_slices() {
    const ReplayLaunchMember& first = members_[0];
    const std::uint32_t launch = add_launch(first);
    const auto found = templates_.find(ReplayDomainKey{domain_id_, db_idx_, device_id_});
    if (found != templates_.end()) {
      for (const ReplayPositionTemplate& t : found->second) {
        if (t.position_start < 0 || t.position_start >= t.position_end_exclusive ||
            static_cast<std::size_t>(t.position_end_exclusive) > member_count_) {
          invalid_coordinates_ = true;
          return;
        }
        const auto begin = members_.begin() + t.position_start;
        const auto end = members_.begin() + t.position_end_exclusive;
        ReplayTimelineSlice slice;
        slice.start_ns =
            std::min_element(begin, end, [](const auto& a, const auto& b) { return a.start_ns < b.start_ns; })
                ->start_ns;
        slice.end_ns =
            std::max_element(begin, end, [](const auto& a, const auto& b) { return a.end_ns < b.end_ns; })->end_ns;
        slice.args_tail = t.args_tail;
        slice.launch = launch;
        slice.name = t.name;
        slice.lane = t.lane;
        slice.kind = t.kind;
        store_.slices.push_back(slice);
      }
    }
    for (std::size_t i = 0; i < member_count_; ++i) {
      const ReplayLaunchMember& m = members_[i];
      ReplayTimelineSlice slice;
      slice.start_ns = m.start_ns;
      slice.end_ns = m.end_ns;
      slice.args_tail = store_.texts.append(object_tail(m.member_args));
      slice.launch = m.launch_args == first.launch_args ? launch : add_launch(m);
      slice.name = intern_identity(m.identity);
      slice.lane = kMemberLane;
      slice.kind = ReplaySliceKind::member;
      store_.slices.push_back(slice);
    }
  }

  const TemplateMap& templates_;
  ReplaySlices& store_;
  std::vector<ReplayLaunchMember> members_;  // reused from launch to launch
  std::size_t member_count_ = 0;
  std::string domain_id_;
  std::string launch_id_;
  std::int64_t db_idx_ = 0;
  std::int64_t device_id_ = 0;
  std::unordered_set<std::string_view> member_ids_;
  std::unordered_map<std::string, std::uint32_t> identities_;
  TextSpan domain_span_;
  bool domain_known_ = false;
  bool invalid_coordinates_ = false;
};

// Byte order of two texts, each the concatenation of its pieces.
int compare_joined(std::array<std::string_view, 3> a, std::array<std::string_view, 3> b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  std::string_view x = a[0];
  std::string_view y = b[0];
  for (;;) {
    while (x.empty() && ++ia < a.size()) x = a[ia];
    while (y.empty() && ++ib < b.size()) y = b[ib];
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    const std::size_t n = std::min(x.size(), y.size());
    if (const int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c;
    x.remove_prefix(n);
    y.remove_prefix(n);
  }
}

int compare_texts(TextSpan a, TextSpan b) { return a == b ? 0 : text_of(a).compare(text_of(b)); }

// The drawing order: start, end (the shorter first), domain, lane, name, args.
class SliceOrder {
 public:
  explicit SliceOrder(const ReplaySlices& store) : store_(store) {}

  bool operator()(const ReplayTimelineSlice& a, const ReplayTimelineSlice& b) const {
    if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
    if (a.end_ns != b.end_ns) return a.end_ns < b.end_ns;
    const ReplayLaunchRecord& la = store_.launches[a.launch];
    const ReplayLaunchRecord& lb = store_.launches[b.launch];
    if (const int c = compare_texts(la.domain_id, lb.domain_id); c != 0) return c < 0;
    if (a.lane != b.lane) return a.lane < b.lane;
    if (a.name != b.name) {
      if (const int c = compare_texts(store_.names[a.name], store_.names[b.name]); c != 0) return c < 0;
    }
    if (la.launch_head == lb.launch_head) return compare_texts(a.args_tail, b.args_tail) < 0;
    return compare_joined({text_of(la.launch_head), ",", text_of(a.args_tail)},
                          {text_of(lb.launch_head), ",", text_of(b.args_tail)}) < 0;
  }

 private:
  const ReplaySlices& store_;
};

// The lanes of one (database, device, stream, domain, lane value).
struct ReplayLaneGroup {
  LanePacker lanes;
  std::vector<int> tids;  // by lane
};

using ReplayLaneGroupKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string_view, std::int32_t>;

std::string replay_lane_name(const ReplayLaunchRecord& launch, std::int32_t lane_value, int lane) {
  std::string name = "replay · db " + std::to_string(launch.db_idx) + " · device " +
                     std::to_string(launch.device_id) + " · stream " + std::to_string(launch.stream_id) + " · ";
  name += text_of(launch.domain_id);
  name += lane_value == kMemberLane ? " · operators" : " · depth " + std::to_string(lane_value);
  name += " · lane " + std::to_string(lane);
  return name;
}

void write_replay_slices(const ReplaySlices& store, RawTraceWriter& writer, PerfettoExportSummary& summary) {
  std::map<ReplayLaneGroupKey, ReplayLaneGroup> groups;
  int next_tid = kFirstReplayTid;
  std::string args;
  for (const ReplayTimelineSlice& s : store.slices) {
    const ReplayLaunchRecord& launch = store.launches[s.launch];
    ReplayLaneGroup& group =
        groups[{launch.db_idx, launch.device_id, launch.stream_id, text_of(launch.domain_id), s.lane}];
    const LanePacker::Placement lane = group.lanes.place(s.start_ns, s.end_ns);
    if (lane.created) {
      group.tids.push_back(next_tid++);
      writer.write_thread_metadata(kReplayPid, group.tids.back(), replay_lane_name(launch, s.lane, lane.lane),
                                   s.lane + kFirstReplayTid);
    }
    args.assign(text_of(launch.launch_head));
    args += ',';
    args += text_of(s.args_tail);
    writer.write_complete_slice(kReplayPid, group.tids[static_cast<std::size_t>(lane.lane)],
                                text_of(store.names[s.name]), s.start_ns, s.end_ns, replay_slice_category(s.kind),
                                args);
    ++(s.kind == ReplaySliceKind::member ? summary.replay_member_slices : summary.replay_structure_slices);
  }
}

bool replay_pattern_present(const SqliteConnection& db) {
  const SqliteStatement statement = prepare_replay_timeline_statement(
      db, "SELECT 1 FROM sqlite_master WHERE name='quillmoth_v_replay_body_position_occurrence'");
  return step_replay_timeline_statement(statement);
}

}  // namespace

std::vector<const char*> replay_timeline_queries() { return {kStructureSql, kRepeatIterationSql, kMemberSql}; }

void write_replay_timeline_tracks(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary) {
  if (!replay_pattern_present(db)) return;
  ReplaySlices store;
  TemplateMap templates;
  load_templates(db, kStructureSql, ReplaySliceKind::structure, store, templates);
  load_templates(db, kRepeatIterationSql, ReplaySliceKind::repeat_body, store, templates);

  LaunchSliceBuilder builder(templates, store);
  const SqliteStatement members = prepare_replay_timeline_statement(db, kMemberSql);
  while (step_replay_timeline_statement(members)) builder.add_row(members);
  builder.finish();
  std::sort(store.slices.begin(), store.slices.end(), SliceOrder(store));
  write_replay_slices(store, writer, summary);
}

}  // namespace quillmoth
