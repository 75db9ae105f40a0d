/*
 * Runs the program: parses the command line, checks option combinations, loads the rules config,
 * discovers inputs, checks them and the outputs, then either exports one Perfetto timeline or
 * hands each input to the caller's runner. The checks run in a fixed order, so when several
 * options are wrong the first failing check decides the message. run_program wraps the whole run
 * so that any std::exception becomes an escaped error line, the usage text and exit code 1.
 */
#include "cli/program_entry.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/input_discovery.hpp"
#include "cli/output_paths.hpp"
#include "cli/perfetto_timeline_output.hpp"
#include "model/printable_text.hpp"
#include "perfetto/timeline_database.hpp"

namespace quillmoth {

namespace {

bool is_supported_source_kind(const std::string& kind) {
  // Only "auto" or one of the four named kinds passes; any other spelling fails the option check.
  return kind == "auto" || kind == "ascend_sqlite_hot_path" || kind == "ascend_sqlite_split" ||
         kind == "hygon_sqlite" || kind == "cuda_nsys_sqlite";
}

bool is_supported_loop_tree_view(const std::string& view) {
  return view == "compact" || view == "expanded" || view == "both";
}

// Checks that need nothing but the parsed words, in their fixed order.
void check_option_combinations(const RunOptions& options) {
  // Context files are refused together with export-perfetto, --no-aug-db or --sidecar-only; each
  // of these fails the check on its own.
  if (!options.context_paths.empty() && (options.export_perfetto || !options.aug_db_enabled || options.sidecar_only)) {
    throw std::invalid_argument("--context requires augmented database analysis");
  }
  if (options.input_path.empty()) {
    throw std::invalid_argument(
        "input path is required: pass an Ascend profiler SQLite DB, Hygon hipprof DB, CUDA/Nsight SQLite export, or "
        "profile directory");
  }
  if (!is_supported_source_kind(options.source_kind)) {
    throw std::invalid_argument("unsupported --source-kind: " + options.source_kind);
  }
  if (!is_supported_loop_tree_view(options.loop_tree_view)) {
    throw std::invalid_argument("unsupported --loop-tree-view: " + options.loop_tree_view);
  }
  if (options.export_perfetto && !options.rules_config_path.empty()) {
    throw std::invalid_argument("--rules-config is not applicable to export-perfetto");
  }
}

std::vector<std::string> find_inputs(const RunOptions& options) {
  // export-perfetto reads an existing timeline database instead of discovering profiles, so the
  // input path itself is the single input.
  if (options.export_perfetto) {
    if (!is_queryable_database_timeline(options.input_path)) {
      throw std::invalid_argument("export-perfetto input is not a QuillMoth queryable database timeline: " +
                                  options.input_path);
    }
    return {options.input_path};
  }
  return discover_profile_inputs(options.input_path, options.source_kind);
}

void check_inputs(const RunOptions& options) {
  if (options.inputs.empty()) {
    throw std::invalid_argument("no supported Ascend, Hygon, or CUDA/Nsight profile DB found under input path: " +
                                options.input_path);
  }
  // An explicit output path, or a loop-tree request, names one destination, so it is refused when
  // a directory yields two or more inputs.
  const bool explicit_output = !options.grammar_debug_output_path.empty() || !options.compat_db_output_path.empty() ||
                               !options.aug_db_output_path.empty() || !options.perfetto_output_path.empty() ||
                               options.loop_tree_requested;
  if (options.inputs.size() > 1 && explicit_output) {
    throw std::invalid_argument(
        "explicit output paths are only supported for a single input DB; pass one profiler SQLite DB or omit output "
        "flags for directory input");
  }
}

// Checks of the requested outputs, in their fixed order.
void check_outputs(const RunOptions& options) {
  if (!options.aug_db_enabled && !options.aug_db_output_path.empty()) {
    throw std::invalid_argument("--no-aug-db cannot be combined with --output/--aug-db-out");
  }
  if (!options.aug_db_enabled && !options.export_perfetto && !options.perfetto_output_path.empty()) {
    throw std::invalid_argument("--perfetto-out requires the queryable database timeline output");
  }
  const PerfettoExportOptions& perfetto = options.perfetto_export;
  // A Perfetto file comes either from export-perfetto or from --perfetto-out beside an augmented
  // database; the distributed options are judged against that.
  const bool perfetto_output =
      options.export_perfetto || (options.aug_db_enabled && !options.perfetto_output_path.empty());
  if (perfetto_output) {
    if (!perfetto.distributed_clock_model_path.empty() && perfetto.distributed_ranks.empty()) {
      throw std::invalid_argument("--distributed-clock-model requires --distributed-rank inputs");
    }
  } else if (!perfetto.distributed_ranks.empty() || !perfetto.distributed_clock_model_path.empty()) {
    throw std::invalid_argument("distributed Perfetto options require a Perfetto output");
  }
  if (options.perfetto_output_path == "-") throw std::invalid_argument("Perfetto output cannot use '-'");
  if (options.aug_db_output_path == "-") throw std::invalid_argument("SQLite analysis output cannot use '-'");
  // With the augmented database off, a grammar debug file, a compatibility database or a loop tree
  // must remain, otherwise the run would write nothing.
  if (!options.aug_db_enabled && options.grammar_debug_output_path.empty() && options.compat_db_output_path.empty() &&
      !options.loop_tree_requested) {
    throw std::invalid_argument("--no-aug-db requires another explicit output");
  }
  // Standard output can carry only one of these two text outputs.
  if (options.grammar_debug_output_path == "-" && options.loop_tree_output_path == "-") {
    throw std::invalid_argument("multiple outputs cannot use '-' together");
  }
  if (options.sidecar_only && options.compat_db_output_path.empty() && !options.aug_db_enabled &&
      !options.loop_tree_requested) {
    throw std::invalid_argument("--sidecar-only requires database output, --compat-db-out, or --loop-tree-out");
  }
}

int run_checked(int argc, const char* const* argv, const InputRunner& run_input) {
  std::optional<RunOptions> parsed = parse_command_line(argc, argv);
  // A parse that yields no options ends the run with 0, before any check.
  if (!parsed) return 0;
  RunOptions& options = *parsed;
  check_option_combinations(options);
  // Loaded after the word-only checks, so a bad option word is reported before any rules file is
  // read.
  load_rules_config_option(options, options.program_path);
  options.inputs = find_inputs(options);
  check_inputs(options);
  // Filled in after input discovery and before output checks; for example 16 hardware threads give
  // 8 workers.
  if (options.threads == 0) options.threads = default_thread_count(std::thread::hardware_concurrency());
  check_outputs(options);
  if (options.export_perfetto) {
    const std::string& output = options.perfetto_output_path;
    // Without --perfetto-out the export path is derived from the input path.
    write_perfetto_timeline_output(options, options.input_path,
                                   output.empty() ? default_perfetto_export_path(options.input_path) : output);
    return 0;
  }
  // Inputs run in discovery order with their 0-based index; the first exception stops every later
  // input.
  for (std::uint64_t index = 0; index < options.inputs.size(); ++index) {
    run_input(options, options.inputs[index], index);
  }
  return 0;
}

}  // namespace

std::uint64_t default_thread_count(unsigned hardware_threads) {
  // Integer halving: 0 (unknown) or 1 give 1, 7 gives 3, 8 gives 4.
  return hardware_threads <= 1 ? 1 : hardware_threads / 2;
}

int run_program(int argc, const char* const* argv, const InputRunner& run_input) {
  try {
    return run_checked(argc, argv, run_input);
  } catch (const std::exception& error) {
    // Control bytes in the message are escaped before reaching the terminal, since messages can
    // carry paths and input text.
    std::cerr << "error: " << escape_control_bytes(error.what()) << "\n";
    print_usage(program_word(argc, argv));
    return 1;
  }
}

}  // namespace quillmoth
