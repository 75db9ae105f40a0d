#include "cli/run_one_input.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/input_analysis_options.hpp"
#include "cli/compatibility_db_output.hpp"
#include "cli/input_discovery.hpp"
#include "anchors/flat_anchors.hpp"
#include "augmented/augmented_publication.hpp"
#include "context/scheduler_context.hpp"
#include "cli/input_loading.hpp"
#include "cli/output_paths.hpp"
#include "cli/perfetto_timeline_output.hpp"
#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/grammar_debug_json.hpp"
#include "loop_tree/loop_tree_markdown.hpp"
#include "loop_tree/loop_tree_report_header.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "model/native_ir.hpp"
#include "model/output_file_beside.hpp"
#include "model/timing.hpp"

namespace quillmoth {

void check_scheduler_step_partition(const RunOptions& options) {
  if (options.match_rules.partition_by.empty()) return;
  if (options.context_paths.empty() || !options.aug_db_enabled || !options.compat_db_output_path.empty() ||
      options.loop_tree_requested || !options.grammar_debug_output_path.empty()) {
    throw std::invalid_argument(
        "scheduler_step partition requires --context and AugDB output only (Perfetto supported)");
  }
}

RulePolicySet assemble_input_rule_set(const RunOptions& options) {
  RulePolicySet rules;
  rules.fold_communication_tasks = true;
  rules.exclude_replay_covered_tasks = false;
  rules.exclude_replay_covered_events = true;
  rules.classify_tasks = true;
  rules.pair_host_launches = options.structural_order == "host-launch";
  assemble_rule_policy_set(options, options.program_path, rules);
  return rules;
}

namespace {

// The grammar debug document compresses the whole profile (all devices in
// token order) under fixed settings of its own, whatever the loop-tree
// options say.
void write_grammar_debug_output(const RunOptions& options, const NativeIr& profile) {
  GrammarStateOptions settings;
  settings.mode = GrammarProfile::analysis_quality_v1;
  settings.target_nodes_per_chunk = 4096;
  settings.worker_count = options.threads;
  settings.full_discovery_cap = 50000;
  settings.match_rules = options.match_rules;
  GrammarState state = build_grammar_state(profile, settings);
  constexpr std::uint64_t kMaxRounds = 10000;
  const GrammarEngineResult result = run_grammar_engine(state, {state.config->full_discovery_cap, kMaxRounds});
  write_text_output(options.grammar_debug_output_path,
                    render_grammar_debug_json(profile.symbols, state, result, {true, kMaxRounds}));
}

// The structure of the input's devices (all, or only the one the loop-tree
// report asks for when nothing else needs the others), recovered on first
// use and then shared by every output that reports it.
class InputStructures {
 public:
  InputStructures(const NativeIr& profile, const AnalysisOptions& analysis, std::optional<std::uint32_t> only_device)
      : profile_(profile), analysis_(analysis), only_device_(only_device) {}

  const std::vector<DeviceStructureResult>& get() {
    if (!structures_) structures_ = recover_device_structures(profile_, analysis_, only_device_);
    return *structures_;
  }
  // Drops the structures once no later output reads them; a later get()
  // would recover them again.
  void release() { structures_.reset(); }

