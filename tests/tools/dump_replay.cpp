/*
 * Implements profile_dump's --replay-analysis mode. The mode is chosen when the flag appears
 * anywhere in argv. Its run parses the remaining arguments, loads the single profile, validates
 * its exact replay units and prints the analysis to standard output. Usage errors return 2, load
 * or analysis exceptions print "error: ..." and return 1, and success returns 0.
 */
#include "tools/dump_replay.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "cli/input_loading.hpp"

namespace quillmoth::tools {

namespace {

int usage() {
  std::cerr << "usage: profile_dump --replay-analysis [--source-kind KIND] [--threads N] PATH\n";
  return 2;
}

template <class IdT>
std::string id_text(IdT id) {
  // A missing id prints "-", so the unit= and launch= fields are never empty; a valid id 7 prints
  // "7".
  return id.valid() ? std::to_string(id.value) : std::string("-");
}

}  // namespace

bool is_replay_analysis_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay-analysis") == 0) return true;
  }
  return false;
}

void print_replay_analysis(std::ostream& out, const ExactReplayAnalysis& analysis) {
  out << "replay_units=" << analysis.units.size() << " supported=" << analysis.supported_unit_count
      << " partial=" << analysis.partial_unit_count << " unsupported=" << analysis.unsupported_unit_count
      << " resolved_launches=" << analysis.resolved_launch_count
      << " unresolved_launches=" << analysis.unresolved_launch_count << " members=" << analysis.members.size()
      << " aggregates=" << analysis.aggregates.size() << " issues=" << analysis.issues.size() << "\n";
  if (!analysis.reason_codes.empty()) {
    out << "reason_codes=";
    for (std::size_t i = 0; i < analysis.reason_codes.size(); ++i) out << (i > 0 ? "," : "") << analysis.reason_codes[i];
    out << "\n";
  }
  for (const ReplayCostUnit& unit : analysis.units) {
    out << "unit " << unit.replay_unit_id.value << " " << replay_unit_support_status(unit);
    // The first code gets a leading space and later ones a comma, so codes x and y give "unit 3
    // unsupported x,y"; a unit with no codes ends after its status.
    for (std::size_t i = 0; i < unit.reason_codes.size(); ++i) out << (i > 0 ? "," : " ") << unit.reason_codes[i];
    out << "\n";
  }
  for (const ReplayCostIssue& issue : analysis.issues) {
    out << "issue " << issue.code << " unit=" << id_text(issue.replay_unit_id)
        << " launch=" << id_text(issue.launch_member_id) << " " << issue.detail << "\n";
  }
}

int run_replay_analysis_mode(int argc, char** argv) {
  std::string kind = "auto";
  std::string path;
  std::uint64_t threads = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    // The mode flag is skipped wherever it sits among the arguments.
    if (arg == "--replay-analysis") continue;
    if (arg == "--source-kind" && has_value) {
      kind = argv[++i];
    } else if (arg == "--threads" && has_value) {
      threads = std::stoull(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();
  try {
    const NativeIr profile = load_profile_of_kind(resolve_source_kind(kind, path), path, threads, false);
    print_replay_analysis(std::cout, validate_exact_replay_units(profile));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quillmoth::tools
