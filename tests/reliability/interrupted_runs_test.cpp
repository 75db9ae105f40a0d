#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

extern char** environ;

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// How the child starts with SIGINT and SIGTERM: at their default actions
// whatever this process ignores, or ignored, as under nohup or in the
// background of a shell without job control.
enum class StopSignalsAtStart { default_action, ignored };

// Starts the program as a child, its output thrown away.
pid_t spawn_child(const std::vector<std::string>& words,
                  StopSignalsAtStart stops = StopSignalsAtStart::default_action) {
  std::vector<std::string> argv_words = words;
  argv_words.insert(argv_words.begin(), QUILLMOTH_PROGRAM);
  std::vector<char*> argv;
  for (std::string& word : argv_words) argv.push_back(word.data());
  argv.push_back(nullptr);
  struct sigaction initial {};
  initial.sa_handler = stops == StopSignalsAtStart::ignored ? SIG_IGN : SIG_DFL;
  sigemptyset(&initial.sa_mask);
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start the program");
  if (pid == 0) {
    // Only calls that are safe after fork until the program replaces this one.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    sigaction(SIGINT, &initial, nullptr);
    sigaction(SIGTERM, &initial, nullptr);
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    execve(QUILLMOTH_PROGRAM, argv.data(), environ);
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// The program as a child, killed with SIGKILL when it has not finished
// after `kill_after` (never when zero). Answers whether the kill ended it.
struct ChildEnd {
  bool killed = false;
  int status = -1;
};

ChildEnd run_child(const std::vector<std::string>& words, std::chrono::microseconds kill_after) {
  const pid_t pid = spawn_child(words);
  if (kill_after.count() > 0) {
    std::this_thread::sleep_for(kill_after);
    kill(pid, SIGKILL);
  }
  const int raw = wait_for(pid);
  ChildEnd end;
  end.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return end;
}

// Whether the bytes are one whole gzip member, inflated to its end.
bool inflates_whole(const std::string& bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  unsigned char out[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = out;
    stream.avail_out = sizeof out;
    rc = inflate(&stream, Z_NO_FLUSH);
  }
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : testing::files_under(folder)) files[name] = testing::read_file(folder / name);
  return files;
}

// Whether an output is one a run finished: the report texts as the
// measured run wrote them, a gzip document that inflates to its end, a
// database that passes SQLite's integrity check and holds the program's
// metadata table.
bool is_whole_output(const fs::path& path, const fs::path& measured) {
  const std::string name = path.filename().string();
  if (name.ends_with(".gz")) return inflates_whole(testing::read_file(path));
  if (!name.ends_with(".db")) return testing::read_file(path) == testing::read_file(measured / name);
  try {
    return testing::query_rows(path.string(), "PRAGMA integrity_check") == std::vector<std::string>{"ok"} &&
           testing::query_rows(path.string(), "SELECT name FROM sqlite_master WHERE name = 'quillmoth_metadata'")
                   .size() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// The outputs of a run that writes every output, and its words for an
// input with those outputs in `folder`.
const std::vector<std::string> kEveryOutput = {"compat.db", "analysis.db", "timeline.json.gz", "tree.md",
                                               "grammar.json"};

std::vector<std::string> every_output_words(const std::string& input, const fs::path& folder) {
  return {input,
          "--compat-db-out",
          (folder / "compat.db").string(),
          "--output",
          (folder / "analysis.db").string(),
          "--perfetto-out",
          (folder / "timeline.json.gz").string(),
          "--loop-tree-out",
          (folder / "tree.md").string(),
          "--grammar-debug-out",
          (folder / "grammar.json").string()};
}

// A previous file in `folder` for each of kEveryOutput: a database for the
// compatibility output, which is built over it, and a text for the others.
void place_previous_outputs(const fs::path& folder) {
  fs::create_directories(folder);
  testing::create_db_from_sql((folder / "compat.db").string(), "CREATE TABLE user_notes(note TEXT);");
  for (const std::string& name : kEveryOutput) {
    if (name != "compat.db") testing::write_file(folder / name, "previous " + name + "\n");
  }
}

// Runs killed at random points of a run that writes every output leave each
// output as it was or, for the outputs the run had already published, whole;
// the next run replaces them all and removes nothing else: neither the
// temporaries the killed runs left (the program cannot tell them from those
// of a run still writing, so it leaves them to the user) nor a user's file
// named like one.
TEST(InterruptedRuns, AKilledRunLeavesEveryOutputAndTheNextRunRemovesNothingElse) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "reliability_repeating_steps");
  const fs::path out = dir.path() / "out";
  const fs::path measured = dir.path() / "measured";
  const std::vector<std::string>& outputs = kEveryOutput;
  const auto words = [&](const fs::path& folder) { return every_output_words(input, folder); };

  // How long a whole run takes here, measured in a folder of its own.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_child(words(measured), {}).status, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  place_previous_outputs(out);
  testing::write_file(out / ".compat.db.a1b2c3", "a user's file named like a temporary\n");
  const std::map<std::string, std::string> before = contents_of(out);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(1, whole_run.count() * 9 / 10);
  int kills = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::chrono::microseconds kill_after(moment(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(kill_after.count()) + " us");
    if (!run_child(words(out), kill_after).killed) continue;  // it finished first: nothing to check
    ++kills;
    for (const std::string& name : outputs) {
      const bool untouched = testing::read_file(out / name) == before.at(name);
      EXPECT_TRUE(untouched || is_whole_output(out / name, measured)) << name << " is neither the previous file nor whole";
    }
  }
  EXPECT_GT(kills, 0) << "no run was interrupted";

  const std::map<std::string, std::string> interrupted = contents_of(out);
  ASSERT_EQ(run_child(words(out), {}).status, 0);
  const std::map<std::string, std::string> after = contents_of(out);
  for (const std::string& name : outputs) {
    EXPECT_NE(after.at(name), before.at(name)) << name << " was not replaced";
    EXPECT_TRUE(is_whole_output(out / name, measured)) << name << " is not whole";
  }
  for (const auto& [name, bytes] : interrupted) {
    if (std::find(outputs.begin(), outputs.end(), name) != outputs.end()) continue;
    ASSERT_TRUE(after.contains(name)) << name << " was removed";
    EXPECT_TRUE(after.at(name) == bytes) << name << " was changed";
  }
  EXPECT_EQ(after.size(), interrupted.size()) << "the whole run left a file of its own";
}

// The name of a temporary the running program has made in the folder for
// the output `output` (".output.XXXXXX" or its journal) other than
// `ignored`, or "".
std::string temporary_in(const fs::path& folder, const std::string& output, const std::string& ignored) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("." + output + ".") && name != ignored) return name;
  }
  return "";
}