 private:
  const NativeIr& profile_;
  const AnalysisOptions& analysis_;
  std::optional<std::uint32_t> only_device_;
  std::optional<std::vector<DeviceStructureResult>> structures_;
};

// The device of the loop-tree report, chosen among the devices of the
// profile's structural tokens.
struct LoopTreeDevice {
  std::uint32_t device_id = 0;
  std::size_t device_count = 0;
};

// The Markdown loop-tree report of one device of the input.
void write_loop_tree_output(const RunOptions& options, const NativeIr& profile, const AnalysisOptions& analysis,
                            std::uint64_t index, const LoopTreeDevice& selected, InputStructures& structures) {
  const LoopTreeRows rows = run_timed(options.timings, *options.diagnostics, TimingKey::loop_tree_rows_ms, [&] {
    return build_loop_tree_rows(profile, analysis, structures.get(), false, selected.device_count);
  });
  const std::uint32_t device = selected.device_id;
  const std::string db_label =
      options.loop_tree_db_label.empty()
          ? default_loop_tree_db_label(analysis.source_path, index, std::max<std::size_t>(options.inputs.size(), 1))
          : options.loop_tree_db_label;
  const LoopTreeReportHeader header =
      build_loop_tree_report_header(profile, analysis, db_label, options.loop_tree_view, device);
  const auto stats = std::find_if(rows.device_stats.begin(), rows.device_stats.end(),
                                  [&](const GrammarRecoveryStats& s) { return static_cast<std::uint32_t>(s.device_id) == device; });

  const Stopwatch watch;
  std::ostringstream text;
  write_loop_tree_markdown(text, rows, header, stats == rows.device_stats.end() ? nullptr : &*stats);
  write_text_output(options.loop_tree_output_path, text.str());
  if (options.loop_tree_output_path != "-") {
    std::cerr << "wrote loop tree: " << options.loop_tree_output_path << "\n"
              << "  source_db: " << analysis.source_path << "\n"
              << "  input_format: " << analysis.input_format << "\n"
              << "  human_view: " << options.loop_tree_view << "\n"
              << "  device_id: " << device << "\n";
  }
  if (options.timings) options.diagnostics->timing(TimingKey::loop_tree_markdown_ms, watch.elapsed_ms());
}

// The augmented database of the input, with the lines that say where it is
// and how to start querying it.
void write_augmented_database_output(const RunOptions& options, const std::string& input, std::uint64_t index,
                                     const std::string& resolved_kind, const NativeIr& profile,
                                     const AnalysisOptions& analysis, InputStructures& structures,
                                     bool structures_read_later) {
  const bool default_output = options.aug_db_output_path.empty();
  const std::string output = default_output ? default_analysis_db_path(options, index) : options.aug_db_output_path;
  // The default folder beside the input may be one the user cannot make
  // (a read-only folder, a file named "quillmoth"): say where else to write.
  if (default_output) create_output_parent_directories(output, "; write the database elsewhere with --output PATH");
  const std::vector<std::string> sources = snapshot_source_databases(input, resolved_kind == "ascend_sqlite_split");
  SidecarPipeline pipeline;
  pipeline.input_structures = [&]() -> const std::vector<DeviceStructureResult>& { return structures.get(); };
  pipeline.scheduler_context = {import_scheduler_context, load_step_partition_maps};
  pipeline.release_input_structures = [&] {
    if (!structures_read_later) structures.release();
  };
  publish_augmented_database(output, sources, profile, analysis, pipeline);
  std::cerr << "wrote queryable database timeline: " << output << "\n"
            << "  source: " << input << "\n"
            << "  input_format: " << analysis.input_format << "\n"
            << "  start: SELECT * FROM quillmoth_projection_recipe ORDER BY display_order;\n"
            << "  relations: SELECT * FROM quillmoth_analysis_surface;\n";
}

}  // namespace

void run_one_input(const RunOptions& options, const std::string& input, std::uint64_t index) {
  // The input is opened once, for the probes and the loader, and closed
  // once it is loaded.
  std::optional<ProfileInputProbe> probe(std::in_place, input);
  const std::string resolved_kind = resolve_source_kind(options.source_kind, input, *probe);
  const std::string input_format = input_format_label(input, resolved_kind);

  if (!options.compat_db_output_path.empty()) check_compatibility_db_output_path(options, input, index);
  check_text_output_paths(options, input);
  if ((!options.compat_db_output_path.empty() || options.aug_db_enabled) && options.loop_tree_full_discovery_cap == 0) {
    throw std::invalid_argument("--loop-tree-full-discovery-cap must be nonzero");
  }

  check_perfetto_output_of_input(options, input, index);

  DiagnosticsSink& diagnostics = *options.diagnostics;
  NativeIr profile = run_timed(options.timings, diagnostics, TimingKey::load_ms, [&] {
    return load_profile_of_kind(resolved_kind, input, options.threads, options.timings, diagnostics, &*probe);
  });
  probe.reset();
  if (options.timings) diagnostics.timing_text(TimingKey::source_kind, resolved_kind);

  // A rule file of the separate options is read again for every input, so
  // its faults surface only now, after the profile has loaded.
  const RulePolicySet rules = assemble_input_rule_set(options);
  run_timed(options.timings, diagnostics, TimingKey::build_anchor_tokens_ms, [&] {
    RulePolicySet anchor_rules = rules;
    build_flat_anchors(profile, anchor_rules);
  });
  const AnalysisOptions analysis = build_analysis_options(options, input, resolved_kind, input_format, rules);
  check_scheduler_step_partition(options);

  // A device selection the report cannot meet fails before any structure is
  // recovered or any output written. Without database outputs, which need
  // every device, only the selected device's structure is recovered.
  std::optional<LoopTreeDevice> loop_tree_device;
  if (options.loop_tree_requested) {
    const std::vector<std::uint32_t> devices = structural_token_devices(profile);
    loop_tree_device = LoopTreeDevice{
        select_loop_tree_device(devices, options.loop_tree_device_id_set, options.loop_tree_device_id),
        devices.size()};
  }
  const bool every_device_needed = !options.compat_db_output_path.empty() || options.aug_db_enabled;
  InputStructures structures(profile, analysis,
                             loop_tree_device && !every_device_needed
                                 ? std::optional<std::uint32_t>(loop_tree_device->device_id)
                                 : std::nullopt);

  // The output stages follow in their fixed order.
  if (!options.compat_db_output_path.empty()) {
    const bool read_later = options.aug_db_enabled || loop_tree_device.has_value();
    SidecarPipeline pipeline;
    pipeline.input_structures = [&]() -> const std::vector<DeviceStructureResult>& { return structures.get(); };
    pipeline.release_input_structures = [&] {
      if (!read_later) structures.release();
    };
    run_timed(options.timings, diagnostics, TimingKey::compat_db_ms, [&] {
      write_compatibility_database(options.compat_db_output_path, profile, analysis, pipeline);
    });
  }
  if (options.aug_db_enabled) {
    run_timed(options.timings, diagnostics, TimingKey::augmented_db_ms, [&] {
      write_augmented_database_output(options, input, index, resolved_kind, profile, analysis, structures,
                                      loop_tree_device.has_value());
    });
  }
  if (options.aug_db_enabled && !options.perfetto_output_path.empty()) {
    const std::string database =
        options.aug_db_output_path.empty() ? default_analysis_db_path(options, index) : options.aug_db_output_path;
    run_timed(options.timings, diagnostics, TimingKey::perfetto_export_ms, [&] {
      write_perfetto_timeline_output(options, database, options.perfetto_output_path);
    });
  }
  if (loop_tree_device) write_loop_tree_output(options, profile, analysis, index, *loop_tree_device, structures);
  if (!options.grammar_debug_output_path.empty()) write_grammar_debug_output(options, profile);
}

}  // namespace quillmoth
