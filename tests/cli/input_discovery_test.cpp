/*
 * Tests how discover_profile_inputs turns a path and a requested kind into a list of profile
 * inputs in path order. It also covers how is_profile_candidate filters entries by extension and
 * how input_format_label names a resolved kind. The ProfileTree fixture builds one folder tree in
 * a TempDir for each test, and discover() runs discovery below it, turning the results back into
 * paths relative to that TempDir. Refusals are checked through failure_of, which returns the text
 * of the std::invalid_argument that discovery throws. Most tests are tables of Case rows, and each
 * row reports its input and kind when it fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/input_discovery.hpp"
#include "cli/input_loading.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Purely lexical, with no file system access: for example, "<dir>/root/profA" becomes
// "root/profA", so expectations need not know the temporary folder's name.
std::vector<std::string> relative_to(const TempDir& dir, const std::vector<std::string>& paths) {
  std::vector<std::string> relative;
  for (const std::string& path : paths) relative.push_back(fs::path(path).lexically_relative(dir.path()).string());
  return relative;
}

// Returns the exception text, or "<no exception>" when discovery returns normally, so a mismatch
// shows that the input was accepted. Any other exception type propagates and fails the test.
std::string failure_of(const std::string& input, const std::string& kind) {
  try {
    discover_profile_inputs(input, kind);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "<no exception>";
}

// root/
//   profA/                  split profile (device_0 + host/sqlite)
//   profB/                  split profile holding a monolithic database
//     msprof_9.db           ... which stands for profB
//   loose/msprof_1.db       monolithic database
//   loose/trace.DB          monolithic database with an upper-case extension
//   loose/notes.db          a database without TASK
//   quillmoth/analysis.db   the program's own output, never entered
class ProfileTree : public ::testing::Test {
 protected:
  // profB is both a split profile and the home of a monolithic database, which makes it the case
  // where that database stands for the folder. notes.db is a valid SQLite file with no TASK table,
  // and trace.DB differs from msprof_1.db only in its upper-case extension.
  void SetUp() override {
    testing::make_split_profile(dir_, "root/profA");
    testing::make_split_profile(dir_, "root/profB");
    testing::place_fixture(dir_, "cli_ascend_task", "root/profB/msprof_9.db");
    testing::place_fixture(dir_, "cli_ascend_task", "root/loose/msprof_1.db");
    testing::place_fixture(dir_, "cli_ascend_task", "root/loose/trace.DB");
    testing::create_db_from_sql(dir_.file("root/loose/notes.db"),
                                "CREATE TABLE notes (x); INSERT INTO notes VALUES (1);");
    testing::place_fixture(dir_, "cli_ascend_task", "root/quillmoth/analysis.db");
  }

  std::string path(const char* relative) const { return dir_.file(relative); }
  // Results are made relative to dir_, not to the given path, so every expectation starts from
  // "root/".
  std::vector<std::string> discover(const char* relative, const char* kind) const {
    return relative_to(dir_, discover_profile_inputs(path(relative), kind));
  }

  TempDir dir_;
};

// profB appears only as its database, and trace.DB, notes.db and quillmoth/analysis.db are all
// left out, so "auto" lists three of the tree's inputs.
TEST_F(ProfileTree, AutoListsDatabasesAndSplitProfilesInPathOrder) {
  EXPECT_EQ(discover("root", "auto"),
            (std::vector<std::string>{"root/loose/msprof_1.db", "root/profA", "root/profB/msprof_9.db"}));
}

TEST_F(ProfileTree, EachKindFindsItsOwnInputs) {
  EXPECT_EQ(discover("root", "ascend_sqlite_hot_path"),
            (std::vector<std::string>{"root/loose/msprof_1.db", "root/profB/msprof_9.db"}));
  // The split kind lists profB as a folder, even though "auto" lists only its database.
  EXPECT_EQ(discover("root", "ascend_sqlite_split"), (std::vector<std::string>{"root/profA", "root/profB"}));
  EXPECT_EQ(discover("root/profA", "auto"), (std::vector<std::string>{"root/profA"}))
      << "a split profile given itself needs no host/sqlite test";
  // When root/quillmoth is itself the input, its analysis.db is found: the skip applies only to a
  // quillmoth folder met below the input.
  EXPECT_TRUE(discover("root/quillmoth", "auto").size() == 1) << "only folders below the input are skipped";
}

// Shells complete a folder name with a trailing separator: "profB/" is the
// same split profile as "profB", so its database still stands for it alone.
TEST_F(ProfileTree, ATrailingSeparatorNamesTheSameFolder) {
  EXPECT_EQ(discover("root/profB/", "auto"), (std::vector<std::string>{"root/profB/msprof_9.db"}));
  // A doubled separator is also treated as the bare folder name.
  EXPECT_EQ(discover("root/profB//", "auto"), (std::vector<std::string>{"root/profB/msprof_9.db"}));
  // The trailing separator changes nothing at the top level either: both spellings give the same
  // three inputs.
  EXPECT_EQ(discover("root/", "auto"), discover("root", "auto"));
  EXPECT_EQ(discover("root/profA/", "auto").size(), 1u);
}

TEST_F(ProfileTree, ADatabaseGivenDirectly) {
  struct Case {
    const char* input;
    const char* kind;
    std::vector<std::string> expected;
  };
  // A database named under the split kind maps to its parent folder when that folder is a split
  // profile (profB). msprof_1.db has no such parent, so the result is an empty list rather than an
  // error.
  const Case cases[] = {
      {"root/loose/msprof_1.db", "auto", {"root/loose/msprof_1.db"}},
      {"root/loose/msprof_1.db", "ascend_sqlite_hot_path", {"root/loose/msprof_1.db"}},
      {"root/profB/msprof_9.db", "ascend_sqlite_split", {"root/profB"}},
      {"root/loose/msprof_1.db", "ascend_sqlite_split", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(discover(c.input, c.kind), c.expected) << c.input << " as " << c.kind;
  }
}

TEST_F(ProfileTree, UnusableInputsFail) {
  struct Case {
    const char* input;
    const char* kind;
    const char* message;
  };
  // Both messages end with the full input path, which is appended to the expected text in the loop
  // below.
  const char* unsupported = "input is not a supported Ascend/Hygon/CUDA profile DB or directory: ";
  const char* absent = "input path does not exist: ";
  // trace.DB is refused even when named directly, so the extension test is case-sensitive. Absent
  // paths fail with the same message whether they look like a file or a folder, whatever kind is
  // asked for.
  const Case cases[] = {
      {"root/loose/msprof_1.db", "hygon_sqlite", unsupported},
      {"root/loose/msprof_1.db", "cuda_nsys_sqlite", unsupported},
      {"root/loose/trace.DB", "auto", unsupported},
      {"root/loose/notes.db", "ascend_sqlite_split", unsupported},
      {"root/absent.db", "auto", absent},
      {"root/absent", "cuda_nsys_sqlite", absent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(path(c.input), c.kind), c.message + path(c.input)) << c.input << " as " << c.kind;
  }
}

// Keeps the first `bytes` bytes of a file.
void truncate_file(const std::string& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

// A named file that SQLite cannot read is refused with SQLite's own error text in parentheses. A
// readable database without profile tables gets the plain refusal, with no reason.
TEST(InputDiscovery, ANamedFileSQLiteCannotReadSaysWhy) {
  const TempDir dir;
  const std::string truncated = testing::place_fixture(dir, "cli_ascend_task", "named/truncated.db");
  truncate_file(truncated, 4096);
  const std::string text = testing::write_file(dir.path() / "named/notes.db", "not a database\n");
  // Named like a monolithic msprof database, this file still reports SQLite's reason when its
  // content is damaged.
  const std::string split_member = testing::place_fixture(dir, "cli_ascend_task", "named/msprof_0.db");
  truncate_file(split_member, 4096);
  const std::string readable_other = dir.file("named/other.db");
  testing::create_db_from_sql(readable_other, "CREATE TABLE notes (x);");
  // An Ascend database of an older layout: start/end, no globalTaskId.
  const std::string older_ascend = dir.file("named/older_ascend.db");
  // The expected reason lists startNs, endNs and globalTaskId in that order, the TASK columns that
  // both "auto" and the hot-path kind require here.
  testing::create_db_from_sql(older_ascend,
                              "CREATE TABLE TASK (start, end, deviceId, streamId, taskId, connectionId, taskType);"
                              "INSERT INTO TASK VALUES (1, 2, 0, 0, 1, 1, 1);");
  const std::string unsupported = "input is not a supported Ascend/Hygon/CUDA profile DB or directory: ";
  struct Case {
    std::string input;
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {truncated, "auto", unsupported + truncated + " (database disk image is malformed)"},
      {truncated, "hygon_sqlite", unsupported + truncated + " (database disk image is malformed)"},
      {text, "auto", unsupported + text + " (file is not a database)"},
      {split_member, "auto", unsupported + split_member + " (database disk image is malformed)"},
      {readable_other, "auto", unsupported + readable_other},
      {older_ascend, "auto",
       unsupported + older_ascend + " (TASK is missing required column(s): startNs, endNs, globalTaskId)"},
      {older_ascend, "ascend_sqlite_hot_path",
       unsupported + older_ascend + " (TASK is missing required column(s): startNs, endNs, globalTaskId)"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.input, c.kind), c.message) << c.input << " as " << c.kind;

  // Inside a folder a damaged file is simply no input.
  testing::place_fixture(dir, "cli_ascend_task", "named/whole.db");
  // Discovering the folder skips every unreadable or unsupported file silently and leaves only
  // whole.db, rather than failing on the first bad one.
  EXPECT_EQ(relative_to(dir, discover_profile_inputs(dir.file("named"), "auto")),
            std::vector<std::string>{"named/whole.db"});
}

// An Nsight Systems export without kernels, named directly, says why it is
// no profile, whichever kind is asked for; a file that its tables do not
// show to be an export gets the plain refusal. In a folder such an export is
// no input.
TEST(InputDiscovery, AnNsightExportWithoutKernelsSaysWhy) {
  const TempDir dir;
  const std::string no_table = testing::place_fixture(dir, "nsys_export_without_kernels", "scan/no_table.sqlite");
  const std::string no_rows = testing::place_fixture(dir, "nsys_export_without_kernel_rows", "scan/no_rows.sqlite");
  fs::create_directories(dir.path() / "named");
  const std::string bare_export = dir.file("named/bare_export.sqlite");
  // Its StringIds and runtime tables mark it as an export, so it earns the "missing kernels"
  // reason. strings_only has StringIds alone and gets the plain refusal.
  testing::create_db_from_sql(bare_export,
                              "CREATE TABLE StringIds (id INTEGER PRIMARY KEY, value TEXT);"
                              "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (start, end, nameId);");
  const std::string strings_only = dir.file("named/strings_only.sqlite");
  testing::create_db_from_sql(strings_only, "CREATE TABLE StringIds (id INTEGER PRIMARY KEY, value TEXT);");
  const std::string unsupported = "input is not a supported Ascend/Hygon/CUDA profile DB or directory: ";
  const std::string missing = " (CUPTI_ACTIVITY_KIND_KERNEL is missing: the export holds no GPU kernels)";
  const std::string empty = " (CUPTI_ACTIVITY_KIND_KERNEL has no rows: the export holds no GPU kernels)";
  struct Case {
    std::string input;
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {no_table, "auto", unsupported + no_table + missing},
      {no_table, "cuda_nsys_sqlite", unsupported + no_table + missing},
      {no_rows, "auto", unsupported + no_rows + empty},
      {no_rows, "cuda_nsys_sqlite", unsupported + no_rows + empty},
      {bare_export, "auto", unsupported + bare_export + missing},
      {strings_only, "auto", unsupported + strings_only},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.input, c.kind), c.message) << c.input << " as " << c.kind;

  // no_table and no_rows share this folder with the good export, yet both kinds list only the
  // export and raise no error.
  testing::place_fixture(dir, "nsys_small_export", "scan/with_kernels.sqlite");
  for (const char* kind : {"auto", "cuda_nsys_sqlite"}) {
    EXPECT_EQ(relative_to(dir, discover_profile_inputs(dir.file("scan"), kind)),
              std::vector<std::string>{"scan/with_kernels.sqlite"})
        << kind;
  }
}

TEST(InputDiscovery, ATruncatedCopyOfARealProfileSaysItIsDamaged) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(sample, dir, "ascend/level0_rank0_ascend_pytorch_profiler_0.db");
  // Halving the size of a real profile is enough for SQLite to report the image as malformed.
  truncate_file(sample, fs::file_size(sample) / 2);
  EXPECT_EQ(failure_of(sample, "auto"),
            "input is not a supported Ascend/Hygon/CUDA profile DB or directory: " + sample +
                " (database disk image is malformed)");
}

// An empty subfolder and a non-database file yield an empty vector rather than an exception, for
// "auto" and for a specific kind alike.
TEST(InputDiscovery, AFolderWithoutProfilesGivesAnEmptyList) {
  const TempDir dir;
  fs::create_directories(dir.path() / "empty/sub");
  testing::write_file(dir.path() / "empty/readme.txt", "nothing here\n");
  EXPECT_TRUE(discover_profile_inputs(dir.file("empty"), "auto").empty());
  EXPECT_TRUE(discover_profile_inputs(dir.file("empty"), "hygon_sqlite").empty());
}

// One database of each loader kind in one folder: "auto" lists them all and
// the run resolves each to its own loader.
TEST(InputDiscovery, AutoFindsOneDatabaseOfEachKind) {
  const TempDir dir;
  testing::place_fixture(dir, "cli_ascend_task", "mixed/a_ascend.db");
  testing::place_fixture(dir, "hygon_small_profile", "mixed/b_hygon.db");
  testing::place_fixture(dir, "hygon_hipprof_profile", "mixed/b_hipprof.db");
  testing::place_fixture(dir, "nsys_small_export", "mixed/c_nsys.sqlite");
  const std::vector<std::string> found = discover_profile_inputs(dir.file("mixed"), "auto");
  // The order is by path, so b_hipprof precedes b_hygon, and found[1] and found[2] are the two
  // Hygon files below.
  EXPECT_EQ(relative_to(dir, found), (std::vector<std::string>{"mixed/a_ascend.db", "mixed/b_hipprof.db",
                                                               "mixed/b_hygon.db", "mixed/c_nsys.sqlite"}));
  // ASSERT stops the test here, before found[0..3] is indexed on a list of the wrong size.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(resolve_source_kind("auto", found[0]), "ascend_sqlite_hot_path");
  EXPECT_EQ(resolve_source_kind("auto", found[1]), "hygon_sqlite");
  EXPECT_EQ(resolve_source_kind("auto", found[2]), "hygon_sqlite");
  EXPECT_EQ(resolve_source_kind("auto", found[3]), "cuda_nsys_sqlite");
}

TEST(InputDiscovery, FindsTheRealAscendDatabases) {
  const TempDir dir;
  for (const char* sample : {"ascend/level0_rank0_ascend_pytorch_profiler_0.db",
                             "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
                             "ascend/level1_rank0_ascend_pytorch_profiler_0.db"}) {
    QUILLMOTH_COPY_SAMPLE_OR_SKIP(copy, dir, sample);
  }
  EXPECT_EQ(relative_to(dir, discover_profile_inputs(dir.path().string(), "auto")),
            (std::vector<std::string>{"level0_rank0_ascend_pytorch_profiler_0.db",
                                      "level0_rank1_ascend_pytorch_profiler_1.db",
                                      "level1_rank0_ascend_pytorch_profiler_0.db"}));
}

TEST(ProfileCandidate, NeedsADatabaseExtensionExactly) {
  const TempDir dir;
  // Only the lower-case .db, .sqlite and .sqlite3 extensions pass. ".DB", ".Sqlite", ".db3",
  // ".db.bak" and no extension are all rejected, as is a directory named folder.db, while a
  // symlink to a file named link.db is accepted.
  for (const char* name : {"p.db", "p.sqlite", "p.sqlite3", "p.DB", "p.Sqlite", "p.db3", "p.db.bak", "p"}) {
    testing::place_fixture(dir, "cli_ascend_task", name);
  }
  fs::create_directories(dir.path() / "folder.db");
  fs::create_symlink(dir.path() / "p.db", dir.path() / "link.db");
  std::vector<std::string> accepted;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (is_profile_candidate(entry.path().string(), "auto")) accepted.push_back(entry.path().filename().string());
  }
  // The order of directory_iterator is unspecified, so the names are sorted before they are
  // compared.
  std::sort(accepted.begin(), accepted.end());
  EXPECT_EQ(accepted, (std::vector<std::string>{"link.db", "p.db", "p.sqlite", "p.sqlite3"}));
}

TEST(InputFormatLabel, NamesTheExportOfAResolvedKind) {
  struct Case {
    const char* input;
    const char* kind;
    const char* label;
  };
  // The label for an Ascend database comes from its file name prefix alone: msprof_x/other.db
  // shows that a matching parent folder does not count. Under "auto" the label is "unknown" even
  // for a recognizable name, so the kind must be resolved first.
  const Case cases[] = {
      {"/r/ascend_pytorch_profiler_0.db", "ascend_sqlite_hot_path", "torch_npu_profiler"},
      {"/r/msprof_20240101.db", "ascend_sqlite_hot_path", "cann_msprof"},
      {"/r/msprof_x/other.db", "ascend_sqlite_hot_path", "ascend_profiler_sqlite"},
      {"/r/PROF_1", "ascend_sqlite_split", "cann_split_profile"},
      {"/r/report.sqlite", "cuda_nsys_sqlite", "cuda_nsys_sqlite"},
      {"/r/hip.db", "hygon_sqlite", "hygon_sqlite"},
      {"/r/ascend_pytorch_profiler_0.db", "auto", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(input_format_label(c.input, c.kind), c.label) << c.input;
}

}  // namespace
}  // namespace quillmoth
