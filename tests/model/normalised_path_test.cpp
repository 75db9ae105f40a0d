/*
 * Checks `normalised_path` and `names_same_file`. The first makes a path absolute and lexically
 * normal without resolving links. The second decides sameness by file identity when the files
 * exist, and by normalised spelling when they do not.
 */
#include "model/normalised_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;

TEST(NormalisedPath, IsAbsoluteAndLexicallyNormalWithLinksKept) {
  const testing::TempDir dir;
  const fs::path base = dir.path();
  // The link points at the temporary folder itself. A path through it must keep "link" rather than
  // be replaced by the folder's real path.
  fs::create_symlink(base, base / "link");
  struct Case {
    fs::path path;
    fs::path expected;
  };
  const Case cases[] = {
      {base / "a/./b/../c.db", base / "a/c.db"},
      {base / "a//c.db", base / "a/c.db"},
      {base / "link/c.db", base / "link/c.db"},  // the link is not followed
      {"c.db", fs::current_path() / "c.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised_path(c.path), c.expected) << c.path;

  // The error_code overload reports failure by returning an empty path and setting the error
  // instead of throwing.
  std::error_code error;
  EXPECT_EQ(normalised_path("", error), fs::path());
  EXPECT_TRUE(error) << "an empty path cannot be made absolute";
}

// Hard and symbolic links count as the same file, while identical contents do not. An existing
// file never matches a missing one.
TEST(NormalisedPath, SameFileByNameOrByIdentity) {
  const testing::TempDir dir;
  const fs::path file = testing::write_file(dir.path() / "a.db", "x");
  fs::create_hard_link(file, dir.path() / "hard.db");
  fs::create_symlink(file, dir.path() / "soft.db");
  testing::write_file(dir.path() / "other.db", "x");
  struct Case {
    const char* what;
    fs::path path;
    bool same;
  };
  const Case cases[] = {
      {"another spelling", dir.path() / "sub/../a.db", true},
      {"a hard link", dir.path() / "hard.db", true},
      {"a symbolic link", dir.path() / "soft.db", true},
      {"a file with the same bytes", dir.path() / "other.db", false},
      {"a missing file", dir.path() / "gone.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_same_file(file, c.path), c.same) << c.what;
  // Neither path exists, yet they count as the same because they are equal once normalised.
  EXPECT_TRUE(names_same_file(dir.path() / "new.db", dir.path() / "./new.db")) << "a path not yet written";
}

}  // namespace
}  // namespace quillmoth
