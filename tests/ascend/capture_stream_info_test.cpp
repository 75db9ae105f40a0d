/*
 * Tests reading capture stream information. The code under test finds `stream_info.db` relative to
 * a profile database and checks that the `CaptureStreamInfo` table has the columns needed. It
 * loads the rows into groups per device and model, with their streams per device, and warns about
 * a file SQLite cannot read. It also renders slot texts into a dictionary text whose grouping
 * comes from `capture_group_size`. Each test builds its databases from SQL in a temporary folder.
 */
#include "ascend/capture_stream_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ascend/capture_dictionary.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using namespace ascend_sqlite_detail;

// The full column set. Tests about optional or alternative columns write their own CREATE
// statement instead.
constexpr const char* kCaptureTable =
    "CREATE TABLE CaptureStreamInfo (device_id, model_id, stream_id, original_stream_id, timestamp);";

TEST(CaptureStreamInfo, LocatesTheStreamInfoDatabase) {
  struct Case {
    const char* name;
    std::vector<std::string> stream_infos;  // relative to the root
    std::vector<std::string> folders;
    std::string database;
    std::string expected;
  };
  // Per these cases, a `host/sqlite/stream_info.db` beside the database folder wins. Otherwise,
  // only for a database inside ASCEND_PROFILER_OUTPUT, a single sibling PROF_ folder is searched;
  // non-PROF_ folders do not count. Two PROF_ folders, or any other folder name, give the path
  // beside the database even when no file is there.
  const std::vector<Case> cases = {
      {"beside the database", {"out/ASCEND_PROFILER_OUTPUT/host/sqlite/stream_info.db",
                               "out/PROF_1/host/sqlite/stream_info.db"},
       {}, "out/ASCEND_PROFILER_OUTPUT/x.db", "out/ASCEND_PROFILER_OUTPUT/host/sqlite/stream_info.db"},
      {"under the one PROF_ folder", {"out/PROF_1/host/sqlite/stream_info.db"}, {"out/other"},
       "out/ASCEND_PROFILER_OUTPUT/x.db", "out/PROF_1/host/sqlite/stream_info.db"},
      {"two PROF_ folders: neither", {"out/PROF_1/host/sqlite/stream_info.db"}, {"out/PROF_2"},
       "out/ASCEND_PROFILER_OUTPUT/x.db", "out/ASCEND_PROFILER_OUTPUT/host/sqlite/stream_info.db"},
      {"another folder name looks only beside", {"out/PROF_1/host/sqlite/stream_info.db"}, {},
       "out/profiles/x.db", "out/profiles/host/sqlite/stream_info.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    for (const std::string& file : c.stream_infos) testing::write_file(dir.path() / file, "");
    for (const std::string& folder : c.folders) fs::create_directories(dir.path() / folder);
    // Only the database's folder is created: locating needs the folder layout, not the database
    // file.
    fs::create_directories((dir.path() / c.database).parent_path());
    EXPECT_EQ(locate_stream_info_db((dir.path() / c.database).string()), (dir.path() / c.expected).string());
  }
}

TEST(CaptureStreamInfo, RelativeProfilerOutputFolderListsTheCurrentFolder) {
  const testing::TempDir dir;
  testing::write_file(dir.path() / "PROF_7" / "host" / "sqlite" / "stream_info.db", "");
  fs::create_directories(dir.path() / "ASCEND_PROFILER_OUTPUT");
  const fs::path previous = fs::current_path();
  // The current folder is process-wide state. It is restored right after the call, before any
  // assertion, so later tests are not affected by a failure here.
  fs::current_path(dir.path());
  const std::string located = locate_stream_info_db("ASCEND_PROFILER_OUTPUT/x.db");
  fs::current_path(previous);
  // The result stays relative, built from the current folder's listing, not an absolute path.
  EXPECT_EQ(located, "PROF_7/host/sqlite/stream_info.db");
}

TEST(CaptureStreamInfo, TableTest) {
  struct Case {
    const char* name;
    std::string sql;
    bool usable;
  };
  // A usable table needs `model_id` and either `stream_id` or `model_stream_id`.
  // `original_stream_id` and `timestamp` are optional.
  const std::vector<Case> cases = {
      {"all columns", kCaptureTable, true},
      {"model_stream_id in place of stream_id",
       "CREATE TABLE CaptureStreamInfo (device_id, model_id, model_stream_id);", true},
      {"no stream column", "CREATE TABLE CaptureStreamInfo (device_id, model_id, original_stream_id);", false},
      {"no model id", "CREATE TABLE CaptureStreamInfo (device_id, stream_id);", false},
      {"no table", "CREATE TABLE Other (x);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    const std::string path = dir.file("stream_info.db");
    testing::create_db_from_sql(path, c.sql);
    EXPECT_EQ(has_capture_stream_info_table(path), c.usable);
  }
  const testing::TempDir dir;
  // A missing file is simply not usable, and loading it gives empty results rather than failing.
  EXPECT_FALSE(has_capture_stream_info_table(dir.file("absent.db")));
  EXPECT_TRUE(load_capture_stream_info(dir.file("absent.db")).capture_streams_by_device.empty());
}

TEST(CaptureStreamInfo, GroupsCapturesByDeviceAndModel) {
  const testing::TempDir dir;
  const std::string path = dir.file("stream_info.db");
  testing::create_db_from_sql(
      path, std::string(kCaptureTable) +
                "INSERT INTO CaptureStreamInfo (rowid, device_id, model_id, stream_id, original_stream_id, timestamp)"
                " VALUES (1, 1, 5, 9, 2, 300), (2, 1, 5, 7, 2, 300), (3, 0, 8, 4, 3, -1), (4, 0, 8, 6, NULL, 200),"
                // rows without a usable model id add their stream and nothing else
                " (5, 0, NULL, 11, 4, 100), (6, 0, -3, 12, 5, 100), (7, 0, 4294967295, 13, 6, 100),"
                // a group whose timestamps are all missing keeps its last row's
                " (8, 2, 1, 3, 2, -2), (9, 2, 1, 4, 2, -7);");
  const CaptureStreamInformation info = load_capture_stream_info(path);
  // Device 0 gets streams 4 and 6 from model 8, plus 11, 12 and 13 from rows whose model id is
  // rejected. Those rows add a stream but no group.
  EXPECT_EQ(info.capture_streams_by_device.at(0), (std::unordered_set<std::uint64_t>{4, 6, 11, 12, 13}));
  EXPECT_EQ(info.capture_streams_by_device.at(1), (std::unordered_set<std::uint64_t>{7, 9}));
  // Groups come out by device: device 0 (model 8), then device 1 (model 5), then device 2 (model
  // 1).
  ASSERT_EQ(info.model_captures.size(), 3u);
  const CaptureModelGroup& first = info.model_captures[0];
  EXPECT_EQ(first.device_id, 0u);
  EXPECT_EQ(first.model_id, 8);
  // Row 3's timestamp of -1 sorts first but is passed over, so `first_timestamp` is row 4's 200.
  EXPECT_EQ(first.first_timestamp, 200);
  ASSERT_EQ(first.members.size(), 2u);
  EXPECT_EQ(first.members[0].rowid, 3u);  // timestamp -1 sorts first in the query
  // A NULL `original_stream_id` reads as -1.
  EXPECT_EQ(first.members[1].original_stream_id, -1);
  const CaptureModelGroup& second = info.model_captures[1];
  EXPECT_EQ(second.device_id, 1u);
  ASSERT_EQ(second.members.size(), 2u);
  EXPECT_EQ(second.members[0].stream_id, 7u);  // equal timestamps: by stream
  EXPECT_EQ(second.members[1].stream_id, 9u);
  // Device 2's rows sort as -7 (row 9) then -2 (row 8). With no usable time in the group, the last
  // row's -2 is kept.
  EXPECT_EQ(info.model_captures[2].first_timestamp, -2);
  // Three distinct models over two distinct original streams (2 and 3).
  EXPECT_EQ(info.capture_group_size, 3u);
  // The stream information database alone fills neither the capture slots nor the dictionary.
  EXPECT_TRUE(info.capture_slots.empty());
  EXPECT_TRUE(info.capture_dictionary.empty());
}

TEST(CaptureStreamInfo, OptionalColumnsAndTheModelStreamColumn) {
  const testing::TempDir dir;
  const std::string path = dir.file("stream_info.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE CaptureStreamInfo (device_id, model_id, model_stream_id);"
                              "INSERT INTO CaptureStreamInfo VALUES (0, 2, 21), (0, 1, 11), (0, 1, 10);");
  const CaptureStreamInformation info = load_capture_stream_info(path);
  ASSERT_EQ(info.model_captures.size(), 2u);
  // Model 1 comes before model 2 although model 2's row is inserted first. Its members sort by
  // stream, 10 before 11.
  EXPECT_EQ(info.model_captures[0].model_id, 1);
  // Without `timestamp` and `original_stream_id` columns, both read as -1.
  EXPECT_EQ(info.model_captures[0].first_timestamp, -1);
  ASSERT_EQ(info.model_captures[0].members.size(), 2u);
  EXPECT_EQ(info.model_captures[0].members[0].stream_id, 10u);
  EXPECT_EQ(info.model_captures[0].members[0].original_stream_id, -1);
  EXPECT_EQ(info.capture_group_size, 2u);  // no original streams: the model count
}

TEST(CaptureStreamInfo, AnUnreadableFileIsWarnedAboutAndIgnored) {
  const testing::TempDir dir;
  const std::string foreign = testing::write_file(dir.path() / "stream_info.db", "not an SQLite file at all\n");
  CollectedDiagnostics warnings;
  // The garbage file fails the usability check, and loading returns empty groups. Each of the two
  // calls adds its own warning.
  EXPECT_FALSE(capture_stream_info_usable(foreign, warnings));
  const CaptureStreamInformation info = load_capture_stream_info_or_empty(foreign, warnings);
  EXPECT_TRUE(info.model_captures.empty());
  // Both the test and the read warn, each with SQLite's reason.
  const std::string line = "warning: ignoring unreadable capture stream information: " + foreign + " (";
  ASSERT_EQ(warnings.lines().size(), 2u) << warnings.text();
  for (const std::string& warning : warnings.lines()) {
    EXPECT_EQ(warning.rfind(line, 0), 0u) << warning;
    EXPECT_NE(warning.find("file is not a database"), std::string::npos) << warning;
  }

  CollectedDiagnostics silent;
  // A missing file is not usable, but unlike an unreadable one it produces no warning.
  EXPECT_FALSE(capture_stream_info_usable(dir.file("absent.db"), silent));
  EXPECT_TRUE(silent.lines().empty());
}

TEST(CaptureDictionary, RendersGroupsAndSlots) {
  const std::vector<CaptureSlot> slots = {
      {0, 10, 20, "aclnnMatmul\naclnnAdd\n"}, {1, 30, 40, ""}, {2, 50, 60, "aclnnCast\n"}};
  // With group size 2, slots 0 and 1 form group 0 and slot 2 starts group 1. The empty slot 1
  // renders only its "slot=1" line.
  EXPECT_EQ(render_capture_dictionary(slots, 2),
            "aclgraph_capture_dictionary\ncapture_group_size=2\ncapture_slot_count=3\n"
            "group=0\nslot=0\naclnnMatmul\naclnnAdd\nslot=1\ngroup=1\nslot=2\naclnnCast\n");
  EXPECT_EQ(render_capture_dictionary(slots, 1),
            "aclgraph_capture_dictionary\ncapture_group_size=1\ncapture_slot_count=3\n"
            "group=0\nslot=0\naclnnMatmul\naclnnAdd\ngroup=1\nslot=1\ngroup=2\nslot=2\naclnnCast\n");
  // A group size of 0, or no slots at all, renders nothing, not even the header.
  EXPECT_EQ(render_capture_dictionary(slots, 0), "");
  EXPECT_EQ(render_capture_dictionary({}, 2), "");
}

TEST(CaptureDictionary, GroupSize) {
  struct Case {
    std::size_t models;
    std::size_t original_streams;
    std::uint32_t size;
  };
  // Each case is (models, original streams, expected size). Several pairs, such as 70 over 3 and
  // 65 over 1, expect 0, the size for which `render_capture_dictionary` renders nothing. 64 over 1
  // still gives 64.
  const std::vector<Case> cases = {{12, 4, 3},  {12, 5, 12}, {58, 1, 29}, {1073, 1, 29}, {74, 4, 37},
                                   {70, 3, 0},  {64, 1, 64}, {65, 1, 0},  {0, 0, 0},     {3, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.models) + " over " + std::to_string(c.original_streams));
    EXPECT_EQ(capture_group_size(c.models, c.original_streams), c.size);
  }
}

}  // namespace
}  // namespace quillmoth
