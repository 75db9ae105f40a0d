/*
 * Checks write_replay_timeline_tracks, which reads a replay-body pattern and the measured members
 * of each graph launch from a SQLite timeline database and draws them through a RawTraceWriter. It
 * draws them as thread lanes with complete slices. Each test starts from the
 * perfetto_replay_timeline fixture plus generated member rows, runs the writer into a
 * RecordingTraceWriter, and compares its event lines, slice args and the PerfettoExportSummary
 * counts. Lanes are kept per db, device, stream, domain and track, and are created in the order a
 * slice first needs them. The last test drives the same path through run_one_input on a whole
 * profile.
 */
#include "perfetto/replay_timeline_tracks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_one_input.hpp"
#include "perfetto/perfetto_test_support.hpp"
#include "perfetto/recording_trace_writer.hpp"
#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::RecordingTraceWriter;
using testing::TempDir;

// One measured member of a launch on database 0, device 3: it realizes the
// Position whose aggregate (and operator) is `aggregate`.
struct LaunchMemberRow {
  std::string launch;
  std::string member;
  std::string aggregate;
  // Launches are laid out per stream, and start_ns and end_ns become the member slice's half-open
  // span.
  std::int64_t stream;
  std::int64_t start_ns;
  std::int64_t end_ns;
};

// Wraps text in single quotes to form an SQL string literal.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Emits four inserts per member: the launch row (db 0, device 3, anchor-<launch>, replay unit 5),
// the cost member with its stream, event id, aggregate and times, the body-member link, and the
// aggregate link. The first three use INSERT OR IGNORE, so a row clashing with an existing key is
// skipped instead of failing. The aggregate link is always inserted, which lets one member id
// listed twice link to two aggregates.
std::string member_rows_sql(const std::vector<LaunchMemberRow>& members) {
  std::string sql;
  for (const LaunchMemberRow& m : members) {
    sql += "INSERT OR IGNORE INTO quillmoth_graph_launch VALUES (" + quoted(m.launch) + ", 0, 3, " +
           quoted("anchor-" + m.launch) + ", 5);\n";
    sql += "INSERT OR IGNORE INTO quillmoth_replay_cost_member VALUES (" + quoted(m.member) + ", " +
           quoted(m.launch) + ", 0, 3, " + std::to_string(m.stream) + ", 0, 1, " + quoted("ev-" + m.member) + ", " +
           quoted(m.aggregate) + ", " + std::to_string(m.start_ns) + ", " + std::to_string(m.end_ns) + ");\n";
    sql += "INSERT OR IGNORE INTO quillmoth_graph_body_member VALUES (" + quoted(m.member) + ", " +
           quoted(m.launch) + ", 0, 3);\n";
    sql += "INSERT INTO quillmoth_replay_cost_aggregate_member VALUES (" + quoted(m.aggregate) + ", " +
           quoted(m.member) + ", 0, 3);\n";
  }
  return sql;
}

// Launch A on stream 7: relu starts where gemm ends, copy overlaps relu.
const std::vector<LaunchMemberRow> kLaunchA = {
    {"A", "A.0", "gemm", 7, 100, 110}, {"A", "A.1", "relu", 7, 110, 130}, {"A", "A.2", "copy", 7, 120, 150}};

struct Tracks {
  RecordingTraceWriter writer;
  PerfettoExportSummary summary;
};

Tracks write_tracks(const std::string& db_path) {
  Tracks tracks;
  const SqliteConnection db = open_timeline_database(db_path);
  // The connection lives only inside this call, and the writer and summary are returned by value
  // once writing has finished.
  write_replay_timeline_tracks(db, tracks.writer, tracks.summary);
  return tracks;
}

// The replay fixture with the members and any further SQL.
std::string replay_db(const TempDir& dir, const std::vector<LaunchMemberRow>& members,
                      const std::string& extra_sql = "") {
  const std::string db = testing::fixture_db(dir, "perfetto_replay_timeline");
  // The generated member rows go in before extra_sql, so extra rows may refer to them.
  testing::create_db_from_sql(db, member_rows_sql(members) + extra_sql);
  return db;
}

