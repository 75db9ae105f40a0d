#include "tools/dump_sidecar.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "cli/input_loading.hpp"
#include "evidence_roles/evidence_role_stage.hpp"
#include "loop_tree/anchor_tree.hpp"
#include "loop_tree/device_structures.hpp"
#include "loop_tree/loop_tree_rows.hpp"
#include "loop_tree/report_tree.hpp"
#include "model/diagnostics.hpp"
#include "model/timing.hpp"
#include "pipeline/compatibility_sidecar.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/report_tree_tables.hpp"
#include "pipeline/semantic_tree_tables.hpp"
#include "pipeline/structural_views.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "relations/runtime_device_rows.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "rules_config/analysis_options.hpp"
#include "tools/dump_graph_stage.hpp"
#include "tools/dump_rule_set.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/collective_writers.hpp"
#include "writers/event_reconciliation_tables.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/runtime_device_metadata.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/structural_order_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth::tools {

namespace {

struct SidecarInput {
  std::string path;
  NativeIr profile;
  FlatAnchorBuildSummary summary;
  std::string source_kind;  // as resolved for the input
};

// How the collectives stage names the run and its databases.
struct CollectiveNaming {
  std::string run_name;  // empty: the first PATH's file name
  std::string db_label;  // one PATH: the database's name; empty: OUT's file name
  std::uint32_t world_size = 0;
};

// One run of the mode: the loaded inputs, the rows the stages share (each
// built once, when a stage first needs it) and the stage times.
class SidecarRun {
 public:
  SidecarRun(std::string out, RulePolicySet rule_set, bool host_launch_order, bool timings,
             CollectiveNaming collective_naming)
      : out_(std::move(out)), rule_set_(std::move(rule_set)), host_launch_order_(host_launch_order),
        timings_(timings), collective_naming_(std::move(collective_naming)) {}

  void add_input(SidecarInput input) { inputs_.push_back(std::move(input)); }

  const std::string& out() const { return out_; }
  bool host_launch_order() const { return host_launch_order_; }
  bool timings() const { return timings_; }
  const RulePolicySet& rule_set() const { return rule_set_; }
  const CollectiveNaming& collective_naming() const { return collective_naming_; }
  const std::vector<SidecarInput>& inputs() const { return inputs_; }
  // The input the stages of one database write, with database index 0.
  const SidecarInput& first() const { return inputs_.front(); }

  const RuntimeDeviceRows& runtime_device_rows() {
    if (!runtime_device_rows_) {
      const Stopwatch watch;
      runtime_device_rows_ = build_runtime_device_rows(first().profile, 0);
      add_time(TimingKey::runtime_device_rows_ms, watch.elapsed_ms());
    }
    return *runtime_device_rows_;
  }

  // The auxiliary windows of the events the rule set attributes.
  const AnchorWindows& anchor_windows() {
    if (!anchor_windows_) {
      anchor_windows_ =
          build_attributed_anchor_windows(first().profile, rule_set_, 0, &first().summary.task_classifications);
    }
    return *anchor_windows_;
  }

  // The first input's recovered device structures, in ascending device id,
  // recovered as the pipeline recovers them: under the evidence-role
  // configuration's rule set.
  const std::vector<DeviceStructureResult>& device_structures() {
    if (!device_structures_) {
      AnalysisOptions analysis;
      analysis.rules = rule_policy_set_of(build_evidence_role_config(rule_set_));
      device_structures_ = recover_device_structures(first().profile, analysis);
    }
    return *device_structures_;
  }

  // Adds to the time kept under `key`; stages that share a key add up.
  void add_time(TimingKey key, double milliseconds) {
    for (auto& [kept, total] : times_) {
      if (kept == key) {
        total += milliseconds;
        return;
      }
    }
    times_.emplace_back(key, milliseconds);
  }

