/*
 * Tests how the default rules manifest is found: the candidate list built from the running
 * executable, and the environment variable that overrides it. ScopedVariable sets or clears the
 * variable for one scope, and search_error turns a result into "found PATH" or the
 * invalid_argument message. The candidates are tried in this order: the share dir next to the
 * executable's real location, the source data dir, the package data dir, /usr/share/quillmoth and
 * /usr/local/share/quillmoth.
 */
#include "rules/default_manifest_search.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVariable = "QUILLMOTH_TEST_DEFAULT_RULES";
// The name is never installed, so with the variable unset every candidate misses and the search
// fails with kNotFound.
constexpr const char* kAbsentName = "quillmoth_test_manifest_nobody_installs.yaml";
constexpr const char* kNotFound = "default test manifest not found; set QUILLMOTH_TEST_DEFAULT_RULES";

// Sets (or clears) an environment variable for one test.
class ScopedVariable {
 public:
  // setenv is called with overwrite 1; the destructor always unsets the variable instead of
  // putting back any earlier value.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is stored, so the name has to outlive the object; callers pass kVariable,
  // which is a constant.
  const char* name_;
};

std::string search_error(const std::string& invocation_path) {
  try {
    return "found " + find_default_manifest(kVariable, kAbsentName, kNotFound, invocation_path);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

TEST(DefaultManifestSearch, CandidatesInOrderFromTheRunningExecutable) {
  // /proc/self/exe is the executable's real path on Linux, whatever word was used to start it.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  const std::vector<std::string> expected_tail = {
      std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/x.yaml",
      std::string(QUILLMOTH_PACKAGE_DATA_DIR) + "/x.yaml",
      "/usr/share/quillmoth/x.yaml",
      "/usr/local/share/quillmoth/x.yaml",
  };
  // An empty invocation path drops the executable-relative candidate and leaves the four fixed
  // ones.
  EXPECT_EQ(default_manifest_candidates("x.yaml", ""), expected_tail);

  // Whatever word started the program, the first candidate follows the
  // executable's real location, never the current directory.
  for (const std::string invocation : {"quillmoth", "bin/quillmoth", "/elsewhere/bin/quillmoth"}) {
    const std::vector<std::string> candidates = default_manifest_candidates("x.yaml", invocation);
    ASSERT_EQ(candidates.size(), 5u) << invocation;
    // Two parent_path calls step from bin/quillmoth up to the install prefix, and share/quillmoth
    // is appended to that.
    EXPECT_EQ(candidates[0], (executable.parent_path().parent_path() / "share/quillmoth/x.yaml").string())
        << invocation;
    EXPECT_EQ(std::vector<std::string>(candidates.begin() + 1, candidates.end()), expected_tail) << invocation;
  }
}

TEST(DefaultManifestSearch, EnvironmentVariableDecidesWhenNotEmpty) {
  const testing::TempDir dir;
  const std::string named = testing::write_file(dir.path() / "mine.yaml", "x");
  {
    const ScopedVariable variable(kVariable, named.c_str());
    EXPECT_EQ(search_error(""), "found " + named);
  }
  {
    // A named file that does not exist is still the one to load: its load
    // error is reported and no candidate is tried.
    const ScopedVariable variable(kVariable, dir.file("missing.yaml").c_str());
    EXPECT_EQ(search_error("quillmoth"), "found " + dir.file("missing.yaml"));
  }
  // An empty value counts the same as an unset one, so the search falls through to the candidates
  // and misses.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    const ScopedVariable variable(kVariable, value);
    EXPECT_EQ(search_error("quillmoth"), kNotFound);
  }
}

TEST(DefaultManifestSearch, FirstReadableCandidateWins) {
  // The variable is cleared so only the candidates are searched.
  const ScopedVariable variable(kVariable, nullptr);
  // The source tree's data folder holds every shipped default manifest.
  const std::string shipped = "default_signal_classification_rules.yaml";
  // The test skips rather than fails while the shipped file is missing from the source tree.
  if (!fs::exists(fs::path(QUILLMOTH_SOURCE_DATA_DIR) / shipped)) GTEST_SKIP() << shipped << " is not shipped yet";
  EXPECT_EQ(find_default_manifest(kVariable, shipped, kNotFound, ""),
            (fs::path(QUILLMOTH_SOURCE_DATA_DIR) / shipped).string());
}

}  // namespace
}  // namespace quillmoth
