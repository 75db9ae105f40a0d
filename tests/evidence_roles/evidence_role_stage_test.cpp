/*
 * Tests the stage that writes the evidence-role table family into one SQLite file through
 * materialize_evidence_roles: the tables, indexes and views it creates, reruns that replace rows,
 * rollback on failed scripts, a held write lock, failures before the file is opened, filling an
 * empty policy from the default ruleset, and its timing lines. One anchored two-graph profile is
 * built once and shared by the tests. family_counts folds the seven tables into a single
 * "a|b|c|d|e|f|g" row, so the state of the whole family can be compared before and after a run.
 * Runs that must not see the default rule folders happen in a forked child inside its own mount
 * namespace, and the child's message comes back through a pipe.
 */
#include "evidence_roles/evidence_role_stage.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "evidence_roles/evidence_role_test_support.hpp"
#include "replay/replay_fixtures.hpp"
#include "rules/default_manifest_search.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Two captured graphs launched in turn, anchored: decisions with every kind
// of placement, protected intervals and replay-unit anchors.
const NativeIr& two_graph_profile() {
  // Built on the first call and shared by every later caller; the anchors are added to the loaded
  // IR before it becomes const.
  static const NativeIr profile = [] {
    const testing::TempDir dir;
    NativeIr loaded = load_profile_of_kind("ascend_sqlite_hot_path", testing::lay_out_aclgraph_two_graphs(dir), 1, false);
    RulePolicySet rules = testing::run_rule_set();
    build_flat_anchors(loaded, rules);
    return loaded;
  }();
  return profile;
}

// The row count of each table of the family, in its schema order.
std::vector<std::string> family_counts(const std::string& path) {
  // Returns a single pipe-joined row. For example, an empty profile gives "1|43|0|0|0|0|0": one
  // policy row, 43 rule rows and no other rows.
  return query_rows(path,
                    "SELECT (SELECT COUNT(*) FROM quillmoth_evidence_role_policy), "
                    "(SELECT COUNT(*) FROM quillmoth_evidence_role_rule), "
                    "(SELECT COUNT(*) FROM quillmoth_evidence_role_decision), "
                    "(SELECT COUNT(*) FROM quillmoth_evidence_role_placement), "
                    "(SELECT COUNT(*) FROM quillmoth_replay_unit_anchor), "
                    "(SELECT COUNT(*) FROM quillmoth_protected_interval), "
                    "(SELECT COUNT(*) FROM quillmoth_evidence_role_issue)");
}