  void write_times(DiagnosticsSink& sink) const {
    if (!timings_) return;
    for (const auto& [key, milliseconds] : times_) sink.timing(key, milliseconds);
  }

 private:
  std::string out_;
  RulePolicySet rule_set_;
  bool host_launch_order_ = false;
  bool timings_ = false;
  CollectiveNaming collective_naming_;
  std::vector<SidecarInput> inputs_;
  std::optional<RuntimeDeviceRows> runtime_device_rows_;
  std::optional<AnchorWindows> anchor_windows_;
  std::optional<std::vector<DeviceStructureResult>> device_structures_;
  std::vector<std::pair<TimingKey, double>> times_;
};

// The run's metadata as far as the runtime-device rows tell it.
void write_metadata_stage(SidecarRun& run) {
  const RuntimeDeviceRows& rows = run.runtime_device_rows();
  std::vector<MetadataEntry> entries = {{"runtime_call_count", std::to_string(run.first().profile.runtime_calls.size())}};
  for (MetadataEntry& entry : runtime_device_metadata_entries(rows)) entries.push_back(std::move(entry));
  const Stopwatch watch;
  write_metadata_table(run.out(), entries);
  run.add_time(TimingKey::runtime_device_write_ms, watch.elapsed_ms());
}

void write_runtime_device_stage(SidecarRun& run) {
  const RuntimeDeviceRows& rows = run.runtime_device_rows();
  const Stopwatch watch;
  write_runtime_device_tables(run.out(), rows);
  run.add_time(TimingKey::runtime_device_write_ms, watch.elapsed_ms());
}

void write_events_stage(SidecarRun& run) {
  Stopwatch watch;
  const TimelineEventRows rows = build_timeline_event_rows(run.first().profile, 0);
  run.add_time(TimingKey::sidecar_timeline_rows_ms, watch.elapsed_ms());
  watch = Stopwatch();
  write_event_table(run.out(), rows.events);
  write_event_source_table(run.out(), rows.sources);
  run.add_time(TimingKey::sidecar_timeline_write_ms, watch.elapsed_ms());
}

void write_graph_stage(SidecarRun& run) {
  write_graph_stage_tables(run.out(), run.first().profile, run.first().source_kind);
}

void write_replay_cost_stage(SidecarRun& run) {
  write_replay_cost_tables(run.out(), run.first().profile, validate_exact_replay_units(run.first().profile), 0);
}

// Replay-body recovery under the pipeline's grammar settings for default
// analysis options.
void write_replay_body_stage(SidecarRun& run) {
  const AnalysisOptions defaults;
  const ReplayBodyRecoveryConfig config{0, defaults.target_nodes_per_chunk, defaults.worker_count,
                                        defaults.full_discovery_cap, 10000};
  write_replay_body_pattern_tables(run.out(), run.first().profile, validate_exact_replay_units(run.first().profile),
                                   0, config);
}

// The anchor rows with the event-reconciliation tables, as one step.
void write_anchors_stage(SidecarRun& run) {
  const Stopwatch watch;
  write_anchor_table(run.out(), build_sidecar_anchor_rows(run.first().profile, 0));
  write_event_reconciliation_tables(run.out(), run.first().profile, 0);
  run.add_time(TimingKey::sidecar_anchor_rows_write_ms, watch.elapsed_ms());
}

void write_symbols_stage(SidecarRun& run) {
  const Stopwatch watch;
  write_symbol_normalization_tables(run.out(), build_anchor_symbol_normalizations(run.first().profile, 0));
  run.add_time(TimingKey::sidecar_anchor_rows_write_ms, watch.elapsed_ms());
}

void write_aux_stage(SidecarRun& run) {
  const Stopwatch watch;
  write_anchor_aux_tables(run.out(), run.anchor_windows());
  run.add_time(TimingKey::sidecar_aux_rows_write_ms, watch.elapsed_ms());
}

void write_cost_breakdown_stage(SidecarRun& run) {
  const Stopwatch watch;
  write_anchor_cost_breakdown_table(run.out(), build_anchor_cost_breakdown(run.first().profile, run.anchor_windows()));
  run.add_time(TimingKey::sidecar_aux_rows_write_ms, watch.elapsed_ms());
}

// The loop-tree tables of the pipeline's structural step: every device's
// report tree over the run's auxiliary windows, device after device.
void write_structure_stage(SidecarRun& run) {
  const std::vector<DeviceStructureResult>& devices = run.device_structures();
  const Stopwatch watch;
  const AuxLinkIndex aux_links = index_aux_links_by_anchor(run.anchor_windows());
  LoopVizNodeRows tree;
  NativeReportTree node_anchors;
  for (const DeviceStructureResult& device : devices) {
    NativeReportTree rows =
        build_native_report_tree(device.graph, device.tokens, aux_links, 0, "native_report_tree", devices.size() > 1);
    append_rows(tree.nodes, rows.nodes);
    append_rows(tree.edges, rows.edges);
    append_rows(tree.loops, rows.loops);
    append_rows(node_anchors.node_anchors, rows.node_anchors);
    append_rows(node_anchors.primary_nodes, rows.primary_nodes);
  }
  write_loop_viz_node_tables(run.out(), tree);
  write_viz_node_anchor_tables(run.out(), collect_viz_node_anchor_rows(node_anchors));
  run.add_time(TimingKey::sidecar_structural_rows_write_ms, watch.elapsed_ms());
}

// The evidence roles under the run's rule set, placed by its auxiliary links.
void write_evidence_roles_stage(SidecarRun& run) {
  const Stopwatch watch;
  materialize_evidence_roles(run.out(), run.first().profile, build_evidence_role_config(run.rule_set()), 0,
                             run.anchor_windows(), false, discarded_diagnostics());
  run.add_time(TimingKey::sidecar_evidence_role_ms, watch.elapsed_ms());
}

// The collectives of the inputs. One PATH is the pipeline's one database,
// named after OUT (or --db-label), and only its link table is written;
// several are one database each, named after its file and indexed by its
// position, and the global collective tables are written too.
void write_collectives_stage(SidecarRun& run) {
  const CollectiveNaming& naming = run.collective_naming();
  const std::vector<SidecarInput>& loaded = run.inputs();
  std::vector<LoopTreeRows> trees;
  trees.reserve(loaded.size());
  std::vector<CollectiveTagMemberInput> inputs;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const auto db_idx = static_cast<std::uint32_t>(i);
    AnalysisOptions analysis;
    analysis.db_index = db_idx;
    analysis.rules = run.rule_set();
    const LoopTreeRows& tree = trees.emplace_back(build_loop_tree_rows(loaded[i].profile, analysis));
    std::string db_name = file_name_or_default(loaded[i].path, "quillmoth_input");
    if (loaded.size() == 1) {
      db_name = naming.db_label.empty() ? file_name_or_default(run.out(), "native_sidecar.db") : naming.db_label;
    }
    inputs.push_back({std::move(db_name), db_idx, 0,
                      sourced_rows(build_timeline_event_rows(loaded[i].profile, db_idx).events),
                      sourced_rows(build_sidecar_anchor_rows(loaded[i].profile, db_idx)), tree.nodes,
                      held_rows(tree.node_anchors)});
  }
  const Stopwatch watch;
  const std::string run_name =
      naming.run_name.empty() ? file_name_or_default(loaded.front().path, "quillmoth_run") : naming.run_name;
  const GlobalCollectiveRows rows = build_global_collective_rows(inputs, {run_name, naming.world_size});
  write_collective_global_link_table(run.out(), rows.member_rows);
  if (inputs.size() > 1) write_global_collective_tables(run.out(), rows);
  run.add_time(TimingKey::sidecar_collective_rows_write_ms, watch.elapsed_ms());
}

