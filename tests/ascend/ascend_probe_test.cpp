/*
 * Checks three Ascend input probes against databases built from SQL or copied from fixtures into
 * temporary folders. probe_ascend_hot_path_profile accepts a database whose TASK table has every
 * required column and at least one row. is_ascend_split_profile_directory accepts a folder with a
 * device_ subfolder whose ascend_task.db has an AscendTask row. inventory_ascend_raw_sources finds
 * the profile root of an input path. It reports the layout, completeness and the comma-separated
 * components that are missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ascend/ascend_probe.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Copies a fixture database to `relative` below the folder.
std::string place_fixture(const TempDir& dir, std::string_view fixture, const fs::path& relative) {
  const fs::path target = dir.path() / relative;
  fs::create_directories(target.parent_path());
  // fixture_db creates the database inside the temporary folder, so the rename moves it within
  // that folder.
  fs::rename(testing::fixture_db(dir, fixture), target);
  return target.string();
}

// These are seven columns; with taskType added they make the eight the first case names.
constexpr const char* kTaskColumns =
    "startNs INTEGER, endNs INTEGER, deviceId INTEGER, streamId INTEGER, taskId INTEGER, globalTaskId INTEGER, "
    "connectionId INTEGER";

TEST(HotPathProbe, NeedsATaskRowAndEveryRequiredColumn) {
  struct Case {
    const char* what;
    std::string sql;
    bool expected;
  };
  const std::string all_columns = std::string(kTaskColumns) + ", taskType INTEGER";
  // Each case changes one thing. Row presence, the taskType column, its spelling or the TASK table
  // itself decides the answer.
  const Case cases[] = {
      {"all eight columns and a row", "CREATE TABLE TASK (" + all_columns + "); INSERT INTO TASK (startNs) VALUES (1);",
       true},
      {"extra columns do not matter",
       "CREATE TABLE TASK (modelId INTEGER, " + all_columns + "); INSERT INTO TASK (startNs) VALUES (1);", true},
      {"an empty TASK table", "CREATE TABLE TASK (" + all_columns + ");", false},
      {"taskType missing",
       "CREATE TABLE TASK (" + std::string(kTaskColumns) + "); INSERT INTO TASK VALUES (1,1,1,1,1,1,1);", false},
      {"column names match as SQLite reads them, ASCII case-blind",
       "CREATE TABLE TASK (" + std::string(kTaskColumns) +
           ", tasktype INTEGER); INSERT INTO TASK (startNs) VALUES (1);",
       true},
      {"no TASK table", "CREATE TABLE STRING_IDS (id INTEGER, value TEXT); INSERT INTO STRING_IDS VALUES (1, 'x');",
       false},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's database from affecting the next.
    const TempDir dir;
    const std::string path = dir.file("profile.db");
    testing::create_db_from_sql(path, c.sql);
    EXPECT_EQ(probe_ascend_hot_path_profile(path), c.expected) << c.what;
  }
}

TEST(HotPathProbe, AnswersFalseForFilesThatAreNoDatabase) {
  const TempDir dir;
  // An absent file, a text file, a folder and an empty path all give false rather than an error.
  EXPECT_FALSE(probe_ascend_hot_path_profile(dir.file("absent.db")));
  EXPECT_FALSE(probe_ascend_hot_path_profile(testing::write_file(dir.path() / "notes.db", "not a database\n")));
  EXPECT_FALSE(probe_ascend_hot_path_profile(dir.path().string()));
  EXPECT_FALSE(probe_ascend_hot_path_profile(""));
}

TEST(HotPathProbe, AcceptsTheRealAscendDatabases) {
  const TempDir dir;
  for (const char* sample : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
                             "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
                             "ascend/level1_rank0_ascend_pytorch_profiler_0.db"}) {
    // The macro declares `path` to the copied sample.
    QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, sample);
    EXPECT_TRUE(probe_ascend_hot_path_profile(path)) << sample;
  }
}

TEST(SplitDirectoryProbe, NeedsADeviceFolderWhoseAscendTaskHoldsARow) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  // The device database is placed and then emptied, so the only device folder has no AscendTask
  // row.
  testing::create_db_from_sql(place_fixture(dir, "cli_split_device_task", "PROF/device_0/sqlite/ascend_task.db"),
                              "DELETE FROM AscendTask;");
  EXPECT_FALSE(is_ascend_split_profile_directory(root.string())) << "an empty AscendTask table";

  place_fixture(dir, "cli_split_device_task", "PROF/Device_1/sqlite/ascend_task.db");
  place_fixture(dir, "cli_split_device_task", "PROF/dev_2/sqlite/ascend_task.db");
  // Device_1 and dev_2 both hold rows but do not count, so the name match is case-sensitive and
  // needs the device_ prefix.
  EXPECT_FALSE(is_ascend_split_profile_directory(root.string())) << "only names beginning with device_ count";

  place_fixture(dir, "cli_split_device_task", "PROF/device_1/sqlite/ascend_task.db");
  // One device_ folder with a row is enough, even beside the emptied device_0.
  EXPECT_TRUE(is_ascend_split_profile_directory(root.string()));
  EXPECT_TRUE(is_ascend_split_profile_directory((dir.path() / "PROF" / "").string())) << "a trailing separator";

  // A path to the database file itself is not a directory and gives false.
  EXPECT_FALSE(is_ascend_split_profile_directory((root / "device_1" / "sqlite" / "ascend_task.db").string()));
  EXPECT_FALSE(is_ascend_split_profile_directory(dir.file("absent")));
}

// Creates the named components below `root`: files hold nothing, the
// device database is a real one.
void make_components(const TempDir& dir, const fs::path& root, bool runtime, bool stream_info, bool device_task) {
  // The host components are empty files. Their presence is checked here, not their content.
  if (runtime) testing::write_file(root / "host/sqlite/runtime.db", "");
  if (stream_info) testing::write_file(root / "host/sqlite/stream_info.db", "");
  if (device_task) {
    // place_fixture takes a path relative to the temporary folder, so the root is made relative
    // first.
    place_fixture(dir, "cli_split_device_task", fs::relative(root, dir.path()) / "device_3/sqlite/ascend_task.db");
  }
}

TEST(RawSourceInventory, ClassifiesTheProfileRootOfAnInput) {
  struct Case {
    const char* what;
    bool runtime, stream_info, device_task;
    const char* input;  // below the profile root PROF
    const char* layout;
    const char* missing;
  };
  // An empty input means the root itself. The missing list always keeps the order runtime,
  // stream_info, device. A file under host/sqlite takes the folder two levels up as root. A file
  // beside host/sqlite takes its own folder. Any other file is monolithic_db_only and lists all
  // three components, even when they exist.
  const Case cases[] = {
      {"complete directory", true, true, true, "", "full_profile_directory", ""},
      {"directory with only a device database", false, false, true, "", "partial_profile_directory",
       "host/sqlite/runtime.db,host/sqlite/stream_info.db"},
      {"directory without device database", true, true, false, "", "partial_profile_directory",
       "device_*/sqlite/ascend_task.db"},
      {"file inside host/sqlite takes the profile as root", true, true, true, "host/sqlite/msprof_0.db",
       "full_profile_directory", ""},
      {"file inside host/sqlite of a partial profile", true, false, false, "host/sqlite/msprof_0.db",
       "partial_profile_directory", "host/sqlite/stream_info.db,device_*/sqlite/ascend_task.db"},
      {"file beside host/sqlite takes its own folder as root", false, true, false, "msprof_0.db",
       "partial_profile_directory", "host/sqlite/runtime.db,device_*/sqlite/ascend_task.db"},
      {"only a folder holding host/sqlite, or host/sqlite itself, is a profile folder", true, true, true,
       "device_3/sqlite/copy.db", "monolithic_db_only",
       "host/sqlite/runtime.db,host/sqlite/stream_info.db,device_*/sqlite/ascend_task.db"},
      {"lone file", false, false, false, "msprof_0.db", "monolithic_db_only",
       "host/sqlite/runtime.db,host/sqlite/stream_info.db,device_*/sqlite/ascend_task.db"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const fs::path root = dir.path() / "PROF";
    fs::create_directories(root);
    make_components(dir, root, c.runtime, c.stream_info, c.device_task);
    fs::path input = root;
    // write_file returns the path it wrote, which becomes the input.
    if (*c.input != '\0') input = testing::write_file(root / c.input, "");
    const AscendRawSourceInventory inventory = inventory_ascend_raw_sources(input.string());
    EXPECT_EQ(inventory.contract, "ascend_full_profile_v1") << c.what;
    EXPECT_EQ(inventory.layout, c.layout) << c.what;
    // Completeness follows from the missing list: complete exactly when it is empty.
    EXPECT_EQ(inventory.completeness,
              std::string(c.missing).empty() ? "profile_directory_complete" : "evidence_incomplete")
        << c.what;
    EXPECT_EQ(inventory.missing, c.missing) << c.what;
  }
}

