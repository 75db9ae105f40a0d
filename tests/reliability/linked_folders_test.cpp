#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reliability/reliability_test_support.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A profile under real/profile, reached through link -> real, as a linked
// home or scratch folder is on a cluster.
struct LinkedProfile {
  TempDir dir;
  fs::path real = dir.path() / "real";
  fs::path link = dir.path() / "link";
  std::string input_through_link;

  LinkedProfile() {
    testing::place_fixture(dir, "reliability_repeating_steps", "real/profile/msprof_0.db");
    fs::create_directory_symlink(real, link);
    input_through_link = (link / "profile" / "msprof_0.db").string();
  }
};

bool holds_metadata(const fs::path& db) {
  return testing::query_rows(db.string(), "PRAGMA integrity_check") == std::vector<std::string>{"ok"} &&
         testing::query_rows(db.string(), "SELECT COUNT(*) FROM quillmoth_metadata") != std::vector<std::string>{"0"};
}

// Every output named through the linked folder is written whole into the
// real folder, and nothing else is left there.
TEST(LinkedFolders, EveryOutputIsWrittenThroughALinkedFolder) {
  const LinkedProfile profile;
  const fs::path out = profile.link / "out";
  const testing::InProcessRun run = testing::run_quillmoth_in_process(
      {profile.input_through_link, "--output", (out / "a.db").string(), "--compat-db-out", (out / "c.db").string(),
       "--perfetto-out", (out / "t.json").string(), "--loop-tree-out", (out / "tree.md").string(),
       "--grammar-debug-out", (out / "grammar.json").string()});
  ASSERT_EQ(run.status, 0) << run.first_err_line;
  const fs::path real_out = profile.real / "out";
  EXPECT_EQ(testing::files_under(real_out),
            (std::set<std::string>{"a.db", "c.db", "grammar.json", "t.json", "tree.md"}));
  EXPECT_TRUE(holds_metadata(real_out / "a.db"));
  EXPECT_TRUE(holds_metadata(real_out / "c.db"));
  EXPECT_EQ(testing::read_file(real_out / "t.json").front(), '{');
  EXPECT_FALSE(testing::read_file(real_out / "tree.md").empty());
}

// The default outputs go beside an input reached through a linked folder.
TEST(LinkedFolders, DefaultOutputsGoBesideAnInputUnderALinkedFolder) {
  const LinkedProfile profile;
  const testing::InProcessRun run = testing::run_quillmoth_in_process({profile.input_through_link});
  ASSERT_EQ(run.status, 0) << run.first_err_line;
  const fs::path written = profile.real / "profile" / "quillmoth";
  const std::set<std::string> files = testing::files_under(written);
  EXPECT_TRUE(files.contains("analysis.db"));
  for (const std::string& name : files) EXPECT_NE(name.front(), '.') << name << " is a temporary left behind";
  EXPECT_TRUE(holds_metadata(written / "analysis.db"));
}

}  // namespace
}  // namespace quillmoth