// The tree id the pipeline gives a device's trees.
std::string device_tree_name(const DeviceStructureResult& device, bool device_qualified) {
  std::string name = "native-report-tree";
  if (device_qualified) name += "-d" + std::to_string(device.device_id);
  return name;
}

// The semantic tree, node and edge rows of every device's anchor tree.
void write_semantic_stage(SidecarRun& run) {
  const std::vector<DeviceStructureResult>& devices = run.device_structures();
  const Stopwatch watch;
  const AuxLinkIndex aux_links = index_aux_links_by_anchor(run.anchor_windows());
  const bool device_qualified = devices.size() > 1;
  AnchorTree trees;
  for (const DeviceStructureResult& device : devices) {
    AnchorTree tree = build_anchor_tree(device.graph, device.tokens, aux_links, 0,
                                        device_tree_name(device, device_qualified), "anchor_tree", device_qualified);
    append_rows(trees.trees, tree.trees);
    append_rows(trees.nodes, tree.nodes);
    append_rows(trees.edges, tree.edges);
  }
  write_semantic_tree_table(run.out(), trees.trees);
  write_semantic_node_tables(run.out(), collect_semantic_tree_rows(trees));
  run.add_time(TimingKey::sidecar_semantic_rows_views_ms, watch.elapsed_ms());
}

