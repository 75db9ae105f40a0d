#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillmoth::testing {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Copies the fixture database built from tests/fixtures/NAME.sql into the
// folder and returns the copy's path.
std::string fixture_db(const TempDir& dir, std::string_view name);

// Creates a database at `path` from SQL text; throws on any SQL error.
void create_db_from_sql(const std::string& path, std::string_view sql);

// Writes a text file (creating parent folders) and returns its path.
std::string write_file(const std::filesystem::path& path, std::string_view content);

// The text with every `from` replaced by `to` (a folder's path by a word,
// one value by another).
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every file below a folder (folders themselves left out), as paths relative
// to it: what a run left behind.
std::set<std::string> files_under(const std::filesystem::path& folder);

// The real profiler database at ../shared/samples/RELATIVE (or under the
// folder QUILLMOTH_SAMPLES_DIR names), when present.
std::optional<std::string> sample_path(std::string_view relative);

// The message of the exception `fn` throws, or "<no exception>".
template <class Fn>
std::string message_of(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no exception>";
}

// Sets an environment variable (or clears it, for a null value) for the
// object's lifetime and then restores what was there before.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const char* value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Runs the test from inside a folder and returns to the previous one after.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The path of a file of the source tree, RELATIVE to its root
// ("tests/loop_tree/golden/x.md"); absolute, whatever folder a test runs in.
std::filesystem::path source_tree_path(std::string_view relative);

// The path of a text fixture (YAML and the like) kept under tests/fixtures/.
std::string text_fixture_path(std::string_view name);

// Copies a sample into the folder (SQLite may write -shm files beside a
// database it opens, and the samples must never be written).
std::optional<std::string> copy_sample(const TempDir& dir, std::string_view relative);

// The samples a test looked for and did not find, so that a test over
// several samples checks those present and then ends skipped, naming the
// others (QUILLMOTH_SKIP_IF_SAMPLES_ABSENT).
class AbsentSamples {
 public:
  // A private copy of the sample in the folder; none, noted, when absent.
  std::optional<std::string> copy(const TempDir& dir, std::string_view relative);
  void note(std::string_view relative) { names_ += " " + std::string(relative); }
  const std::string& names() const { return names_; }

 private:
  std::string names_;
};

}  // namespace quillmoth::testing

#define QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent) \
  if (!(absent).names().empty()) GTEST_SKIP() << "absent from ../shared/samples:" << (absent).names()

// Binds VAR to a private copy of the sample, or skips the test with a message.
#define QUILLMOTH_COPY_SAMPLE_OR_SKIP(var, dir, relative)                                   \
  const auto var##_copy = ::quillmoth::testing::copy_sample(dir, relative);                 \
  if (!var##_copy) GTEST_SKIP() << "sample " << (relative) << " is absent from ../shared/samples"; \
  const std::string var = *var##_copy
