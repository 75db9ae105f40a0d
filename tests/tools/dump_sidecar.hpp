#pragma once

namespace quillmoth::tools {

// profile_dump --sidecar OUT.db [--stages LIST] [--timings]
//              [--structural-order device|host-launch] [--source-kind KIND] [--threads N] PATH...
//
// Loads each PATH (database index = its position), builds its anchors and
// tokens under the default rule set, and writes the sidecar stages named in
// LIST (comma-separated; all of them without --stages) into OUT.db with the
// program's own builders and writers, one table family per transaction, in
// the materialisation order whatever the order of LIST. The stages of one
// database write the first PATH. --timings prints the stages' timing lines
// on standard error once every stage has run. A failure prints "error: " and
// the message and ends with status 1; an unknown stage fails before anything
// is loaded.

// Whether the command line asks for this mode (it names --sidecar).
bool is_sidecar_mode(int argc, char** argv);

// Runs the mode and returns the exit status.
int run_sidecar_mode(int argc, char** argv);

}  // namespace quillmoth::tools
