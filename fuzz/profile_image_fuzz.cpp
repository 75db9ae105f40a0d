// Profiler databases: the input is a database image, written as one file
// and run as the program runs a profile for its loop tree: the probes pick
// the loader (Nsight Systems, Hygon or monolithic Ascend), the loader reads
// it, anchors are built under the default rules, and the loop-tree report is
// recovered and written into the scratch directory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/command_line.hpp"
#include "cli/run_one_input.hpp"
#include "model/diagnostics.hpp"
#include "support/fuzz_input_file.hpp"
#include "support/silenced_streams.hpp"

using namespace quillmoth;

namespace {

// Warnings and timing lines are dropped; the run's outcome is what counts.
class DiscardingDiagnostics final : public DiagnosticsSink {
  void write_line(std::string_view) override {}
};

// SQLite may leave a rollback journal or WAL companions beside the image.
void remove_companions(const std::string& path) {
  std::error_code ignored;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_fuzz_input_file("profile.db", data, size);
  remove_companions(path);
  const std::string report = fuzzing::fuzz_scratch_directory() + "/tree.md";
  const std::array<const char*, 8> argv{"quillmoth", path.c_str(), "--no-aug-db", "--threads", "1",
                                        "--loop-tree-out", report.c_str(), nullptr};
  static DiscardingDiagnostics diagnostics;

  const fuzzing::SilencedStreams silenced;
  fuzzing::run_reader([&] {
    std::optional<RunOptions> options = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
    options->diagnostics = &diagnostics;
    options->inputs = {path};
    run_one_input(*options, path, 0);
  });
  remove_companions(path);
  return 0;
}