// A run stopped by SIGINT or SIGTERM while an output is being written
// removes that output's temporary and journal, leaves the previous output
// as it was and ends with status 128 + the signal's number.
TEST(InterruptedRuns, AStoppedRunRemovesItsTemporariesAndKeepsThePreviousOutputs) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "reliability_repeating_steps");
  const fs::path out = dir.path() / "out";
  const fs::path measured = dir.path() / "measured";
  fs::create_directories(measured);
  const std::vector<std::string> outputs = {"compat.db", "analysis.db"};
  const auto words = [&](const fs::path& folder) {
    return std::vector<std::string>{input, "--compat-db-out", (folder / "compat.db").string(), "--output",
                                    (folder / "analysis.db").string()};
  };
  ASSERT_EQ(run_child(words(measured), {}).status, 0);
  const std::string users_file = ".analysis.db.a1b2c3";

  struct Case {
    const char* what;
    int signal_number;
    std::string output;  // stopped while its temporary exists
  };
  const Case cases[] = {
      {"SIGINT while the compatibility database is written", SIGINT, "compat.db"},
      {"SIGTERM while the compatibility database is written", SIGTERM, "compat.db"},
      {"SIGINT while the augmented database is written", SIGINT, "analysis.db"},
      {"SIGTERM while the augmented database is written", SIGTERM, "analysis.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directories(out);
    testing::create_db_from_sql((out / "compat.db").string(), "CREATE TABLE user_notes(note TEXT);");
    testing::write_file(out / "analysis.db", "previous augmented database\n");
    testing::write_file(out / users_file, "a user's file named like a temporary\n");
    const std::map<std::string, std::string> before = contents_of(out);

    // A run that ends before a temporary is seen is tried again.
    std::string seen;
    int raw = 0;
    for (int attempt = 0; attempt < 20 && seen.empty(); ++attempt) {
      const pid_t pid = spawn_child(words(out));
      while (seen.empty() && waitpid(pid, &raw, WNOHANG) == 0) {
        seen = temporary_in(out, c.output, users_file);
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (seen.empty()) continue;
      kill(pid, c.signal_number);
      raw = wait_for(pid);
    }
    ASSERT_FALSE(seen.empty()) << "no run was caught writing";
    SCOPED_TRACE("stopped while " + seen + " existed");
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal_number);

    const std::map<std::string, std::string> after = contents_of(out);
    std::vector<std::string> names;
    for (const auto& entry : after) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{users_file, "analysis.db", "compat.db"})) << "a temporary was left";
    EXPECT_EQ(after.at(users_file), before.at(users_file));
    EXPECT_EQ(after.at(c.output), before.at(c.output)) << c.output << " is not the previous file";
    for (const std::string& name : outputs) {
      const bool untouched = after.at(name) == before.at(name);
      EXPECT_TRUE(untouched || is_whole_output(out / name, measured)) << name << " is neither the previous file nor whole";
    }
  }
}

