#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "perfetto/export_records.hpp"
#include "cli/standard_error_diagnostics.hpp"
#include "rules_config/rule_options.hpp"

namespace quillmoth {

// The options of one program run, its rule options among them. The
// command-line parser fills it; main then loads the --rules-config model and
// stores the discovered inputs and the thread count, and every per-input run
// reads it by reference.
struct RunOptions : RuleOptions {
  std::string program_path = "quillmoth";
  std::string input_path;
  std::string source_kind = "auto";
  bool export_perfetto = false;
  std::string perfetto_output_path;
  PerfettoExportOptions perfetto_export;
  std::vector<std::string> inputs;  // discovered inputs, in run order
  std::vector<std::string> context_paths;
  std::string grammar_debug_output_path;
  std::string compat_db_output_path;
  std::string aug_db_output_path;
  bool aug_db_enabled = true;
  std::string loop_tree_output_path;
  bool loop_tree_requested = false;
  std::string loop_tree_db_label;
  bool loop_tree_device_id_set = false;
  std::uint32_t loop_tree_device_id = 0;
  std::string loop_tree_view = "compact";
  bool loop_tree_grammar = true;
  bool loop_tree_aux = true;
  std::uint64_t loop_tree_full_discovery_cap = 5000000;
  bool sidecar_only = false;
  bool timings = false;
  DiagnosticsSink* diagnostics = &standard_error_diagnostics();  // every stage's warnings and timing lines
  std::uint64_t threads = 0;  // 0: main picks a count from the hardware
  std::string structural_order = "device";
};

}  // namespace quillmoth
