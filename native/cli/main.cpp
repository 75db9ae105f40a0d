#include "cli/program_entry.hpp"
#include "cli/run_one_input.hpp"

int main(int argc, char** argv) { return quillmoth::run_program(argc, argv, quillmoth::run_one_input); }
