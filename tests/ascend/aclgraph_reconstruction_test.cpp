// The ACLGraph steps on whole profiles: a monolithic database beside its
// host/sqlite/stream_info.db, checked against the expected graph and replay
// tables in golden/ and against the signature texts that name their
// templates, and a split profile directory of the same run, checked against
// the monolithic load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ascend/ascend_loader.hpp"
#include "aclgraph_test_support.hpp"
#include "ascend_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"
#include "tools/profile_printer.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::describe_replay_unit_events;
using testing::load_ascend;
using testing::symbol_text;

// Copies fixture NAME.sql's database to FOLDER/p.db and NAME_stream_info.sql's
// to STREAM_INFO (both relative to the folder); returns the main database.
std::string lay_out(const testing::TempDir& dir, const std::string& name, const std::string& folder,
                    const std::string& stream_info) {
  const fs::path main = dir.path() / folder / "p.db";
  const fs::path info = dir.path() / stream_info;
  fs::create_directories(main.parent_path());
  fs::create_directories(info.parent_path());
  fs::rename(testing::fixture_db(dir, name), main);
  fs::rename(testing::fixture_db(dir, name + "_stream_info"), info);
  return main.string();
}

std::string lay_out_beside(const testing::TempDir& dir, const std::string& name) {
  return lay_out(dir, name, "run", "run/host/sqlite/stream_info.db");
}

const std::vector<std::string> kGraphTables = {
    "captured_graph_instances",      "captured_graph_streams",
    "graph_slot_templates",          "graph_launch_occurrences",
    "graph_launch_activities",       "graph_launch_activity_members",
    "replay_body_templates",         "graph_launch_bodies",
    "graph_launch_body_members",     "replay_composition_candidates",
    "replay_composition_slots",      "replay_composition_regions",
    "replay_composition_region_members", "graph_templates",
    "replay_units",                  "replay_unit_launch_members"};

std::string graph_tables(const NativeIr& profile) {
  std::ostringstream out;
  for (const std::string& table : kGraphTables) tools::print_profile_table(out, profile, table);
  return out.str();
}

// The table kind a source reference names: a monolithic and a split load of
// one run read the same evidence from differently named tables.
std::string source_kind_of(const NativeIr& profile, const std::string& printed_id) {
  if (printed_id == "-") return printed_id;
  const std::string& table = profile.source_refs.at(SourceRefId{static_cast<std::uint32_t>(std::stoul(printed_id))})
                                 .source_table;
  if (table == "CANN_API" || table == "ApiData") return "host_calls";
  if (table == "TASK" || table == "AscendTask") return "device_tasks";
  return table;
}

