// --distributed-clock-model receipts: JSON Lines of flat objects, read
// against an export of ranks 0 to 3 with rank 0 as reference. Each line is
// also given to the flat-object reader alone, so its defects are found
// without the receipt's own checks in front of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "perfetto/clock_model_receipt.hpp"
#include "perfetto/flat_json_object.hpp"
#include "support/fuzz_input_file.hpp"

using namespace quillmoth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::fuzz_input_text(data, size);
  const std::string_view first_line = text.substr(0, text.find('\n'));
  fuzzing::run_reader([&] {
    const FlatJsonObject object = parse_flat_json_object(first_line, "receipt:1");
    for (const auto& field : object) {
      if (field.second.is_string) continue;
      const std::string_view name = field.first;
      fuzzing::run_reader([&] { (void)read_integer_field(object, name, "receipt:1"); });
      fuzzing::run_reader([&] { (void)read_decimal_field(object, name, "receipt:1"); });
    }
  });
  static constexpr std::array<std::int32_t, 4> kRanks{0, 1, 2, 3};
  const std::string path = fuzzing::write_fuzz_input_file("receipt.jsonl", data, size);
  fuzzing::run_reader([&] { (void)read_distributed_clock_model_receipt(path, kRanks, 0); });
  return 0;
}