// A run started with SIGINT and SIGTERM ignored keeps ignoring them: sent
// both whenever a temporary of one of its outputs appears, it goes on,
// ends with status 0 and publishes every output whole.
TEST(InterruptedRuns, ARunStartedWithStopSignalsIgnoredFinishesAndPublishesWhole) {
  const TempDir dir;
  const std::string input = testing::fixture_db(dir, "reliability_repeating_steps");
  const fs::path out = dir.path() / "out";
  const fs::path measured = dir.path() / "measured";
  fs::create_directories(measured);
  ASSERT_EQ(run_child(every_output_words(input, measured), {}).status, 0);

  // A run that ends before a temporary is seen is tried again.
  int signalled = 0;
  int raw = 0;
  std::map<std::string, std::string> before;
  for (int attempt = 0; attempt < 20 && signalled == 0; ++attempt) {
    fs::remove_all(out);
    place_previous_outputs(out);
    before = contents_of(out);
    const pid_t pid = spawn_child(every_output_words(input, out), StopSignalsAtStart::ignored);
    std::vector<std::string> seen;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
      for (const std::string& output : kEveryOutput) {
        const std::string temporary = temporary_in(out, output, "");
        if (temporary.empty() || std::find(seen.begin(), seen.end(), temporary) != seen.end()) continue;
        seen.push_back(temporary);
        if (kill(pid, SIGINT) == 0 && kill(pid, SIGTERM) == 0) ++signalled;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  ASSERT_GT(signalled, 0) << "no run was caught writing";
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  std::vector<std::string> names;
  for (const auto& entry : contents_of(out)) names.push_back(entry.first);
  std::vector<std::string> expected = kEveryOutput;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "a temporary was left";
  for (const std::string& name : kEveryOutput) {
    EXPECT_NE(testing::read_file(out / name), before.at(name)) << name << " was not replaced";
    EXPECT_TRUE(is_whole_output(out / name, measured)) << name << " is not whole";
  }
}

}  // namespace
}  // namespace quillmoth