std::vector<std::string> names_of(const std::string& path, const char* type) {
  // Leaves out SQLite's own objects and sorts by name, so the result does not depend on the order
  // in which objects were created.
  return query_rows(path, std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                              "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// In a child process of its own mount namespace, an empty folder over every
// folder the default classification ruleset is looked for in.
bool hide_default_rule_folders() {
  // Tries a plain mount namespace first; where that is refused, it tries a new user namespace
  // together with one, which can grant the right to mount inside it. On false the caller reports
  // "!" instead of running.
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Private first, so that nothing mounted here reaches the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Only the parent folder of each candidate is covered. A missing folder is skipped, because
  // mounting over it would fail and no file can be found there anyway. A tmpfs mounted on a folder
  // hides its files in this namespace only.
  for (const std::string& candidate : default_manifest_candidates(kDefaultClassificationRulesFile, "")) {
    const std::filesystem::path folder = std::filesystem::path(candidate).parent_path();
    if (!std::filesystem::is_directory(folder)) continue;
    if (mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0) return false;
  }
  return true;
}

// The message of `run` (as message_of gives it) in a child process that sees
// no default rule files; nullopt where the system refuses the namespace.
std::optional<std::string> message_without_default_rule_folders(const std::function<void()>& run) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  // The pipe is opened before the fork so that both processes share it: the child writes its
  // message and the parent reads it.
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The leading "=" or "!" tells a real run message, which may be empty, apart from a refused
    // namespace.
    const std::string message = hide_default_rule_folders() ? "=" + testing::message_of(run) : std::string("!");
    // Loops because write may send only part of the message.
    for (std::size_t sent = 0; sent < message.size();) {
      const ssize_t n = write(channel[1], message.data() + sent, message.size() - sent);
      // _exit leaves without running atexit handlers, so the child never finishes the test
      // program's exit path as if it were the parent.
      if (n <= 0) _exit(1);
      sent += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // The parent closes its write end so that read reaches end of file once the child exits.
  close(channel[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  // A failed fork (child < 0) is reported the same way as a child that crashed or exited with a
  // nonzero status.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child process failed";
    return std::nullopt;
  }
  // An empty message or a "!" means the namespace was refused; the caller turns nullopt into a
  // skipped test.
  if (message.empty() || message[0] != '=') return std::nullopt;
  return message.substr(1);
}

// Runs the stage with the shared run config and both boolean flags off, and throws the diagnostics
// away; db_idx is 0 unless given.
void write_roles(const std::string& path, const NativeIr& profile, std::uint32_t db_idx = 0) {
  materialize_evidence_roles(path, profile, testing::run_evidence_config(), db_idx, false, false,
                             discarded_diagnostics());
}

// Even an empty IR writes the policy row and its 43 rule rows, all seven tables, nine indexes and
// the four decision views.
TEST(EvidenceRoleStage, EmptyProfileCommitsTablesRulesIndexesAndViews) {
  testing::TempDir dir;
  const std::string path = dir.file("roles.db");
  write_roles(path, NativeIr{});
  EXPECT_EQ(family_counts(path), std::vector<std::string>{"1|43|0|0|0|0|0"});
  EXPECT_EQ(names_of(path, "table"),
            (std::vector<std::string>{"quillmoth_evidence_role_decision", "quillmoth_evidence_role_issue",
                                      "quillmoth_evidence_role_placement", "quillmoth_evidence_role_policy",
                                      "quillmoth_evidence_role_rule", "quillmoth_protected_interval",
                                      "quillmoth_replay_unit_anchor"}));
  EXPECT_EQ(names_of(path, "index").size(), 9u);
  // Without the timeline and replay tables only the decision views exist.
  EXPECT_EQ(names_of(path, "view"),
            (std::vector<std::string>{"quillmoth_v_evidence_role_cost_coverage", "quillmoth_v_evidence_role_decision",
                                      "quillmoth_v_evidence_role_placement", "quillmoth_v_evidence_role_structure"}));
  // The coverage view must also be queryable on empty tables, not merely exist.
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_v_evidence_role_cost_coverage"),
            std::vector<std::string>{"0"});
}

// The first run tags its rows with db_idx 3. An empty run then returns the file to the baseline
// counts, and a rerun under db_idx 0 reproduces the first counts with no rows left at db_idx 3.
// This shows that rows are replaced, not appended.
TEST(EvidenceRoleStage, RerunReplacesEveryTableOfTheFamily) {
  testing::TempDir dir;
  const std::string path = dir.file("roles.db");
  write_roles(path, two_graph_profile(), 3);
  const std::vector<std::string> first = family_counts(path);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], "1|43|0|0|0|0|0");
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_protected_interval WHERE db_idx = 3"),
            std::vector<std::string>{"3"});

  write_roles(path, NativeIr{});
  EXPECT_EQ(family_counts(path), std::vector<std::string>{"1|43|0|0|0|0|0"});
  write_roles(path, two_graph_profile(), 0);
  EXPECT_EQ(family_counts(path), first);
  EXPECT_EQ(query_rows(path, "SELECT COUNT(*) FROM quillmoth_protected_interval WHERE db_idx = 3"),
            std::vector<std::string>{"0"});
}

