// The command line: the input's NUL-separated words follow the program word
// and go to the option parser alone (no run). A --match-rules value is
// replaced by a small valid rules file in the scratch directory, so the
// parser never reads a file the input names; that file's reader has a
// target of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "support/fuzz_input_file.hpp"
#include "support/silenced_streams.hpp"

using namespace quillmoth;

namespace {

const std::string& match_rules_path() {
  static const std::string path = [] {
    static constexpr std::string_view kRules =
        "schema: quillmoth-match-rules-v1\n"
        "ordered_markers:\n"
        "  - {id: step, before: forward, after: backward}\n";
    return fuzzing::write_fuzz_input_file("match.yaml", reinterpret_cast<const std::uint8_t*>(kRules.data()),
                                          kRules.size());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::fuzz_input_text(data, size);
  std::vector<std::string> words{"quillmoth"};
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (text.empty()) words.pop_back();
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "--match-rules") words[i + 1] = match_rules_path();
  }
  std::vector<const char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  const fuzzing::SilencedStreams silenced;
  fuzzing::run_reader([&] { (void)parse_command_line(static_cast<int>(words.size()), argv.data()); });
  return 0;
}
