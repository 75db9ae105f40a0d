/*
 * Tests for the checks on the compatibility database output. check_compatibility_db_output_path
 * must refuse an output that resolves to an input profiler DB, a context file or the augmented
 * database output. run_one_input must refuse a zero discovery cap, or a clashing output, before it
 * reads the input. write_compatibility_database must leave the directory as it found it when a
 * stage throws. Each table of cases runs in a loop with freshly built RunOptions, and message_of
 * turns the thrown message, or "<no exception>", into a string to compare.
 */
#include "cli/compatibility_db_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "augmented/quiet_pipeline.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/run_one_input.hpp"
#include "rules_config/rule_test_support.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::TempDir;

// The output may name no file the run reads or writes besides itself,
// whether spelled the same way or reached through another name.
TEST(CompatibilityDbOutput, MustDifferFromEveryOtherFileOfTheRun) {
  const TempDir dir;
  const std::string input = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  const std::string context = testing::write_file(dir.path() / "steps.jsonl", "{}\n");
  // The link points at the input, so the "through a link" case names the same file under a
  // different name and must still be refused.
  fs::create_symlink(input, dir.path() / "linked.db");
  struct Case {
    const char* what;
    std::string compat;
    bool aug_db;
    std::string aug_path;
    const char* message;
  };
  // The default augmented case leaves aug_path empty and expects a clash with
  // run/quillmoth/analysis.db, a path inside the input's directory. The named case spells a.db as
  // x/../a.db, and the last case shows that a distinct path passes.
  const Case cases[] = {
      {"the input, spelled another way", (dir.path() / "run/./../run/msprof_0.db").string(), false, "",
       "compatibility DB output must differ from every input profiler DB"},
      {"the input through a link", dir.file("linked.db"), false, "",
       "compatibility DB output must differ from every input profiler DB"},
      {"a context file", context, false, "", "compatibility DB output must differ from context input"},
      {"the default augmented database", (dir.path() / "run/quillmoth/analysis.db").string(), true, "",
       "compatibility DB output must differ from the augmented DB output"},
      {"a named augmented database", dir.file("a.db"), true, dir.file("x/../a.db"),
       "compatibility DB output must differ from the augmented DB output"},
      {"a file of its own", dir.file("c.db"), true, dir.file("a.db"), "<no exception>"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.input_path = input;
    options.inputs = {input};
    options.context_paths = {context};
    options.compat_db_output_path = c.compat;
    options.aug_db_enabled = c.aug_db;
    options.aug_db_output_path = c.aug_path;
    // The trailing `<< c.what` labels a failing expectation with the case it came from.
    EXPECT_EQ(message_of([&] { check_compatibility_db_output_path(options, input, 0); }), c.message) << c.what;
  }
}

// Both refusals come before the input is read: the input here does not exist.
TEST(CompatibilityDbOutput, RefusesBeforeTheLoad) {
  const TempDir dir;
  const std::string missing = dir.file("missing.db");
  struct Case {
    const char* what;
    std::string compat;
    bool aug_db;
    std::uint64_t cap;
    const char* message;
  };
  // The first two cases fail on the zero cap whichever database is asked for. The third case sets
  // a cap of 5 so that the path check is reached, and since missing.db does not exist, getting the
  // path message proves the check runs before the load.
  const Case cases[] = {
      {"a database output without a discovery cap", dir.file("c.db"), false, 0,
       "--loop-tree-full-discovery-cap must be nonzero"},
      {"the augmented database without a discovery cap", "", true, 0, "--loop-tree-full-discovery-cap must be nonzero"},
      {"the output named as the input", missing, false, 5, "compatibility DB output must differ from every input profiler DB"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.threads = 1;
    options.compat_db_output_path = c.compat;
    options.aug_db_enabled = c.aug_db;
    options.loop_tree_full_discovery_cap = c.cap;
    EXPECT_EQ(message_of([&] { run_one_input(options, missing, 0); }), c.message) << c.what;
  }
}

// A run that stops at a stage leaves no database, and an existing one
// stays as it was; nothing is left beside it.
TEST(CompatibilityDbOutput, AFailedRunLeavesThePreviousDatabase) {
  const TempDir dir;
  const fs::path out_dir = dir.path() / "out";
  fs::create_directories(out_dir);
  // On the first pass there is no prior file and the directory must stay empty. On the second pass
  // a database with a kept row already exists, and both the file and its row must survive.
  for (const bool existing : {false, true}) {
    const std::string path = (out_dir / "c.db").string();
    if (existing) testing::create_db_from_sql(path, "CREATE TABLE kept(x); INSERT INTO kept VALUES (1);");
    testing::QuietPipeline stages;
    // This makes the pipeline throw "structural order failed" during the write.
    stages.fail_at_structural_order = true;
    const std::string message =
        message_of([&] { write_compatibility_database(path, NativeIr{}, AnalysisOptions{}, stages.pipeline); });
    EXPECT_EQ(message, "structural order failed");
    std::vector<std::string> names;
    // Listing the whole directory catches any temporary or side file left next to c.db, not only
    // the output itself.
    for (const fs::directory_entry& entry : fs::directory_iterator(out_dir)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, existing ? std::vector<std::string>{"c.db"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(testing::query_rows(path, "SELECT x FROM kept"), std::vector<std::string>{"1"});
    }
  }
}

}  // namespace
}  // namespace quillmoth
