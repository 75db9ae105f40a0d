/*
 * Starts a program by posix_spawn with its output and error going to one log file, then waits for
 * it with wait4 to get its resource use. Reports wall time, peak resident bytes and, on failure,
 * the first "error: " line of the log.
 */
#include "support/program_child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "model/timing.hpp"

extern char** environ;

namespace quillmoth::bench {

ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened as descriptor 1 first and then duplicated onto 2, so both streams land in
  // the same truncated file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ProgramRun run;
  pid_t child = 0;
  sync();
  // The clock starts after the sync, so earlier writes are not timed; the time includes spawning
  // and reaping the child.
  const quillmoth::Stopwatch watch;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) throw std::runtime_error("cannot wait for the program");
  run.ms = watch.elapsed_ms();
  // On Linux ru_maxrss is in kilobytes.
  run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    std::ifstream text(log);
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("error: ", 0) == 0) {
        run.first_error_line = line;
        break;
      }
    }
  }
  return run;
}

}  // namespace quillmoth::bench