// The graph tables with every source reference column written as the kind
// of table it names.
std::string graph_tables_by_source_kind(const NativeIr& profile) {
  std::istringstream printed(graph_tables(profile));
  std::ostringstream out;
  std::vector<bool> is_source_column;
  for (std::string line; std::getline(printed, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (line.starts_with("# ")) {
      // "# table", then the column names of the rows that follow.
      is_source_column.assign(fields.size(), false);
      for (std::size_t c = 1; c < fields.size(); ++c) is_source_column[c - 1] = fields[c].ends_with("source_ref_id");
    } else {
      for (std::size_t c = 0; c < fields.size() && c < is_source_column.size(); ++c) {
        if (is_source_column[c]) fields[c] = source_kind_of(profile, fields[c]);
      }
    }
    for (std::size_t c = 0; c < fields.size(); ++c) out << (c == 0 ? "" : "\t") << fields[c];
    out << '\n';
  }
  return out.str();
}

// The graph tables of a fixture's profile and the golden file they must match.
void expect_graph_tables(const NativeIr& profile, const std::string& name) {
  const std::string tables = graph_tables(profile);
  EXPECT_EQ(tables, testing::golden_text("tests/ascend/golden/" + name + ".tsv", tables)) << name;
}

TEST(AclGraphReconstruction, OneGraphCapturedOnceAndLaunchedThreeTimes) {
  const testing::TempDir dir;
  const std::string path = lay_out_beside(dir, "aclgraph_single_graph");
  const NativeIr profile = load_ascend(path);
  expect_graph_tables(profile, "aclgraph_single_graph");

  // The capture stream information is a source of its own, after the tables.
  const SourceRefRow& capture_source = profile.source_refs.at(profile.captured_graph_instances[0].source_ref_id);
  EXPECT_EQ(capture_source.source_table, "CaptureStreamInfo");
  EXPECT_EQ(capture_source.source_path, (dir.path() / "run/host/sqlite/stream_info.db").string());
  // The exact replay units follow it.
  ASSERT_EQ(profile.source_refs.size(), 7u);
  EXPECT_EQ(profile.source_refs[6].source_table, "ACLGRAPH_REPLAY_UNIT");

  ASSERT_EQ(profile.graph_slot_templates.size(), 1u);
  EXPECT_EQ(symbol_text(profile, profile.graph_slot_templates[0].text_symbol), "aclnnMatmul\naclnnAdd\n");

  // One launch per MODEL_EXECUTE task, each with its host call and one member per execution.
  ASSERT_EQ(profile.graph_launch_occurrences.size(), 3u);
  ASSERT_EQ(profile.graph_launch_activities.size(), 1u);
  EXPECT_EQ(profile.graph_launch_activities[0].member_count, profile.graph_launch_activities[0].execute_count);
  for (const GraphLaunchOccurrenceRow& launch : profile.graph_launch_occurrences) {
    const auto call = std::find_if(profile.runtime_calls.begin(), profile.runtime_calls.end(),
                                   [&](const RuntimeCallRow& c) { return c.source_row_id == launch.host_api_source_row_id; });
    ASSERT_NE(call, profile.runtime_calls.end());
    EXPECT_EQ(symbol_text(profile, call->api_name), "aclmdlRIExecuteAsync");
    EXPECT_EQ(call->correlation_id, launch.correlation_id);
  }

  // The collective lane sorts before the compute lane.
  ASSERT_EQ(profile.replay_body_templates.size(), 1u);
  const ReplayBodyTemplateRow& body_template = profile.replay_body_templates[0];
  EXPECT_EQ(body_template.body_sequence_hash,
            signature_hash("captured_stream_set_unordered\nstream_count=2\n"
                           "lane_begin\ncommunication\tcomm:hcom_allReduce/Reduce_Inline\tReduce_Inline\tReduce_Inline\n"
                           "lane_end\n"
                           "lane_begin\ncompute\tMatMulV2\tAI_CORE\tKERNEL_AICORE\n"
                           "compute\tAdd\tAI_VECTOR_CORE\tKERNEL_AIVEC\nlane_end\n"));
  EXPECT_EQ(symbol_text(profile, body_template.label),
            "lane 0:\ncomm:hcom_allReduce/Reduce_Inline\nlane 1:\nMatMulV2\nAdd");
}

// The run of aclgraph_single_graph as a split profile directory: device
// tasks in AscendTask with TaskInfo and HCCLTaskSingleDevice names, the host
// calls in ApiData (in units of 10 ns), the capture records in the
// directory's stream_info.db.
TEST(AclGraphReconstruction, ASplitProfileOfTheSameRunGivesTheSameGraphTables) {
  const testing::TempDir dir;
  const NativeIr monolithic = load_ascend(lay_out_beside(dir, "aclgraph_single_graph"));
  const std::string folder =
      testing::make_split_profile_folder(dir, "PROF",
                                         {{"aclgraph_split_device0", "device_0/sqlite/ascend_task.db"},
                                          {"aclgraph_split_host", "host/sqlite/runtime.db"},
                                          {"aclgraph_single_graph_stream_info", "host/sqlite/stream_info.db"}});
  CollectedDiagnostics diagnostics;
  const NativeIr split = load_ascend_profile(AscendLoadOptions{folder, "ascend_sqlite_split", 1, false, &diagnostics});
  EXPECT_EQ(diagnostics.text(), "warning: using Ascend split SQLite fallback: " + folder + "\n");

  EXPECT_EQ(graph_tables_by_source_kind(split), graph_tables_by_source_kind(monolithic));
  // The capture records are the directory's own table, not a source of their own.
  const SourceRefRow& capture_source = split.source_refs.at(split.captured_graph_instances.at(CapturedGraphInstanceId{0}).source_ref_id);
  EXPECT_EQ(capture_source.source_table, "CaptureStreamInfo");
  EXPECT_EQ(capture_source.source_path, folder + "/host/sqlite/stream_info.db");
  // One source per table of the directory, then that of the replay units,
  // which name the directory.
  ASSERT_EQ(split.source_refs.size(), 7u);
  ASSERT_FALSE(split.replay_units.empty());
  const SourceRefRow& unit_source = split.source_refs.at(split.replay_units[0].source_ref_id);
  EXPECT_EQ(unit_source.source_table, "ACLGRAPH_REPLAY_UNIT");
  EXPECT_EQ(unit_source.source_path, folder);
  EXPECT_EQ(unit_source.id, SourceRefId{6});
}

TEST(AclGraphReconstruction, TwoGraphsLaunchedInTurnShareOneTemplateEach) {
  const testing::TempDir dir;
  const std::string path = lay_out_beside(dir, "aclgraph_two_graphs");
  const NativeIr profile = load_ascend(path);
  expect_graph_tables(profile, "aclgraph_two_graphs");

  ASSERT_EQ(profile.graph_launch_bodies.size(), 6u);
  for (std::uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const GraphLaunchOccurrenceRow& launch = profile.graph_launch_occurrences[k];
    EXPECT_EQ(launch.captured_graph_instance_id, CapturedGraphInstanceId{k % 2});
    EXPECT_EQ(launch.host_match_policy,
              k % 2 == 0 ? HostMatchPolicy::notify_completion_adjacent : HostMatchPolicy::notify_ordered_fallback);
    EXPECT_EQ(launch.identity_association,
              k % 2 == 0 ? IdentityAssociation::record_model_id : IdentityAssociation::record_model_stream);
    EXPECT_EQ(profile.graph_launch_bodies[k].replay_body_template_id, ReplayBodyTemplateId{k % 2});
  }
  const std::vector<std::pair<std::string, std::string>> signatures = {
      {"captured_stream_set_unordered\nstream_count=1\nlane_begin\ncompute\tMatMulV2\tAI_CORE\tKERNEL_AICORE\n"
       "compute\tAdd\tAI_VECTOR_CORE\tKERNEL_AIVEC\nlane_end\n",
       "MatMulV2\nAdd"},
      {"captured_stream_set_unordered\nstream_count=1\nlane_begin\ncompute\tRmsNorm\tAI_VECTOR_CORE\tKERNEL_AICORE\n"
       "compute\tCast\tAI_VECTOR_CORE\tKERNEL_AIVEC\nlane_end\n",
       "RmsNorm\nCast"}};
  ASSERT_EQ(profile.replay_body_templates.size(), signatures.size());
  for (std::size_t t = 0; t < signatures.size(); ++t) {
    EXPECT_EQ(profile.replay_body_templates[t].body_sequence_hash, signature_hash(signatures[t].first)) << t;
    EXPECT_EQ(symbol_text(profile, profile.replay_body_templates[t].label), signatures[t].second) << t;
  }
  // Two closed batches and an unterminated one, each holding its two launches.
  ASSERT_EQ(profile.graph_launch_activities.size(), 3u);
  for (const GraphLaunchActivityRow& activity : profile.graph_launch_activities) {
    EXPECT_EQ(activity.member_count, activity.execute_count);
  }
  EXPECT_TRUE(profile.graph_launch_activities[2].unterminated);
}

TEST(AclGraphReconstruction, ACaptureWithoutLaunchesUnderTheProfFolder) {
  const testing::TempDir dir;
  const std::string path = lay_out(dir, "aclgraph_capture_only", "out/ASCEND_PROFILER_OUTPUT",
                                   "out/PROF_000001_host/host/sqlite/stream_info.db");
  const NativeIr profile = load_ascend(path);
  expect_graph_tables(profile, "aclgraph_capture_only");
  EXPECT_EQ(profile.source_refs.at(profile.captured_graph_instances[0].source_ref_id).source_path,
            (dir.path() / "out/PROF_000001_host/host/sqlite/stream_info.db").string());
  EXPECT_EQ(profile.tasks.size(), 2u);
}

TEST(AclGraphReconstruction, AnUnreadableStreamInfoDatabaseIsIgnoredWithAWarning) {
  const testing::TempDir dir;
  const std::string path = lay_out_beside(dir, "aclgraph_single_graph");
  const std::string stream_info = (dir.path() / "run/host/sqlite/stream_info.db").string();
  fs::remove(stream_info);
  const std::string without = testing::describe_profile(load_ascend(path));

  testing::write_file(stream_info, "this is no SQLite database\n");
  CollectedDiagnostics diagnostics;
  const NativeIr profile = load_ascend(path, 1, diagnostics);
  ASSERT_EQ(diagnostics.lines().size(), 1u) << diagnostics.text();
  EXPECT_EQ(diagnostics.lines()[0].rfind("warning: ignoring unreadable capture stream information: " + stream_info + " (", 0),
            0u)
      << diagnostics.text();
  EXPECT_EQ(testing::describe_profile(profile), without);
  EXPECT_TRUE(profile.captured_graph_instances.empty());
  // Without capture records every record task counts: the launches still have bodies.
  EXPECT_EQ(profile.graph_launch_occurrences.size(), 3u);
  EXPECT_EQ(profile.graph_launch_bodies.size(), 3u);
  EXPECT_EQ(profile.graph_launch_occurrences[0].identity_association, IdentityAssociation::none);

  // A stream_info.db without the table is silently absent.
  fs::remove(stream_info);
  testing::create_db_from_sql(stream_info, "CREATE TABLE Other (x);");
  CollectedDiagnostics quiet;
  load_ascend(path, 1, quiet);
  EXPECT_TRUE(quiet.lines().empty());
}

// One graph launched three times repeats a pattern of one launch, and two
// graphs launched in turn a pattern of two: every launch is an exact replay.
TEST(AclGraphReconstruction, RepeatedLaunchesOfTheFixturesAreExactReplays) {
  const std::pair<const char*, const char*> fixtures[] = {
      {"aclgraph_single_graph",
       "GraphReplayUnit ExactT1 device 0 stream 10 [1000000, 1009600]\n"
       "GraphReplayUnit ExactT1 device 0 stream 10 [1100000, 1109600]\n"
       "GraphReplayUnit ExactT1 device 0 stream 10 [1200000, 1209600]\n"},
      {"aclgraph_two_graphs",
       "GraphReplayUnit ExactT1 device 0 stream 10 [1000000, 1125000]\n"
       "GraphReplayUnit ExactT1 device 0 stream 10 [1200000, 1325000]\n"
       "GraphReplayUnit ExactT1 device 0 stream 10 [1400000, 1525000]\n"},
  };
  for (const auto& [name, units] : fixtures) {
    SCOPED_TRACE(name);
    const testing::TempDir dir;
    const NativeIr profile = load_ascend(lay_out_beside(dir, name));
    EXPECT_EQ(describe_replay_unit_events(profile), units);
  }
}

// A layered model: on device 0 one pass W X X Y, then A B B C three times;
// on device 1 another pattern, D E three times, so it has a graph of its own.
TEST(AclGraphReconstruction, ALayeredModelGivesExactReplayUnitsOnEveryDevice) {
  const testing::TempDir dir;
  const std::string path = lay_out_beside(dir, "aclgraph_layered_model");
  const NativeIr profile = load_ascend(path);
  expect_graph_tables(profile, "aclgraph_layered_model");
  EXPECT_EQ(describe_replay_unit_events(profile),
            "GraphReplayUnit ExactT1 device 0 stream 10 [1000000, 1309600]\n"
            "GraphReplayUnit ExactT1 device 0 stream 40 [1400000, 1709600]\n"
            "GraphReplayUnit ExactT1 device 0 stream 40 [1800000, 2109600]\n"
            "GraphReplayUnit ExactT1 device 0 stream 40 [2200000, 2509600]\n"
            "GraphReplayUnit ExactT2 device 1 stream 10 [1050000, 1159600]\n"
            "GraphReplayUnit ExactT2 device 1 stream 10 [1250000, 1359600]\n"
            "GraphReplayUnit ExactT2 device 1 stream 10 [1450000, 1559600]\n");
  // The units' source follows the capture stream information's; both
  // devices got exact units, so none is cut from its capture streams.
  const SourceRefRow& source = profile.source_refs.at(profile.replay_units[0].source_ref_id);
  EXPECT_EQ(source.source_table, "ACLGRAPH_REPLAY_UNIT");
  EXPECT_EQ(source.source_path, path);
  EXPECT_EQ(profile.source_refs.rows().back().id, source.id);
}

// Without completion evidence no composition is exact: each device's units
// are cut from its own capture stream tasks, device 0's at its launch
// groups, device 1's at its idle gap and between its model executes.
TEST(AclGraphReconstruction, CaptureStreamUnitsAreCutPerDevice) {
  const testing::TempDir dir;
  const std::string path = lay_out_beside(dir, "aclgraph_capture_streams");
  const NativeIr profile = load_ascend(path);
  expect_graph_tables(profile, "aclgraph_capture_streams");
  EXPECT_EQ(describe_replay_unit_events(profile),
            "GraphReplayUnit T1 device 0 stream 10 [1002000, 1026000]\n"
            "GraphReplayUnit T1 device 0 stream 10 [5002000, 5026000]\n"
            "GraphReplayUnit T1 device 1 stream 10 [1502000, 1526000]\n"
            "GraphReplayUnit T1 device 1 stream 10 [2502000, 2526000]\n"
            "GraphReplayUnit T2 device 1 stream 10 [9002000, 9007000]\n");
  const SourceRefRow& source = profile.source_refs.at(profile.replay_units[0].source_ref_id);
  EXPECT_EQ(source.source_table, "ACLGRAPH_REPLAY_UNIT");
  EXPECT_EQ(source.source_path, (dir.path() / "run/host/sqlite/stream_info.db").string());
  EXPECT_EQ(profile.graph_templates[0].capture_group_size, 2u);
}

// Device 0 of aclgraph_capture_streams as a split profile: the monolithic
// loader cuts its replays from the capture streams, a split profile has
// replay units only from exact compositions, so it has none.
TEST(AclGraphReconstruction, ASplitProfileCutsNoUnitsFromItsCaptureStreams) {
  const testing::TempDir dir;
  const NativeIr monolithic = load_ascend(lay_out_beside(dir, "aclgraph_capture_streams"));
  const auto device0_units = std::count_if(monolithic.replay_units.begin(), monolithic.replay_units.end(),
                                           [&](const ReplayUnitRow& unit) {
                                             return monolithic.trace_events.at(unit.launch_trace_event_id).device_id == 0;
                                           });
  EXPECT_EQ(device0_units, 2);

  const std::string folder = testing::make_split_profile_folder(
      dir, "PROF",
      {{"aclgraph_split_capture_streams_device0", "device_0/sqlite/ascend_task.db"},
       {"aclgraph_split_capture_streams_host", "host/sqlite/runtime.db"},
       {"aclgraph_capture_streams_stream_info", "host/sqlite/stream_info.db"}});
  const NativeIr split = load_ascend_profile(AscendLoadOptions{folder, "ascend_sqlite_split", 1, false});
  ASSERT_EQ(split.graph_launch_occurrences.size(), 4u);
  for (const GraphLaunchOccurrenceRow& launch : split.graph_launch_occurrences) {
    EXPECT_NE(launch.host_api_source_row_id, -1);
    EXPECT_FALSE(launch.notify_record_task_id.valid());
  }
  EXPECT_EQ(split.captured_graph_instances.size(), 4u);
  EXPECT_TRUE(split.replay_units.empty());
  EXPECT_TRUE(split.graph_templates.empty());
  for (const SourceRefRow& source : split.source_refs) EXPECT_NE(source.source_table, "ACLGRAPH_REPLAY_UNIT");
}

// Submitted out of device order, the host's third replay starts before its
// second ends: that region is ambiguous and gives no unit; the load goes on.
TEST(AclGraphReconstruction, OverlappingReplaysOfOneDeviceAreAmbiguous) {
  const testing::TempDir dir;
  const NativeIr profile = load_ascend(lay_out_beside(dir, "aclgraph_out_of_order_submission"));
  expect_graph_tables(profile, "aclgraph_out_of_order_submission");
  EXPECT_EQ(describe_replay_unit_events(profile),
            "GraphReplayUnit ExactT1 device 0 stream 10 [1000000, 1009600]\n"
            "GraphReplayUnit ExactT1 device 0 stream 10 [1200000, 1209600]\n"
            "GraphReplayUnit ExactT1 device 0 stream 10 [1300000, 1309600]\n");
}

// The real profiles hold no ACLGraph launch: every graph table stays empty
// and no source is added to the tables' own.
TEST(AclGraphReconstruction, RealSamplesHaveNoGraphRows) {
  for (const char* sample : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
                             "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
                             "ascend/level1_rank0_ascend_pytorch_profiler_0.db"}) {
    SCOPED_TRACE(sample);
    const testing::TempDir dir;
    QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, sample);
    const NativeIr profile = load_ascend(path, 2);
    std::ostringstream empty_tables;
    for (const std::string& table : kGraphTables) tools::print_profile_table(empty_tables, profile, table);
    std::ostringstream headers;
    for (const std::string& table : kGraphTables) tools::print_profile_table(headers, NativeIr(), table);
    EXPECT_EQ(empty_tables.str(), headers.str());
    for (const SourceRefRow& ref : profile.source_refs) EXPECT_EQ(ref.source_path, path);
  }
}

}  // namespace
}  // namespace quillmoth
