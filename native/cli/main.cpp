/*
 * Installs output removal on stop signals, then hands run_program the per-input runner.
 */
#include "cli/program_entry.hpp"
#include "cli/run_one_input.hpp"
#include "model/output_file_beside.hpp"

int main(int argc, char** argv) {
  quillmoth::remove_outputs_on_stop_signals();
  return quillmoth::run_program(argc, argv, quillmoth::run_one_input);
}