TEST(RawSourceInventory, AComponentThatIsAFolderCountsAsMissing) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  make_components(dir, root, false, true, true);
  // A folder named runtime.db does not satisfy the component, even though the path exists.
  fs::create_directories(root / "host/sqlite/runtime.db");
  const AscendRawSourceInventory inventory = inventory_ascend_raw_sources(root.string());
  EXPECT_EQ(inventory.layout, "partial_profile_directory");
  EXPECT_EQ(inventory.missing, "host/sqlite/runtime.db");
}

// A bare file name has an empty root: the host components are looked up in
// the working folder, and the device component is never found.
TEST(RawSourceInventory, ABareFileNameLooksUpHostComponentsInTheWorkingFolder) {
  const TempDir dir;
  make_components(dir, dir.path(), true, true, true);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const AscendRawSourceInventory inventory = inventory_ascend_raw_sources("msprof_0.db");
  // The working folder is restored right after the call, so the expectations and later tests run
  // in the original folder.
  fs::current_path(previous);
  EXPECT_EQ(inventory.layout, "monolithic_db_only");
  // Runtime and stream_info are found in the working folder. device_3 exists there too, but it is
  // still reported missing.
  EXPECT_EQ(inventory.missing, "device_*/sqlite/ascend_task.db");
}

}  // namespace
}  // namespace quillmoth