// The Position model of every device's tree.
void write_positions_stage(SidecarRun& run) {
  const std::vector<DeviceStructureResult>& devices = run.device_structures();
  const Stopwatch watch;
  const bool device_qualified = devices.size() > 1;
  PositionModel model;
  for (const DeviceStructureResult& device : devices) {
    model.append(build_position_model(device.graph, device.tokens, 0, device_tree_name(device, device_qualified),
                                      "anchor_tree", device_qualified));
  }
  write_position_sidecar_tables(run.out(), model);
  run.add_time(TimingKey::sidecar_semantic_rows_views_ms, watch.elapsed_ms());
}

void write_structural_order_stage(SidecarRun& run) {
  write_structural_order(run.out(), run.first().profile, run.host_launch_order());
}

// The structural views phase over whatever the selected stages wrote, run
// only when named; its step lines go out as the steps end, its total with the
// run's times.
void write_views_stage(SidecarRun& run) {
  const Stopwatch watch;
  StreamDiagnostics diagnostics(std::cerr);
  create_structural_views(run.out(), run.timings(), diagnostics);
  run.add_time(TimingKey::structural_views_ms, watch.elapsed_ms());
}

// One stage of the sidecar: its name in --stages and the function that builds
// its rows and writes its families. A stage not run by default runs only
// when --stages names it.
struct SidecarStage {
  std::string_view name;
  void (*write)(SidecarRun& run);
  bool by_default = true;
};

// The stages in the order the materialisation pipeline writes them, which is
// the order they run in; later stages join the table at their place.
const std::vector<SidecarStage>& sidecar_stages() {
  static const std::vector<SidecarStage> stages = {
      {"metadata", &write_metadata_stage},
      {"runtime-device", &write_runtime_device_stage},
      {"events", &write_events_stage},
      {"graph", &write_graph_stage},
      {"replay-cost", &write_replay_cost_stage},
      {"replay-body", &write_replay_body_stage},
      {"anchors", &write_anchors_stage},
      {"symbols", &write_symbols_stage},
      {"aux", &write_aux_stage},
      {"cost-breakdown", &write_cost_breakdown_stage},
      {"structure", &write_structure_stage},
      {"collectives", &write_collectives_stage},
      {"semantic", &write_semantic_stage},
      {"positions", &write_positions_stage},
      {"evidence-roles", &write_evidence_roles_stage},
      {"structural-order", &write_structural_order_stage},
      {"views", &write_views_stage, false},
  };
  return stages;
}

