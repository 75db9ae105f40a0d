#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.hpp"

extern char** environ;

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The program as a child, its output thrown away; killed with SIGKILL
// when it has not finished after `kill_after` (never when zero). Answers
// whether the kill ended it.
struct ChildEnd {
  bool killed = false;
  int status = -1;
};

ChildEnd run_child(const std::vector<std::string>& words, std::chrono::microseconds kill_after) {
  std::vector<std::string> argv_words = words;
  argv_words.insert(argv_words.begin(), QUILLMOTH_PROGRAM);
  std::vector<char*> argv;
  for (std::string& word : argv_words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QUILLMOTH_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start the program");
  if (kill_after.count() > 0) {
    std::this_thread::sleep_for(kill_after);
    kill(pid, SIGKILL);
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  end.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return end;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : testing::files_under(folder)) files[name] = testing::read_file(folder / name);
  return files;
}

// Runs killed at random points of a run that writes every output leave
// each output as it was; the next whole run replaces them and removes
// nothing else: neither the temporaries the killed runs left (the program
// cannot tell them from a run still writing, so it leaves them to the
// user) nor a user's file named like one.
TEST(InterruptedRuns, AKilledRunLeavesEveryOutputAndTheNextRunRemovesNothingElse) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "reliability_repeating_steps");
  const fs::path out = dir.path() / "out";
  const auto words = [&](const fs::path& folder) {
    return std::vector<std::string>{input,
                                    "--no-aug-db",
                                    "--compat-db-out",
                                    (folder / "compat.db").string(),
                                    "--loop-tree-out",
                                    (folder / "tree.md").string(),
                                    "--grammar-debug-out",
                                    (folder / "grammar.json").string()};
  };

  // How long a whole run takes here, measured in a folder of its own.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_child(words(dir.path() / "measure"), {}).status, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  testing::create_db_from_sql((out / "compat.db").string(), "CREATE TABLE user_notes(note TEXT);");
  testing::write_file(out / "tree.md", "previous report\n");
  testing::write_file(out / "grammar.json", "{\"previous\": true}\n");
  testing::write_file(out / ".compat.db.a1b2c3", "a user's file named like a temporary\n");
  const std::map<std::string, std::string> before = contents_of(out);

  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  random.seed(seed);
  std::uniform_int_distribution<std::int64_t> moment(1, whole_run.count() * 9 / 10);
  int kills = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::chrono::microseconds kill_after(moment(random));
    const ChildEnd end = run_child(words(out), kill_after);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(kill_after.count()) + " us");
    if (!end.killed) continue;  // it finished first: nothing to check
    ++kills;
    for (const auto& [name, bytes] : before) EXPECT_EQ(testing::read_file(out / name), bytes) << name;
  }
  EXPECT_GT(kills, 0) << "no run was interrupted";

  const std::map<std::string, std::string> interrupted = contents_of(out);
  ASSERT_EQ(run_child(words(out), {}).status, 0);
  const std::map<std::string, std::string> after = contents_of(out);
  for (const auto& [name, bytes] : interrupted) {
    if (name == "compat.db" || name == "tree.md" || name == "grammar.json") {
      EXPECT_NE(after.at(name), bytes) << name << " was not replaced";
      continue;
    }
    ASSERT_TRUE(after.contains(name)) << name << " was removed";
    EXPECT_EQ(after.at(name), bytes) << name << " was changed";
  }
  EXPECT_EQ(after.size(), interrupted.size()) << "the whole run left a file of its own";
  EXPECT_EQ(testing::read_file(out / "tree.md"), testing::read_file(dir.path() / "measure/tree.md"));
}

}  // namespace
}  // namespace quillmoth
