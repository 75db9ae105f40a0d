#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.hpp"

namespace quillmoth::testing {

// Redirects std::cout and std::cerr into strings for the object's lifetime.
class StreamCapture {
 public:
  StreamCapture() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
  ~StreamCapture() {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  std::string first_err_line() const {
    const std::string text = err_.str();
    return text.substr(0, text.find('\n'));
  }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

// An argument vector that owns its words: argv()[0] is the program word.
class ArgumentVector {
 public:
  explicit ArgumentVector(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& word : words_) pointers_.push_back(word.c_str());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<const char*> pointers_;
};

// Copies a fixture database to `relative` below the folder and returns its path.
inline std::string place_fixture(const TempDir& dir, std::string_view fixture, const std::filesystem::path& relative) {
  const std::filesystem::path target = dir.path() / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::rename(fixture_db(dir, fixture), target);
  return target.string();
}

// A split Ascend profile below the folder: device_0 with an AscendTask row and
// an empty host/sqlite folder.
inline std::string make_split_profile(const TempDir& dir, const std::filesystem::path& relative) {
  place_fixture(dir, "cli_split_device_task", relative / "device_0/sqlite/ascend_task.db");
  std::filesystem::create_directories(dir.path() / relative / "host/sqlite");
  return (dir.path() / relative).string();
}

}  // namespace quillmoth::testing
