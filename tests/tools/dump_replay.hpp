#pragma once

#include <ostream>

#include "replay/exact_replay_analysis.hpp"

namespace quillmoth::tools {

// profile_dump --replay-analysis [--source-kind KIND] [--threads N] PATH
//
// Loads PATH and prints the verdicts of its exact replay units: a counters
// line ("replay_units=5 supported=3 ..."), the analysis's own reason codes
// when it has any ("reason_codes=no_replay_units"), one line per unit
// ("unit 3 unsupported empty_replay_unit", reason codes joined by ",") and
// one per issue ("issue CODE unit=ID launch=ID DETAIL", "-" for no id).

// Whether the command line asks for this mode (it names --replay-analysis).
bool is_replay_analysis_mode(int argc, char** argv);

// Runs the mode and returns the exit status.
int run_replay_analysis_mode(int argc, char** argv);

void print_replay_analysis(std::ostream& out, const ExactReplayAnalysis& analysis);

}  // namespace quillmoth::tools