struct SidecarOptions {
  std::string out;
  std::vector<bool> selected;  // by position in sidecar_stages()
  bool timings = false;
  bool host_launch_order = false;
  std::string source_kind = "auto";
  std::uint64_t threads = 1;
  CollectiveNaming collective_naming;
  std::vector<std::string> inputs;
};

// Marks each stage of the comma-separated list; an unknown name throws
// std::invalid_argument "unknown sidecar stage: NAME".
void select_stages(std::string_view list, std::vector<bool>& selected) {
  const std::vector<SidecarStage>& stages = sidecar_stages();
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    bool found = false;
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (stages[i].name == name) {
        selected[i] = true;
        found = true;
      }
    }
    if (!found) throw std::invalid_argument("unknown sidecar stage: " + std::string(name));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

int usage() {
  std::cerr << "usage: profile_dump --sidecar OUT.db [--stages LIST] [--timings] "
               "[--structural-order device|host-launch] [--source-kind KIND] [--threads N] [--run-name NAME] "
               "[--db-label LABEL] [--world-size N] PATH...\n";
  return 2;
}

// The options, or none after a usage error.
std::optional<SidecarOptions> read_options(int argc, char** argv) {
  SidecarOptions options;
  std::optional<std::string> stage_list;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--sidecar" && has_value && options.out.empty()) {
      options.out = argv[++i];
    } else if (arg == "--stages" && has_value) {
      stage_list = argv[++i];
    } else if (arg == "--timings") {
      options.timings = true;
    } else if (arg == "--structural-order" && has_value) {
      const std::string order = argv[++i];
      if (order != "device" && order != "host-launch") return std::nullopt;
      options.host_launch_order = order == "host-launch";
    } else if (arg == "--source-kind" && has_value) {
      options.source_kind = argv[++i];
    } else if (arg == "--threads" && has_value) {
      options.threads = std::stoull(argv[++i]);
    } else if (arg == "--run-name" && has_value) {
      options.collective_naming.run_name = argv[++i];
    } else if (arg == "--db-label" && has_value) {
      options.collective_naming.db_label = argv[++i];
    } else if (arg == "--world-size" && has_value) {
      const unsigned long long size = std::stoull(argv[++i]);
      if (size > 0xFFFFFFFFull) return std::nullopt;
      options.collective_naming.world_size = static_cast<std::uint32_t>(size);
    } else if (!arg.empty() && arg[0] != '-') {
      options.inputs.push_back(arg);
    } else {
      return std::nullopt;
    }
  }
  if (options.out.empty() || options.inputs.empty()) return std::nullopt;
  options.selected.assign(sidecar_stages().size(), false);
  if (stage_list) {
    select_stages(*stage_list, options.selected);
  } else {
    for (std::size_t i = 0; i < sidecar_stages().size(); ++i) options.selected[i] = sidecar_stages()[i].by_default;
  }
  return options;
}

}  // namespace

bool is_sidecar_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sidecar") == 0) return true;
  }
  return false;
}

int run_sidecar_mode(int argc, char** argv) {
  try {
    const std::optional<SidecarOptions> options = read_options(argc, argv);
    if (!options) return usage();
    RulePolicySet rules = default_rule_set(argv[0], options->host_launch_order);
    SidecarRun run(options->out, rules, options->host_launch_order, options->timings, options->collective_naming);
    for (const std::string& path : options->inputs) {
      SidecarInput input;
      input.path = path;
      input.source_kind = resolve_source_kind(options->source_kind, path);
      input.profile = load_profile_of_kind(input.source_kind, path, options->threads, false);
      RulePolicySet anchor_rules = rules;
      input.summary = build_flat_anchors(input.profile, anchor_rules);
      run.add_input(std::move(input));
    }
    const std::vector<SidecarStage>& stages = sidecar_stages();
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (options->selected[i]) stages[i].write(run);
    }
    StreamDiagnostics diagnostics(std::cerr);
    run.write_times(diagnostics);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quillmoth::tools
