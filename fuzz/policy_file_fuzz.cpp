// Policy files: the classification ruleset, the structural-symbol manifest
// and the event-reconciliation manifest, each as a TAB-separated manifest or
// as a YAML policy. The first byte picks the kind and the form; the rest is
// the file.
#include <cstddef>
#include <cstdint>

#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "support/fuzz_input_file.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const bool yaml = (selector & 1) != 0;
  const std::string path =
      fuzzing::write_fuzz_input_file(yaml ? "policy.yaml" : "policy.tsv", data + 1, size - 1);
  fuzzing::run_reader([&] {
    switch ((selector >> 1) % 3) {
      case 0:
        (void)load_signal_ruleset(path);
        break;
      case 1:
        (void)load_structural_symbol_manifest(path);
        break;
      default:
        (void)load_event_reconciliation_manifest(path);
        break;
    }
  });
  return 0;
}
