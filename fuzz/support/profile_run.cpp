/*
 * Runs one profile input the way the program's command line would. The argv is parsed, then the
 * diagnostics sink and input list are set, and run_one_input runs that single input with std::cout
 * and std::cerr silenced. remove_sqlite_companions deletes files SQLite may leave beside a
 * database, so one input's leftovers never reach the next.
 */
#include "support/profile_run.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "cli/command_line.hpp"
#include "cli/run_one_input.hpp"
#include "model/diagnostics.hpp"
#include "support/fuzz_input_file.hpp"
#include "support/silenced_streams.hpp"

namespace quillmoth::fuzzing {

namespace {

class DiscardingDiagnostics final : public DiagnosticsSink {
  void write_line(std::string_view) override {}
};

}  // namespace

void run_profile_to_loop_tree(const std::string& input) {
  const std::string report = fuzz_scratch_directory() + "/tree.md";
  // The trailing nullptr ends the array as a C argv does, and the count passed below is size minus
  // one so it is not counted as a word.
  const std::array<const char*, 8> argv{"quillmoth", input.c_str(), "--no-aug-db", "--threads", "1",
                                        "--loop-tree-out", report.c_str(), nullptr};
  // One sink shared by all calls; write_line drops every line.
  static DiscardingDiagnostics diagnostics;
  const SilencedStreams silenced;
  run_reader([&] {
    std::optional<RunOptions> options = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
    options->diagnostics = &diagnostics;
    options->inputs = {input};
    run_one_input(*options, input, 0);
  });
}

void remove_sqlite_companions(const std::string& database) {
  std::error_code ignored;
  // Each removal ignores errors, so a missing companion is not a failure.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(database + suffix, ignored);
}

}  // namespace quillmoth::fuzzing
