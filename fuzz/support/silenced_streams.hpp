#pragma once

#include <iostream>
#include <streambuf>

namespace quillmoth::fuzzing {

// While alive, std::cout and std::cerr swallow what the code under test
// prints (usage texts, "wrote ..." lines, warnings), so a long run's log
// holds only libFuzzer's own lines.
class SilencedStreams {
 public:
  SilencedStreams() : out_(std::cout.rdbuf(&sink_)), err_(std::cerr.rdbuf(&sink_)) {}
  ~SilencedStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  SilencedStreams(const SilencedStreams&) = delete;
  SilencedStreams& operator=(const SilencedStreams&) = delete;

 private:
  struct NullBuffer : std::streambuf {
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  NullBuffer sink_;
  std::streambuf* out_;
  std::streambuf* err_;
};

}  // namespace quillmoth::fuzzing