TEST(ReplayTimelineTracks, LaysThePatternOverEveryLaunchOnLanesOfItsOwn) {
  const TempDir dir;
  std::vector<LaunchMemberRow> members = kLaunchA;
  // B follows A on its stream and reuses A's lanes; E's one member overlaps
  // A's first on the same stream, in lanes of its own domain.
  members.insert(members.end(), {{"B", "B.0", "gemm", 7, 200, 210},
                                 {"B", "B.1", "relu", 7, 210, 220},
                                 {"B", "B.2", "copy", 7, 220, 230},
                                 {"C", "C.0", "norm", 7, 100, 105}});
  const Tracks tracks = write_tracks(replay_db(dir, members));

  // Lane names join db, device, stream, domain, track and lane number with the separator. Each
  // thread line ends with a sort index: 1000000 plus the depth for structure tracks, and 1100000
  // for operator lanes. Lane 1 shares lane 0's index.
  const std::string lane = "replay \xc2\xb7 db 0 \xc2\xb7 device 3 \xc2\xb7 stream 7 \xc2\xb7 ";
  const std::string sep = " \xc2\xb7 ";
  // Thread ids start at 1000000 under pid 110 and grow by one as each lane is first needed. In
  // this list, slices come by start and, at an equal start, by end. relu [110,130) reuses operator
  // lane 0 because gemm ended at 110, copy overlaps relu and opens lane 1, and body 2/2 [120,150)
  // overlaps body 1/2 and opens depth 3, lane 1. Launch B opens no thread, since each of its
  // slices starts no earlier than the last end on its lane. C's norm overlaps gemm but sits in
  // domain E's own operator lane.
  const std::vector<std::string> expected = {
      "T 110 1000000 " + lane + "E" + sep + "operators" + sep + "lane 0 1100000",
      "X 110 1000000 norm [100,105) quillmoth.replay.member",
      "T 110 1000001 " + lane + "D" + sep + "operators" + sep + "lane 0 1100000",
      "X 110 1000001 gemm [100,110) quillmoth.replay.member",
      "T 110 1000002 " + lane + "D" + sep + "depth 0" + sep + "lane 0 1000000",
      "X 110 1000002 Replay P0" + sep + "root [100,150) quillmoth.replay.structure",
      "T 110 1000003 " + lane + "D" + sep + "depth 3" + sep + "lane 0 1000003",
      "X 110 1000003 Replay P1" + sep + "body 1/2 [110,130) quillmoth.replay.repeat_body",
      "X 110 1000001 relu [110,130) quillmoth.replay.member",
      "T 110 1000004 " + lane + "D" + sep + "depth 2" + sep + "lane 0 1000002",
      "X 110 1000004 Replay P1" + sep + "body [110,150) quillmoth.replay.structure",
      "T 110 1000005 " + lane + "D" + sep + "depth 3" + sep + "lane 1 1000003",
      "X 110 1000005 Replay P1" + sep + "body 2/2 [120,150) quillmoth.replay.repeat_body",
      "T 110 1000006 " + lane + "D" + sep + "operators" + sep + "lane 1 1100000",
      "X 110 1000006 copy [120,150) quillmoth.replay.member",
      "X 110 1000001 gemm [200,210) quillmoth.replay.member",
      "X 110 1000002 Replay P0" + sep + "root [200,230) quillmoth.replay.structure",
      "X 110 1000003 Replay P1" + sep + "body 1/2 [210,220) quillmoth.replay.repeat_body",
      "X 110 1000001 relu [210,220) quillmoth.replay.member",
      "X 110 1000004 Replay P1" + sep + "body [210,230) quillmoth.replay.structure",
      "X 110 1000003 Replay P1" + sep + "body 2/2 [220,230) quillmoth.replay.repeat_body",
      "X 110 1000001 copy [220,230) quillmoth.replay.member",
  };
  EXPECT_EQ(tracks.writer.events, expected);
  // Each D launch has a root, a body and two repeat bodies, so 4 × 2 = 8 structure slices. Members
  // are 3 from A, 3 from B and C's norm, 7 in all. C's launch adds no structure slice.
  EXPECT_EQ(tracks.summary.replay_structure_slices, 8u);
  EXPECT_EQ(tracks.summary.replay_member_slices, 7u);

  // Every slice's args start with the launch's members, then its own.
  const std::string launch_a =
      R"({"launch_id":"A","domain_id":"D","db_idx":0,"device_id":3,"stream_id":7,"anchor_id":"anchor-A",)"
      R"("replay_unit_id":5,"geometry":"exact_launch_members; envelopes_include_gaps; non_additive",)";
  // 15 = 8 + 7, one args string per slice. Index 0 is norm, 1 is A's gemm, 2 is A's root and 3 is
  // A's first repeat body. Member args add ids, ordinals and the aggregate. Structure args add the
  // position, its template occurrence and its member range, whose end is exclusive. Repeat bodies
  // carry repeat_iteration and no parent field.
  ASSERT_EQ(tracks.writer.slice_args.size(), 15u);
  EXPECT_EQ(tracks.writer.slice_args[1],
            launch_a + R"("member_id":"A.0","event_id":"ev-A.0","lane_ordinal":0,"task_ordinal":1,)"
                       R"("position_ordinal":0,"aggregate_id":"gemm"})");
  EXPECT_EQ(tracks.writer.slice_args[2],
            launch_a + R"("position_id":"def-root","template_occurrence_id":"o-root",)"
                       R"("parent_template_occurrence_id":null,"position_start":0,"position_end_exclusive":3})");
  EXPECT_EQ(tracks.writer.slice_args[3],
            launch_a + R"("position_id":"def-rep","template_occurrence_id":"o-rep","repeat_iteration":1,)"
                       R"("position_start":1,"position_end_exclusive":2})");
}

