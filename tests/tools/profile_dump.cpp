// profile_dump [--source-kind KIND] [--threads N] [--structural-order device|host-launch]
//              [--table NAME | --classify | --symbols | --reconcile | --event-rows | --anchor-rows |
//               --aux-slots | --cost-breakdown | --symbol-normalization | --reconciliation-rows |
//               --evidence-roles] PATH
// profile_dump --replay-analysis [--source-kind KIND] [--threads N] PATH   (see dump_replay.hpp)
// profile_dump --sidecar OUT.db [--stages LIST] [--timings] [--structural-order device|host-launch]
//              [--source-kind KIND] [--threads N] PATH...   (see dump_sidecar.hpp)
//
// Loads a profiler database through the program's own loaders, builds its
// flat anchors and tokens under the default rule set with the program's own
// switches, and prints the profile's tables as tab-separated text, so
// loaders and anchors can be checked before any later analysis runs. --classify prints each task's signal
// classification under the default ruleset (or QUILLMOTH_CLASSIFICATION_RULES);
// --symbols each task's and communication operation's structural symbol, and
// --reconcile the event-reconciliation decisions, under the default manifests
// (or QUILLMOTH_SYMBOL_RULES, QUILLMOTH_EVENT_RECONCILIATION_RULES).
// --event-rows, --anchor-rows, --aux-slots, --cost-breakdown and
// --symbol-normalization print the sidecar rows the output databases will
// hold (database index 0), the auxiliary windows and the breakdown from the
// events attributed under the same rule set; --reconciliation-rows the rows
// of the four event-reconciliation tables, through their column lists;
// --evidence-roles the rows of the evidence-role tables, decided with the
// auxiliary windows of the same events under the per-input run's switches.
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "anchors/anchor_cost_breakdown.hpp"
#include "anchors/anchor_windows.hpp"
#include "anchors/flat_anchors.hpp"
#include "anchors/sidecar_anchor_rows.hpp"
#include "anchors/symbol_normalization_rows.hpp"
#include "anchors/timeline_event_rows.hpp"
#include "cli/input_loading.hpp"
#include "pipeline/evidence_role_configuration.hpp"
#include "rules/event_reconciliation.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "tools/dump_classify.hpp"
#include "tools/dump_evidence_roles.hpp"
#include "tools/dump_reconcile.hpp"
#include "tools/dump_replay.hpp"
#include "tools/dump_rows.hpp"
#include "tools/dump_rule_set.hpp"
#include "tools/dump_sidecar.hpp"
#include "tools/dump_symbols.hpp"
#include "tools/profile_printer.hpp"

namespace {

int usage() {
  std::cerr << "usage: profile_dump [--source-kind KIND] [--threads N] [--structural-order device|host-launch] "
               "[--table NAME | --classify | --symbols | --reconcile | --event-rows | --anchor-rows | --aux-slots | "
               "--cost-breakdown | --symbol-normalization | --reconciliation-rows | --evidence-roles] PATH\n";
  return 2;
}

bool is_rows_option(const std::string& arg) {
  return arg == "--event-rows" || arg == "--anchor-rows" || arg == "--aux-slots" || arg == "--cost-breakdown" ||
         arg == "--symbol-normalization" || arg == "--reconciliation-rows" || arg == "--evidence-roles";
}

// The sidecar rows that `rows`, one of the options above, names.
void print_rows(std::ostream& out, const std::string& rows, const quillmoth::NativeIr& profile,
                const quillmoth::RulePolicySet& rule_set, const quillmoth::FlatAnchorBuildSummary& summary) {
  namespace tools = quillmoth::tools;
  const auto windows = [&] {
    return quillmoth::build_attributed_anchor_windows(profile, rule_set, 0, &summary.task_classifications);
  };
  if (rows == "--event-rows") {
    tools::print_event_rows(out, quillmoth::build_timeline_event_rows(profile, 0));
  } else if (rows == "--anchor-rows") {
    tools::print_anchor_rows(out, quillmoth::build_sidecar_anchor_rows(profile, 0));
  } else if (rows == "--aux-slots") {
    tools::print_anchor_windows(out, windows());
  } else if (rows == "--cost-breakdown") {
    tools::print_cost_breakdown(out, quillmoth::build_anchor_cost_breakdown(profile, windows()));
  } else if (rows == "--reconciliation-rows") {
    tools::print_reconciliation_rows(out, profile);
  } else if (rows == "--evidence-roles") {
    tools::print_evidence_roles(out, profile, quillmoth::build_evidence_role_config(rule_set), windows());
  } else {
    tools::print_symbol_normalization(out, quillmoth::build_anchor_symbol_normalizations(profile, 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (quillmoth::tools::is_replay_analysis_mode(argc, argv)) return quillmoth::tools::run_replay_analysis_mode(argc, argv);
  if (quillmoth::tools::is_sidecar_mode(argc, argv)) return quillmoth::tools::run_sidecar_mode(argc, argv);
  std::string kind = "auto";
  std::string table;
  std::string path;
  std::uint64_t threads = 1;
  bool classify = false;
  bool symbols = false;
  bool reconcile = false;
  std::string rows;
  std::string structural_order = "device";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--source-kind" && has_value) {
      kind = argv[++i];
    } else if (arg == "--threads" && has_value) {
      threads = std::stoull(argv[++i]);
    } else if (arg == "--structural-order" && has_value) {
      structural_order = argv[++i];
      if (structural_order != "device" && structural_order != "host-launch") return usage();
    } else if (arg == "--table" && has_value) {
      table = argv[++i];
    } else if (arg == "--classify") {
      classify = true;
    } else if (arg == "--symbols") {
      symbols = true;
    } else if (arg == "--reconcile") {
      reconcile = true;
    } else if (is_rows_option(arg)) {
      rows = arg;
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  try {
    const std::string resolved = quillmoth::resolve_source_kind(kind, path);
    quillmoth::NativeIr profile = quillmoth::load_profile_of_kind(resolved, path, threads, false);
    quillmoth::RulePolicySet rules = quillmoth::tools::default_rule_set(argv[0], structural_order == "host-launch");
    const quillmoth::RulePolicySet rule_set = rules;
    const quillmoth::FlatAnchorBuildSummary summary = quillmoth::build_flat_anchors(profile, rules);
    if (!rows.empty()) {
      print_rows(std::cout, rows, profile, rule_set, summary);
    } else if (symbols) {
      quillmoth::tools::print_structural_symbols(std::cout, profile,
                                                 quillmoth::load_default_structural_symbol_manifest(argv[0]));
    } else if (reconcile) {
      quillmoth::tools::print_reconciliation(
          std::cout,
          quillmoth::reconcile_events(profile, quillmoth::load_default_event_reconciliation_manifest(argv[0])));
    } else if (classify) {
      quillmoth::tools::print_task_classifications(std::cout, profile,
                                                   quillmoth::load_default_signal_ruleset(argv[0]));
    } else if (table.empty()) {
      quillmoth::tools::print_profile(std::cout, profile);
    } else if (!quillmoth::tools::print_profile_table(std::cout, profile, table)) {
      std::cerr << "error: unknown table: " << table << "\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
