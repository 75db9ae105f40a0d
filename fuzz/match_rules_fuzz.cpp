// --match-rules files: partition key, ordered markers and suffix markers.
#include <cstddef>
#include <cstdint>

#include "rules_config/match_rules.hpp"
#include "support/fuzz_input_file.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_fuzz_input_file("match.yaml", data, size);
  fuzzing::run_reader([&] { (void)load_match_rules(path); });
  return 0;
}