// A launch on db index and device 2147483648 or 4294967295 draws the slices
// of device 3 of database 0, its lanes named and its args written with the
// stored values.
TEST(ReplayTimelineTracks, DbIndexesAndDeviceIdsKeepTheirUnsignedValues) {
  const TempDir dir;
  // The run on ids 0 and 3 supplies the expected output, and each wide run must match it line for
  // line with only the ids in lane names and args changed. Pids, thread ids, order and times
  // therefore stay the same.
  const Tracks base = write_tracks(replay_db(dir, kLaunchA));
  ASSERT_FALSE(base.writer.events.empty());
  for (const testing::WideIds& ids : testing::kWideIds) {
    const TempDir wide_dir;
    const Tracks wide = write_tracks(replay_db(
        wide_dir, kLaunchA,
        testing::move_to_ids_sql({"quillmoth_v_replay_body_position_definition",
                                  "quillmoth_v_replay_body_position_occurrence",
                                  "quillmoth_v_replay_body_position_direct_member",
                                  "quillmoth_replay_body_pattern_domain", "quillmoth_replay_body_position",
                                  "quillmoth_replay_cost_aggregate_member", "quillmoth_replay_cost_member",
                                  "quillmoth_graph_body_member", "quillmoth_graph_launch"},
                                 ids)));
    const std::string db_text = std::to_string(ids.db_idx);
    const std::string device_text = std::to_string(ids.device_id);
    std::vector<std::string> expected;
    for (const std::string& event : base.writer.events) {
      expected.push_back(testing::replace_all(event, "db 0 \xc2\xb7 device 3 ",
                                              "db " + db_text + " \xc2\xb7 device " + device_text + " "));
    }
    EXPECT_EQ(wide.writer.events, expected) << db_text;
    std::vector<std::string> expected_args;
    for (const std::string& args : base.writer.slice_args) {
      expected_args.push_back(testing::replace_all(args, "\"db_idx\":0,\"device_id\":3,",
                                                   "\"db_idx\":" + db_text + ",\"device_id\":" + device_text + ","));
    }
    EXPECT_EQ(wide.writer.slice_args, expected_args) << db_text;
  }
}