// A failure after the rows are in rolls the whole family back.
TEST(EvidenceRoleStage, FailedScriptsLeaveTheFamilyAsItWas) {
  struct Case {
    const char* shows;
    const char* setup;
    const char* message;
  };
  // The first case breaks the decision-view step. The second creates just enough timeline and
  // replay tables for the stage to go on to the timeline views, where a table with the view's name
  // blocks it.
  const Case cases[] = {
      {"a table in place of a decision view",
       "DROP VIEW quillmoth_v_evidence_role_decision; CREATE TABLE quillmoth_v_evidence_role_decision (x)",
       "failed to materialize evidence-role SQL: use DROP TABLE to delete table quillmoth_v_evidence_role_decision"},
      {"a table in place of a timeline view",
       "CREATE TABLE quillmoth_anchor (anchor_id, db_idx, device_id, anchor_idx, start_ns, end_ns);"
       "CREATE TABLE quillmoth_event (event_id, db_idx, device_id);"
       "CREATE TABLE quillmoth_graph_launch (launch_id, db_idx, device_id, anchor_id);"
       "CREATE TABLE quillmoth_graph_body_member (launch_id, member_id, db_idx, device_id, event_id);"
       "CREATE TABLE quillmoth_v_flattened_execution_timeline (x)",
       "failed to materialize replay-annotated timeline views: use DROP TABLE to delete table "
       "quillmoth_v_flattened_execution_timeline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    testing::TempDir dir;
    const std::string path = dir.file("roles.db");
    write_roles(path, two_graph_profile());
    const std::vector<std::string> before = family_counts(path);
    {
      // The setup connection sits in its own scope so that it is closed before the stage opens the
      // file.
      const SqliteConnection db(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "roles", "open failed");
      exec_sqlite(db.handle(), c.setup, "setup: ");
    }
    // An empty IR would clear every table, so matching counts afterwards prove that the failed run
    // was rolled back as a whole.
    EXPECT_EQ(testing::message_of([&] { write_roles(path, NativeIr{}); }), c.message);
    EXPECT_EQ(family_counts(path), before);
  }
}

// A second connection takes the write lock with BEGIN IMMEDIATE. The stage then fails with
// "database is locked", and the family is unchanged once the lock is released.
TEST(EvidenceRoleStage, HeldWriteLockFailsAtBegin) {
  testing::TempDir dir;
  const std::string path = dir.file("roles.db");
  write_roles(path, two_graph_profile());
  const std::vector<std::string> before = family_counts(path);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Closes the holder on every exit path, including a failed ASSERT.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(holder, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(testing::message_of([&] { write_roles(path, NativeIr{}); }),
            "failed to materialize evidence-role SQL: database is locked");
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(family_counts(path), before);
}

TEST(EvidenceRoleStage, FailuresBeforeTheWriteLeaveNoFile) {
  testing::TempDir dir;
  struct Case {
    const char* shows;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"a folder that does not exist", "missing/roles.db",
       "failed to open evidence-role database: unable to open database file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::message_of([&] { write_roles(dir.file(c.path), NativeIr{}); }), c.message) << c.shows;
  }

  // Without a policy the default ruleset is loaded first; a named default
  // that cannot be read, or no default at all, stops the stage before the
  // file is opened.
  EvidenceRoleConfig config = testing::run_evidence_config();
  // An empty SignalPolicy makes the stage load the default classification ruleset before it
  // touches the database.
  config.policy = SignalPolicy{};
  const std::string path = dir.file("roles.db");
  const auto write_without_policy = [&] {
    materialize_evidence_roles(path, NativeIr{}, config, 0, false, false, discarded_diagnostics());
  };
  {
    const std::string absent = dir.file("absent.tsv");
    // The environment variable names a file that does not exist, so loading fails with the path in
    // the message and no database file is created.
    const testing::ScopedEnvironmentVariable rules("QUILLMOTH_CLASSIFICATION_RULES", absent.c_str());
    EXPECT_EQ(testing::message_of(write_without_policy), "cannot open configuration: " + absent);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // With the variable unset the search falls back to the default folders, which the child process
  // hides.
  const testing::ScopedEnvironmentVariable unset("QUILLMOTH_CLASSIFICATION_RULES", nullptr);
  const std::optional<std::string> not_found = message_without_default_rule_folders(write_without_policy);
  if (!not_found) GTEST_SKIP() << "no private mount namespace to hide the default rule folders in";
  EXPECT_EQ(*not_found,
            "default signal classification ruleset not found; set QUILLMOTH_CLASSIFICATION_RULES or pass "
            "--classification-rules");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EvidenceRoleStage, DefaultRulesetFillsAnEmptyPolicy) {
  testing::TempDir dir;
  const std::string path = dir.file("roles.db");
  EvidenceRoleConfig config = testing::run_evidence_config();
  // Saved before the policy is emptied, so the ruleset loaded by default can be checked against
  // the shipped policy's id.
  const std::string shipped_id = config.policy.policy_id;
  config.policy = SignalPolicy{};
  materialize_evidence_roles(path, NativeIr{}, config, 0, false, false, discarded_diagnostics());
  EXPECT_EQ(query_rows(path, "SELECT policy_id FROM quillmoth_evidence_role_policy"),
            std::vector<std::string>{shipped_id});
}

// With both flags true, each line is "timing <key>=<value>". The phase keys come in write order,
// bracketed by the row build and the total write time.
TEST(EvidenceRoleStage, TimingsNameTheBuildEachPhaseAndTheWrite) {
  testing::TempDir dir;
  const std::string path = dir.file("roles.db");
  CollectedDiagnostics timings;
  materialize_evidence_roles(path, two_graph_profile(), testing::run_evidence_config(), 0, true, true, timings);
  std::vector<std::string> keys;
  for (const std::string& line : timings.lines()) {
    EXPECT_EQ(line.rfind("timing ", 0), 0u) << line;
    // Checks that no 'e' follows the '=', which rules out values printed in exponent notation.
    EXPECT_EQ(line.find('e', line.find('=')), std::string::npos) << line;
    keys.push_back(line.substr(0, line.find('=')));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "timing evidence_role_build_rows_ms", "timing evidence_role_schema_clear_ms",
                      "timing evidence_role_policy_write_ms", "timing evidence_role_decision_write_ms",
                      "timing evidence_role_compact_relation_write_ms", "timing evidence_role_indexes_views_ms",
                      "timing evidence_role_commit_ms", "timing evidence_role_write_rows_ms"}));

  CollectedDiagnostics silent;
  // With the last flag false nothing is collected, even though the first flag is still true.
  materialize_evidence_roles(path, two_graph_profile(), testing::run_evidence_config(), 0, true, false, silent);
  EXPECT_TRUE(silent.lines().empty());
}

}  // namespace
}  // namespace quillmoth
