// --rules-config files: the analysis-rules YAML document with its policy
// sections, macro-matching rules and model structure.
#include <cstddef>
#include <cstdint>

#include "rules_config/analysis_rules_config.hpp"
#include "support/fuzz_input_file.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_fuzz_input_file("rules.yaml", data, size);
  fuzzing::run_reader([&] { (void)load_analysis_rules(path, ""); });
  return 0;
}