TEST(ReplayTimelineTracks, LeavesOutOnlyTheLaunchThatDoesNotRealizeTheBody) {
  struct Case {
    const char* what;
    std::vector<LaunchMemberRow> launch_x;
  };
  // Each launch X breaks one condition for realizing the body, and X must then add no slice at all
  // while A stays complete. In the last case the OR IGNORE inserts keep a single X.1 cost row, so
  // X has two members while X.1 links to both relu and copy.
  const Case cases[] = {
      {"one member fewer than the body's Positions",
       {{"X", "X.0", "gemm", 7, 300, 310}, {"X", "X.1", "relu", 7, 310, 320}}},
      {"ordinals skip a value",
       {{"X", "X.0", "gemm", 7, 300, 310}, {"X", "X.2", "copy", 7, 310, 320}, {"X", "X.3", "copy", 7, 320, 330}}},
      {"members on two streams",
       {{"X", "X.0", "gemm", 7, 300, 310}, {"X", "X.1", "relu", 7, 310, 320}, {"X", "X.2", "copy", 8, 320, 330}}},
      {"a member ending before it starts",
       {{"X", "X.0", "gemm", 7, 300, 310}, {"X", "X.1", "relu", 7, 320, 315}, {"X", "X.2", "copy", 7, 320, 330}}},
      {"one member realizing two Positions",
       {{"X", "X.0", "gemm", 7, 300, 310}, {"X", "X.1", "relu", 7, 310, 320}, {"X", "X.1", "copy", 7, 310, 320}}},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    std::vector<LaunchMemberRow> members = kLaunchA;
    members.insert(members.end(), c.launch_x.begin(), c.launch_x.end());
    const Tracks tracks = write_tracks(replay_db(dir, members));
    // 4 and 3 are A's counts alone. Every args string must also start with launch A, checked by
    // rfind at position 0 as a starts-with test.
    EXPECT_EQ(tracks.summary.replay_structure_slices, 4u) << c.what;
    EXPECT_EQ(tracks.summary.replay_member_slices, 3u) << c.what;
    for (const std::string& args : tracks.writer.slice_args) {
      EXPECT_EQ(args.rfind(R"({"launch_id":"A",)", 0), 0u) << c.what << ": " << args;
    }
  }
}

