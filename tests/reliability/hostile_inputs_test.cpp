/*
 * Feeds hostile inputs to in-process runs and checks that each run ends with status 1 and its own
 * first error line, writing nothing and leaving the input as it was. The inputs include profiler
 * objects that take the program's names, outputs that reach an input through a link, oversized or
 * deeply nested configuration, oversized context and receipt files, and a table replaced by a view
 * of itself. Profiles come from make_profile, a one-row TASK table plus extra SQL, each in its own
 * folder. Large files are a short head followed by resize_file, so they cost little disk. Further
 * tests show that profile triggers and recursive views are copied but never run, and that URI-like
 * paths are plain file names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "perfetto/clock_model_receipt.hpp"
#include "reliability/reliability_test_support.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The one TASK row gives each profile a single task, enough for the run to find a supported
// profile.
constexpr const char* kTaskTable =
    "CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, "
    "globalTaskId INTEGER, globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER, "
    "taskId INTEGER, modelId INTEGER);"
    "INSERT INTO TASK VALUES (1000, 2000, 0, 7, 1, 42, 3, 0, 5, 11, 4294967295);";

// A monolithic Ascend profile with one task and the statements `extra`.
std::string make_profile(const TempDir& dir, const std::string& name, const std::string& extra) {
  // Each profile gets its own subfolder, so outputs placed beside it never meet those of another
  // case.
  const fs::path path = dir.path() / name / "msprof_0.db";
  fs::create_directories(path.parent_path());
  testing::create_db_from_sql(path.string(), std::string(kTaskTable) + extra);
  return path.string();
}

// A file of `size` bytes that begins with `head` and is sparse after it.
std::string make_large_file(const fs::path& path, const std::string& head, std::uintmax_t size) {
  // resize_file pads the file after `head` with zero bytes up to `size`; for 100ull << 20 the file
  // is 104,857,600 bytes while only the head was written.
  testing::write_file(path, head);
  fs::resize_file(path, size);
  return path.string();
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  // A single reserve covers the whole result: repeated("[", 65) allocates 65 bytes once.
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The names of a folder's entries, links as themselves.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // directory_iterator lists a link under its own name without following it, so a link that
  // survives is counted as itself.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Objects of a profiler database that take the program's own names, in
// any letter case and of any kind, would be filled, fired or replaced by
// the writers of the augmented database: the snapshot refuses them.
TEST(HostileInputs, ObjectsUnderTheProgramsNamesAreRefused) {
  const TempDir dir;
  struct Case {
    const char* what;
    const char* statement;
    const char* name;
  };
  const Case cases[] = {
      {"table in capitals", "CREATE TABLE QUILLMOTH_ANCHOR (x);", "QUILLMOTH_ANCHOR"},
      {"view in mixed case", "CREATE VIEW Quillmoth_V_Position AS SELECT 1;", "Quillmoth_V_Position"},
      {"index", "CREATE INDEX quillmoth_task_start ON TASK (startNs);", "quillmoth_task_start"},
      {"index under an index prefix", "CREATE INDEX IDX_QUILLMOTH_TASK ON TASK (endNs);", "IDX_QUILLMOTH_TASK"},
      {"trigger", "CREATE TRIGGER QuillMoth_Audit AFTER INSERT ON TASK BEGIN SELECT 1; END;", "QuillMoth_Audit"},
  };
  // n gives the cases folders p0, p1, and so on, so every case starts from a fresh profile.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = make_profile(dir, "p" + std::to_string(n++), c.statement);
    const fs::path output = fs::path(input).parent_path() / "out/analysis.db";
    const testing::InProcessRun run = testing::run_quillmoth_in_process({input, "--output", output.string()});
    // The refusal must name the object with the letter case it was created with, and the output
    // folder must hold no file at all.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.first_err_line, std::string("error: input already contains QuillMoth-owned tables: ") + c.name);
    EXPECT_EQ(testing::files_under(output.parent_path()).size(), 0u);
  }
}

// Each hostile input ends the run with its own refusal, before anything
// is written and without harm to the input.
TEST(HostileInputs, EachIsRefusedWithItsOwnMessage) {
  const TempDir dir;
  const std::string input = make_profile(dir, "profile", "");
  const std::string timeline = testing::place_fixture(dir, "perfetto_nested_timeline", "timeline/analysis.db");
  // Kept to show after every case that the input's bytes are unchanged.
  const std::string input_bytes = testing::read_file(input);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // link.db resolves to the input, so any output given this path would overwrite the profile
  // unless it is refused.
  const fs::path link = out / "link.db";
  fs::create_symlink(input, link);

  // The manifest's first line is short, but the file as a whole is 100 MiB, so it must be refused
  // on its size against the 1 MiB cap.
  const std::string manifest =
      make_large_file(dir.path() / "rules.tsv", "rule_id\tpriority\tprovider_scope\n", 100ull << 20);
  // At 1,000,000 bytes this file is under the 1 MiB cap (1,048,576 bytes), so it can only be
  // refused on nesting.
  const std::string unclosed = testing::write_file(dir.path() / "unclosed.yaml", repeated("[", 1000000));
  // 500,000 pairs make 1,000,000 bytes, again under the size cap, so nesting is what refuses it.
  const std::string deep = testing::write_file(dir.path() / "deep.yaml", repeated("[", 500000) + repeated("]", 500000));
  // 64 levels is the deepest allowed: the file then fails only because it is not a mapping, while
  // 65 levels fails on nesting.
  const std::string deepest = testing::write_file(dir.path() / "deepest.yaml", repeated("[", 64) + repeated("]", 64));
  const std::string too_deep = testing::write_file(dir.path() / "too_deep.yaml", repeated("[", 65) + repeated("]", 65));
  // 2,000,000 bytes exceed the 1 MiB cap, so the size check refuses it before any nesting is seen.
  const std::string deep_million =
      testing::write_file(dir.path() / "deep_million.yaml", repeated("[", 1000000) + repeated("]", 1000000));
  // TASK becomes a view that selects from itself, and the input is then reported as holding no
  // supported profile.
  const std::string circular = make_profile(dir, "circular", "DROP TABLE TASK; CREATE VIEW TASK AS SELECT * FROM TASK;");
  // Read, their first lines would be refused as records without a schema.
  const std::string huge_context = make_large_file(dir.path() / "context.jsonl", "{}\n", 300ull << 20);
  // 300 MiB is over both the 256 MiB context cap and the 16 MiB receipt cap.
  const std::string huge_receipt = make_large_file(dir.path() / "models.jsonl", "{}\n", 300ull << 20);

  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"compatibility DB through a link to the input",
       {input, "--no-aug-db", "--compat-db-out", link.string()},
       "compatibility DB output must differ from every input profiler DB"},
      {"augmented DB through a link to the input",
       {input, "--output", link.string()},
       "augmented DB output must differ from every input profiler DB"},
      {"Markdown through a link to the input",
       {input, "--no-aug-db", "--loop-tree-out", link.string()},
       "loop-tree output must differ from every input profiler DB"},
      {"grammar JSON through a link to the input",
       {input, "--no-aug-db", "--grammar-debug-out", link.string()},
       "grammar debug output must differ from every input profiler DB"},
      {"Markdown over the input itself",
       {input, "--no-aug-db", "--loop-tree-out", input},
       "loop-tree output must differ from every input profiler DB"},
      {"Perfetto through a link to its timeline",
       {"export-perfetto", timeline, "--output", (out / "timeline_link.json").string()},
       "Perfetto output must differ from its inputs"},
      {"manifest whose second line is 100 MiB",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--classification-rules", manifest},
       "configuration exceeds 1 MiB: " + manifest},
      {"YAML of 10^6 unclosed sequences",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--rules-config", unclosed},
       "configuration YAML: nesting is too deep"},
      {"YAML nested 10^6 deep",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--rules-config", deep_million},
       "configuration exceeds 1 MiB: " + deep_million},
      {"YAML nested 500,000 deep within the cap",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--rules-config", deep},
       "configuration YAML: nesting is too deep"},
      {"YAML nested one level too deep",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--rules-config", too_deep},
       "configuration YAML: nesting is too deep"},
      {"YAML nested as deep as allowed",
       {input, "--no-aug-db", "--compat-db-out", (out / "c.db").string(), "--rules-config", deepest},
       "configuration: expected a mapping"},
      {"match rules nested 500,000 deep",
       {input, "--output", (out / "a.db").string(), "--match-rules", deep},
       "match rules YAML: nesting is too deep"},
      {"context file of 300 MiB",
       {input, "--output", (out / "a.db").string(), "--context", huge_context},
       "context must be a regular JSONL file of at most 256 MiB"},
      {"clock-model receipt of 300 MiB",
       {"export-perfetto", timeline, "--output", (out / "d.json").string(), "--distributed-rank", "0=" + timeline,
        "--distributed-clock-model", huge_receipt},
       "distributed clock-model receipt must be between 1 byte and 16 MiB: " + huge_receipt},
      {"profiler table that is a view of itself",
       {circular, "--no-aug-db", "--compat-db-out", (out / "c.db").string()},
       "no supported Ascend, Hygon, or CUDA/Nsight profile DB found under input path: " + circular},
  };
  // The link's name matches the Perfetto case's output path, so that output reaches the timeline
  // input it would replace.
  fs::create_symlink(timeline, out / "timeline_link.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::InProcessRun run = testing::run_quillmoth_in_process(c.words);
    EXPECT_EQ(run.status, 1);
    // Only "error: " plus the expected message is compared, so any text after the message does not
    // fail the case.
    EXPECT_EQ(run.first_err_line.substr(0, 7 + c.error.size()), "error: " + c.error) << run.first_err_line;
    EXPECT_EQ(testing::read_file(input), input_bytes);
    EXPECT_TRUE(fs::is_symlink(link));
    // After each case the folder holds only the two links: no output and no temporary was left
    // behind.
    EXPECT_EQ(names_in(out), (std::set<std::string>{"link.db", "timeline_link.json"}));
  }
}

// A clock-model receipt is refused on its size before a byte of it is read.
TEST(HostileInputs, AReceiptOf300MiBIsRefusedUnread) {
  const TempDir dir;
  const std::string receipt = make_large_file(dir.path() / "models.jsonl", "{}\n", 300ull << 20);
  const std::int32_t ranks[] = {0, 1};
  // message_of yields the text of what the call throws; the 300 MiB size alone must trigger the
  // refusal.
  EXPECT_EQ(testing::message_of([&] { read_distributed_clock_model_receipt(receipt, ranks, 0); }),
            "distributed clock-model receipt must be between 1 byte and 16 MiB: " + receipt);
}

// A trigger on a profiler table is copied into the augmented database with
// the rest of the profile and never fires: the run writes no profiler
// table. A view whose rows never end and a view defined by itself are kept
// and never read.
TEST(HostileInputs, TriggersAndRecursiveViewsOfTheProfileAreKeptAndNeverRun) {
  const TempDir dir;
  // Each trigger aborts any insert, update or delete on TASK, so a run that wrote to the profiler
  // table would fail; spiral yields rows without end, and ouroboros selects from itself.
  const std::string input = make_profile(
      dir, "profile",
      "CREATE TRIGGER task_guard BEFORE UPDATE ON TASK BEGIN SELECT RAISE(ABORT, 'profiler trigger fired'); END;"
      "CREATE TRIGGER task_insert_guard BEFORE INSERT ON TASK BEGIN SELECT RAISE(ABORT, 'profiler trigger fired'); "
      "END;"
      "CREATE TRIGGER task_delete_guard BEFORE DELETE ON TASK BEGIN SELECT RAISE(ABORT, 'profiler trigger fired'); "
      "END;"
      "CREATE VIEW spiral AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r;"
      "CREATE VIEW ouroboros AS SELECT * FROM ouroboros;");
  const std::string output = dir.file("out/analysis.db");
  const testing::InProcessRun run = testing::run_quillmoth_in_process({input, "--output", output});
  // The queries below need the output, so a failed run stops the test here.
  ASSERT_EQ(run.status, 0) << run.first_err_line;
  // Every non-table object tied to the three names must have been copied: two views and three
  // triggers.
  const auto objects = testing::query_rows(
      output, "SELECT type || ' ' || name FROM sqlite_master WHERE tbl_name IN ('TASK', 'spiral', 'ouroboros') "
              "AND type <> 'table' ORDER BY name");
  EXPECT_EQ(objects, (std::vector<std::string>{"view ouroboros", "view spiral", "trigger task_delete_guard",
                                               "trigger task_guard", "trigger task_insert_guard"}));
  // TASK still holds its single row, so no trigger had a write to fire on.
  EXPECT_EQ(testing::query_rows(output, "SELECT COUNT(*) FROM TASK"), std::vector<std::string>{"1"});
}

// "file:" and "?mode=" are only letters of a file name: an output so named
// is a file of that name in the working folder, never an SQLite URI, and an
// input so named must exist as a file.
TEST(HostileInputs, UriLikePathsAreFileNames) {
  const TempDir dir;
  const std::string input = make_profile(dir, "profile", "");
  // uri_output is relative and is expected at dir.path() / uri_output, so dir serves as the
  // working folder for these runs.
  const testing::WorkingFolder working(dir.path());
  const std::string uri_output = "file:compat.db?mode=memory";
  const testing::InProcessRun written =
      testing::run_quillmoth_in_process({input, "--no-aug-db", "--compat-db-out", uri_output});
  ASSERT_EQ(written.status, 0) << written.first_err_line;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / uri_output));
  // Finding the metadata table shows a real database file was written, not one held in memory.
  EXPECT_FALSE(testing::query_rows((dir.path() / uri_output).string(),
                                   "SELECT name FROM sqlite_master WHERE name = 'quillmoth_metadata'")
                   .empty());

  // profile/msprof_0.db exists under the working folder, but the whole string does not name a
  // file, so it must be refused as missing.
  const testing::InProcessRun read =
      testing::run_quillmoth_in_process({"file:profile/msprof_0.db?mode=ro", "--no-aug-db", "--compat-db-out", "c.db"});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.first_err_line, "error: input path does not exist: file:profile/msprof_0.db?mode=ro");
}

}  // namespace
}  // namespace quillmoth