TEST(ReplayTimelineTracks, RefusesAPatternSpanOutsideAnAcceptedLaunch) {
  struct Case {
    const char* what;
    const char* domain;
    int start;
    int end_exclusive;
    std::string error;
  };
  const std::string invalid = "replay timeline pattern has invalid member coordinates";
  // The extra position occurrence gives a member range [start, end_exclusive) against a launch of
  // three members. 1..4 overruns, 2..2 is empty and -1 starts before the first member, and each of
  // these fails the whole export. In domain F, which has no accepted launch, the same bad range
  // meets no launch and nothing is thrown.
  const Case cases[] = {
      {"ends beyond the launch's members", "D", 1, 4, invalid},
      {"is empty", "D", 2, 2, invalid},
      {"starts before the first member", "D", -1, 2, invalid},
      {"belongs to a domain without an accepted launch", "F", 0, 9, "<no exception>"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string domain = quoted(c.domain);
    const std::string db = replay_db(
        dir, kLaunchA,
        "INSERT INTO quillmoth_v_replay_body_position_definition VALUES ('def-bad', " + domain +
            ", 0, 3, 'P9', 'seq', 'bad', NULL, 1);\n"
            "INSERT INTO quillmoth_v_replay_body_position_occurrence VALUES ('o-bad', 'def-bad', " +
            domain + ", NULL, 0, 3, " + std::to_string(c.start) + ", " + std::to_string(c.end_exclusive) + ");\n");
    Tracks tracks;
    const SqliteConnection connection = open_timeline_database(db);
    EXPECT_EQ(testing::message_of([&] { write_replay_timeline_tracks(connection, tracks.writer, tracks.summary); }),
              c.error)
        << c.what;
    // After a failure not even process or thread metadata has been written, so the ranges are
    // checked before any output.
    if (c.error != "<no exception>") {
      EXPECT_TRUE(tracks.writer.events.empty()) << c.what;
    }
  }
}

TEST(ReplayTimelineTracks, WritesNothingWithoutAPatternOrASupportedDomain) {
  struct Case {
    const char* what;
    bool replay_fixture;
    std::string sql;
  };
  // The first database has a replay_body_position table but no occurrence view, and the export is
  // skipped rather than failing. The second has the full fixture with every domain marked
  // rejected, so no launch is drawn.
  const Case cases[] = {
      {"no replay-body occurrence view", false, "CREATE TABLE quillmoth_replay_body_position(x);"},
      {"no supported domain", true,
       member_rows_sql(kLaunchA) + "UPDATE quillmoth_replay_body_pattern_domain SET support_status = 'rejected';"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string db = c.replay_fixture ? testing::fixture_db(dir, "perfetto_replay_timeline") : dir.file("t.db");
    testing::create_db_from_sql(db, c.sql);
    const Tracks tracks = write_tracks(db);
    EXPECT_TRUE(tracks.writer.events.empty()) << c.what;
    EXPECT_EQ(tracks.summary.replay_structure_slices + tracks.summary.replay_member_slices, 0u) << c.what;
  }
}

TEST(ReplayTimelineTracks, AMissingReplayRelationFailsTheQuery) {
  const TempDir dir;
  const std::string db = dir.file("t.db");
  // Here the occurrence view exists, so the export goes on to its query and fails on the missing
  // definition view. The error carries a prefix before SQLite's message.
  testing::create_db_from_sql(db, "CREATE TABLE quillmoth_v_replay_body_position_occurrence(x);");
  Tracks tracks;
  const SqliteConnection connection = open_timeline_database(db);
  EXPECT_EQ(testing::message_of([&] { write_replay_timeline_tracks(connection, tracks.writer, tracks.summary); }),
            "replay timeline query: no such table: quillmoth_v_replay_body_position_definition");
}

// A run of the program on an Nsight Systems export with four supported
// replay-body domains draws their launches in the Perfetto document of its
// augmented database.
TEST(ReplayTimelineTracks, TheRunDrawsTheReplaysOfAGraphProfile) {
  const TempDir dir;
  const std::string profile = testing::fixture_db(dir, "nsys_cuda_graph");
  RunOptions options;
  options.threads = 1;
  options.inputs = {profile};
  options.input_path = profile;
  options.aug_db_output_path = dir.file("a.db");
  options.perfetto_output_path = dir.file("t.json");
  // For this single input, run_one_input writes the augmented database and the Perfetto JSON that
  // is searched below.
  run_one_input(options, profile, 0);

  const std::string document = testing::read_file(dir.file("t.json"));
  // The document's summary must report 6 structure and 9 member slices across the four domains.
  EXPECT_NE(document.find(R"("replay_structure_slices":6,"replay_member_slices":9,)"), std::string::npos);

  // Each domain's lanes, in the order the launches first need them.
  std::vector<std::string> lanes;
  const std::string thread = R"("name":"thread_name","args":{"name":"replay )";
  for (std::size_t at = document.find(thread); at != std::string::npos; at = document.find(thread, at + 1)) {
    // thread ends in the 7 characters of "replay ", so stepping back 7 starts the name at
    // "replay", and the name runs to the next quote.
    const std::size_t start = at + thread.size() - 7;
    lanes.push_back(document.substr(start, document.find('"', start) - start));
  }
  const std::string dot = " \xc2\xb7 ";
  const auto lane = [&](const char* stream, const char* domain, const char* track) {
    return "replay" + dot + "db 0" + dot + "device 0" + dot + "stream " + stream + dot + "replay-body-domain-" +
           domain + dot + track + dot + "lane 0";
  };
  // Domains 0 and 2 first need an operator lane and domains 1 and 3 a depth-0 lane, which is why
  // the order within each pair differs.
  EXPECT_EQ(lanes, (std::vector<std::string>{lane("7", "0", "operators"), lane("7", "0", "depth 0"),
                                             lane("8", "1", "depth 0"), lane("8", "1", "operators"),
                                             lane("20", "2", "operators"), lane("20", "2", "depth 0"),
                                             lane("21", "3", "depth 0"), lane("21", "3", "operators")}));
}

}  // namespace
}  // namespace quillmoth
