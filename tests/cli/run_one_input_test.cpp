/*
 * Tests for running one profile input end to end with run_one_input, and for the helpers it relies
 * on: check_scheduler_step_partition, build_analysis_options and assemble_input_rule_set. The
 * end-to-end tests build RunOptions, point them at a fixture or sample copied into a TempDir, and
 * read what the run wrote to stderr, to stdout and to disk through a StreamCapture. Some tests
 * check only the order of what happens: timing lines before outputs, output checks before the
 * load, and rule files read after the load. message_of turns any exception into its message, and
 * returns "<no exception>" when the call returns normally.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/input_analysis_options.hpp"
#include "cli/cli_test_support.hpp"
#include "cli/run_one_input.hpp"
#include "rules_config/rule_test_support.hpp"
#include "schema/schema_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::StreamCapture;
using testing::TempDir;

// The load and the anchors are timed first, then the augmented database's
// snapshot; the run writes its outputs to the end.
TEST(RunOneInput, TimesTheLoadAndTheAnchorsBeforeTheAugmentedDatabase) {
  // The guard lives until the end of the test body; every test here that runs a real profile holds
  // one.
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  // The macro introduces the variable path, the sample's copy inside dir, which the options below
  // use.
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "ascend/level0_rank0_ascend_pytorch_profiler_0.db");
  RunOptions options;
  options.timings = true;
  options.threads = 2;
  options.input_path = path;
  options.inputs = {path};
  const StreamCapture capture;
  EXPECT_EQ(message_of([&] { run_one_input(options, path, 0); }), "<no exception>");
  const std::string err = capture.err();
  const std::size_t load_line = err.find("timing load_ms=");
  ASSERT_NE(load_line, std::string::npos) << err;
  // after_load is stderr from the line after the load timing line onward.
  const std::string after_load = err.substr(err.find('\n', load_line) + 1);
  // This skips two lines of after_load, the source_kind line and the anchor-token line, and lands
  // on the start of the third. For "timing source_kind=…\ntiming build_anchor_tokens_ms=3\ntiming
  // augmented_packaging_ms=…", the second newline ends line two, and +1 gives the offset of the
  // packaging line.
  const std::size_t anchors_line = after_load.find('\n', after_load.find('\n') + 1) + 1;
  // rfind with position 0 is a starts-with check: after_load must open with these two lines in
  // this order.
  EXPECT_EQ(after_load.rfind("timing source_kind=ascend_sqlite_hot_path\ntiming build_anchor_tokens_ms=", 0), 0u)
      << after_load;
  // The augmented database comes next, its snapshot first.
  EXPECT_EQ(after_load.find("timing augmented_packaging_ms=", anchors_line), anchors_line) << after_load;
}

// Outputs come in a fixed order, each written whole: the compatibility
// database, the augmented database beside the input, the loop-tree report
// and the grammar debug document.
TEST(RunOneInput, WritesEveryRequestedOutput) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  // The fixture lands at run/msprof_0.db, so the default augmented database is expected at
  // run/quillmoth/analysis.db beside it.
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  RunOptions options;
  options.threads = 1;
  options.input_path = database;
  options.inputs = {database};
  options.compat_db_output_path = dir.file("c.db");
  options.loop_tree_requested = true;
  options.loop_tree_output_path = dir.file("tree.md");
  // "-" sends the grammar debug document to stdout instead of a file, which is why it is read from
  // capture.out below.
  options.grammar_debug_output_path = "-";
  const StreamCapture capture;
  run_one_input(options, database, 0);
  // The set holds exactly these four paths, so the run wrote no file besides the requested outputs
  // and the augmented database.
  EXPECT_EQ(testing::files_under(dir.path()),
            (std::set<std::string>{"c.db", "run/msprof_0.db", "run/quillmoth/analysis.db", "tree.md"}));
  const std::string err = capture.err();
  const std::size_t augmented = err.find("wrote queryable database timeline: " + dir.file("run/quillmoth/analysis.db"));
  // Offset 0 means the augmented database's message is the first text on stderr.
  EXPECT_EQ(augmented, 0U) << err;
  EXPECT_GT(err.find("wrote loop tree: " + dir.file("tree.md")), augmented) << err;
  EXPECT_EQ(capture.out().rfind("{\n  \"schema_version\": \"native_grammar_debug_v1\",\n", 0), 0U);
  EXPECT_EQ(testing::query_rows(dir.file("run/quillmoth/analysis.db"),
                                "SELECT value FROM quillmoth_metadata WHERE key = 'artifact_kind'"),
            std::vector<std::string>{"queryable_database_timeline"});
}

// With every earlier output left out, the run reaches the grammar debug
// document and writes it whole, creating the folders of its path.
TEST(RunOneInput, WritesTheGrammarDebugDocumentWhenTheOutputsBeforeItAreLeftOut) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  RunOptions options;
  options.threads = 1;
  // Without the augmented database, and with no other output requested, the grammar debug document
  // is the only thing the run produces.
  options.aug_db_enabled = false;
  options.grammar_debug_output_path = dir.file("debug/grammar.json");
  const StreamCapture capture;
  run_one_input(options, database, 0);
  const std::string document = testing::read_file(options.grammar_debug_output_path);
  EXPECT_EQ(document.rfind("{\n  \"schema_version\": \"native_grammar_debug_v1\",\n", 0), 0u) << document;
  EXPECT_NE(document.find("\"worker_count\": 1,"), std::string::npos) << document;
  // The closing "  ]\n}\n" shows the document was finished, not cut short.
  EXPECT_EQ(document.substr(document.size() - 6), "  ]\n}\n");
  // A run that writes only to a file prints nothing on either stream.
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "");
}

// A file that is not a database makes the loader throw, and run_one_input lets the exception out.
// timings stays false, so no timing line may appear.
TEST(RunOneInput, LoaderFailuresReachTheCaller) {
  const TempDir dir;
  const std::string notes = testing::write_file(dir.path() / "notes.db", "not a database\n");
  RunOptions options;
  options.inputs = {notes};
  const StreamCapture capture;
  EXPECT_THROW(run_one_input(options, notes, 0), std::exception);
  EXPECT_EQ(capture.err().find("timing "), std::string::npos) << "no timing lines without --timings";
}

// The input holds text, not a database, so any load would fail with another message. Getting the
// Perfetto message in every case shows the clash check runs before the load.
TEST(RunOneInput, APerfettoOutputThatWouldReplaceAnInputIsRefusedBeforeTheLoad) {
  const TempDir dir;
  const std::string input = testing::write_file(dir.path() / "p/profile.db", "not loaded\n");
  const std::string context = testing::write_file(dir.path() / "c.jsonl", "{}\n");
  struct Case {
    const char* what;
    std::string output;
  };
  const Case cases[] = {
      {"the profiler database", input},
      {"a context file", context},
      {"the named augmented database", dir.file("a.db")},
      {"a rank database", dir.file("r1.db")},
      {"the clock-model receipt", dir.file("m.jsonl")},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.inputs = {input};
    options.input_path = input;
    options.context_paths = {context};
    // Rank 0 shares a.db with aug_db_output_path, so "a.db" is an input through both fields.
    options.perfetto_export.distributed_ranks = {{0, dir.file("a.db")}, {1, dir.file("r1.db")}};
    options.perfetto_export.distributed_clock_model_path = dir.file("m.jsonl");
    options.aug_db_output_path = dir.file("a.db");
    options.perfetto_output_path = c.output;
    EXPECT_EQ(message_of([&] { run_one_input(options, input, 0); }), "Perfetto output must differ from its inputs")
        << c.what;
  }
  // No aug_db_output_path is set here. The default augmented database for p/profile.db sits at
  // p/quillmoth/analysis.db, and it still counts as an input.
  RunOptions beside;
  beside.inputs = {input};
  beside.input_path = input;
  beside.perfetto_output_path = dir.file("p/quillmoth/analysis.db");
  EXPECT_EQ(message_of([&] { run_one_input(beside, input, 0); }), "Perfetto output must differ from its inputs")
      << "the default augmented database beside the input";
}

// The check accepts scheduler_step partitioning only with context files and the augmented
// database, plus at most a Perfetto timeline. Without partition_by it accepts anything.
TEST(SchedulerStepPartition, AllowsOnlyTheAugmentedDatabaseWithContext) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    void (*adjust)(RunOptions&);
    bool accepted;
  };
  const Case cases[] = {
      {"context and the augmented database", [](RunOptions&) {}, true},
      {"plus a Perfetto timeline", [](RunOptions& o) { o.perfetto_output_path = "t.json"; }, true},
      {"no context", [](RunOptions& o) { o.context_paths.clear(); }, false},
      {"no augmented database", [](RunOptions& o) { o.aug_db_enabled = false; }, false},
      {"a compatibility database", [](RunOptions& o) { o.compat_db_output_path = "c.db"; }, false},
      {"a loop-tree report", [](RunOptions& o) { o.loop_tree_requested = true; }, false},
      {"a grammar debug document", [](RunOptions& o) { o.grammar_debug_output_path = "g.json"; }, false},
      {"no partition at all", [](RunOptions& o) {
         // Each change here would be refused under a scheduler_step partition. Clearing
         // partition_by makes the check accept them all together.
         o.match_rules.partition_by.clear();
         o.context_paths.clear();
         o.loop_tree_requested = true;
       },
       true},
  };
  for (const Case& c : cases) {
    // Default RunOptions must already enable the augmented database, because the unadjusted first
    // case is accepted.
    RunOptions options;
    options.match_rules.partition_by = "scheduler_step";
    options.context_paths = {"steps.jsonl"};
    c.adjust(options);
    const std::string message = message_of([&] { check_scheduler_step_partition(options); });
    EXPECT_EQ(message, c.accepted ? "<no exception>"
                                  : "scheduler_step partition requires --context and AugDB output only (Perfetto "
                                    "supported)")
        << c.what;
  }
}

TEST(AnalysisOptionsOfAnInput, AscendInputsCarryTheirRawSourceInventory) {
  const TempDir dir;
  // The file is left empty. build_analysis_options only names it and judges the Ascend inventory
  // from the path, so with just msprof_0.db the three other components are reported missing.
  const std::string database = testing::write_file(dir.path() / "run/msprof_0.db", "");
  RunOptions options;
  options.threads = 6;
  options.loop_tree_aux = false;
  options.loop_tree_full_discovery_cap = 77;
  options.context_paths = {"c.jsonl"};
  options.match_rules.source_path = "m.yaml";

  const AnalysisOptions ascend =
      build_analysis_options(options, database, "ascend_sqlite_hot_path", "cann_msprof", RulePolicySet{});
  EXPECT_EQ(ascend.source_kind, "ascend_sqlite_hot_path");
  EXPECT_EQ(ascend.input_format, "cann_msprof");
  EXPECT_EQ(ascend.source_path, database);
  EXPECT_EQ(ascend.input_evidence_contract, "ascend_full_profile_v1");
  EXPECT_EQ(ascend.input_scope, "monolithic_db_only");
  EXPECT_EQ(ascend.input_evidence_state, "evidence_incomplete");
  EXPECT_EQ(ascend.input_missing_components,
            "host/sqlite/runtime.db,host/sqlite/stream_info.db,device_*/sqlite/ascend_task.db");
  EXPECT_FALSE(ascend.loop_tree_aux);
  EXPECT_EQ(ascend.worker_count, 6u);
  EXPECT_EQ(ascend.full_discovery_cap, 77u);
  // Neither value is set in options, so 4096 and the artifact kind come from
  // build_analysis_options itself.
  EXPECT_EQ(ascend.target_nodes_per_chunk, 4096u);
  EXPECT_EQ(ascend.context_paths, options.context_paths);
  EXPECT_EQ(ascend.match_rules.source_path, "m.yaml");
  EXPECT_EQ(ascend.artifact_kind, "compatibility_database");
  EXPECT_EQ(ascend.db_index, 0u);

  // Sources other than Ascend are not checked for an inventory: all three evidence fields read
  // "not_evaluated" and no component is listed as missing.
  const AnalysisOptions nsight =
      build_analysis_options(options, database, "cuda_nsys_sqlite", "cuda_nsys_sqlite", RulePolicySet{});
  EXPECT_EQ(nsight.input_evidence_contract, "not_evaluated");
  EXPECT_EQ(nsight.input_scope, "not_evaluated");
  EXPECT_EQ(nsight.input_evidence_state, "not_evaluated");
  EXPECT_EQ(nsight.input_missing_components, "");
}

TEST(AnalysisOptionsOfAnInput, TheModelStructureComesOnlyFromALoadedRulesConfig) {
  RunOptions options;
  EXPECT_EQ(build_analysis_options(options, "h.db", "hygon_sqlite", "hygon_sqlite", RulePolicySet{})
                .model_structure.unit_id,
            "");
  // analysis_rules is an optional. The model structure and the YAML text are carried only once it
  // holds a config.
  options.analysis_rules = AnalysisRulesConfig{};
  options.analysis_rules->structure.unit_id = "layer";
  options.analysis_rules->yaml_text = "schema: quillmoth-analysis-rules-v1\n";
  const AnalysisOptions analysis =
      build_analysis_options(options, "h.db", "hygon_sqlite", "hygon_sqlite", RulePolicySet{});
  EXPECT_EQ(analysis.model_structure.unit_id, "layer");
  EXPECT_EQ(analysis.analysis_rules_yaml, options.analysis_rules->yaml_text);
}

TEST(AnalysisOptionsOfAnInput, CarriesTheRuleSetAndTheEvidenceRolePolicyItNames) {
  RulePolicySet rules;
  rules.pair_host_launches = true;
  rules.signal_policy.policy_id = "cls";
  rules.signal_policy.policy_version = "7";
  rules.signal_policy.manifest_sha256 = "abc";
  rules.symbol_manifest.policy_id = "sym";
  // The signal policy's id, version and manifest digest become the evidence-role policy fields,
  // and the whole rule set is carried as given.
  const AnalysisOptions analysis = build_analysis_options(RunOptions{}, "h.db", "hygon_sqlite", "hygon_sqlite", rules);
  EXPECT_EQ(analysis.evidence_role_policy_id, "cls");
  EXPECT_EQ(analysis.evidence_role_policy_version, "7");
  EXPECT_EQ(analysis.evidence_role_manifest_sha256, "abc");
  EXPECT_TRUE(analysis.rules.pair_host_launches);
  EXPECT_EQ(analysis.rules.symbol_manifest.policy_id, "sym");
}

// The switches and policy identities of a rule set in one line.
std::string describe(const RulePolicySet& rules) {
  // std::to_string of a bool gives "1" or "0", so the first five characters are the switches in
  // declared order. For example, "10110" means folding on, replay-covered tasks kept,
  // replay-covered events excluded, classification on and host-launch pairing off.
  return std::to_string(rules.fold_communication_tasks) + std::to_string(rules.exclude_replay_covered_tasks) +
         std::to_string(rules.exclude_replay_covered_events) + std::to_string(rules.classify_tasks) +
         std::to_string(rules.pair_host_launches) + " " + rules.signal_policy.policy_id + " " +
         rules.signal_policy.manifest_sha256 + " " + rules.symbol_manifest.policy_id + " " +
         rules.symbol_manifest.manifest_sha256 + " " + rules.reconciliation_policy.policy_id + " " +
         rules.reconciliation_policy.manifest_sha256 + " " + std::to_string(rules.excluded_task_types.size()) + " " +
         std::to_string(rules.classification_overrides.size());
}

TEST(InputRuleSet, EveryInputGetsTheSameSwitchesAndAFreshlyAssembledSet) {
  const testing::DefaultRuleFilesOnly defaults;
  RunOptions options;
  // Two calls on the same options must describe the same, so one assembly leaves nothing behind
  // that changes the next.
  const RulePolicySet first = assemble_input_rule_set(options);
  const RulePolicySet second = assemble_input_rule_set(options);
  EXPECT_EQ(describe(first).substr(0, 6), "10110 ");
  EXPECT_EQ(describe(first), describe(second));
  EXPECT_EQ(first.signal_policy.policy_id, "quillmoth.default-signal-classification");
  options.structural_order = "host-launch";
  // The host-launch structural order turns on only the fifth switch, pairing host launches.
  EXPECT_EQ(describe(assemble_input_rule_set(options)).substr(0, 6), "10111 ");

  options.rules_config_path = testing::text_fixture_path("analysis_rules_small.yaml");
  // After the YAML loads, assembly combines its policies with the defaults: the signal policy id
  // joins the default id and the file's id with "+".
  load_rules_config_option(options, options.program_path);
  const RulePolicySet from_model = assemble_input_rule_set(options);
  EXPECT_EQ(describe(from_model), describe(assemble_input_rule_set(options)));
  EXPECT_EQ(from_model.reconciliation_policy.policy_id, "small-rec");
  EXPECT_EQ(from_model.signal_policy.policy_id, "quillmoth.default-signal-classification+small-cls");
}

TEST(RunOneInput, RuleFilesAreReadAfterTheProfileHasLoaded) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  const std::string missing_cls = dir.file("missing-cls.yaml");
  const std::string missing_sym = dir.file("missing-sym.yaml");
  // sym stays set for the whole test, while cls is unset when the block ends. That lets the second
  // run get past classification and fail on the symbol file.
  const testing::ScopedEnvironmentVariable sym("QUILLMOTH_SYMBOL_RULES", missing_sym.c_str());
  RunOptions options;
  options.timings = true;
  options.threads = 1;
  {
    const testing::ScopedEnvironmentVariable cls("QUILLMOTH_CLASSIFICATION_RULES", missing_cls.c_str());
    const StreamCapture capture;
    EXPECT_EQ(message_of([&] { run_one_input(options, database, 0); }), "cannot open configuration: " + missing_cls);
    // The source_kind timing line appears before the error, so the profile was loaded before the
    // missing rule file was opened.
    EXPECT_NE(capture.err().find("timing source_kind=ascend_sqlite_hot_path\n"), std::string::npos) << capture.err();
  }
  const StreamCapture capture;
  EXPECT_EQ(message_of([&] { run_one_input(options, database, 0); }), "cannot open configuration: " + missing_sym)
      << "the classification policy is assembled first";
}

TEST(RunOneInput, ChecksTheSchedulerStepPartitionOnceTheRulesAreAssembled) {
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  const std::string database = testing::place_fixture(dir, "cli_ascend_task", "run/msprof_0.db");
  RunOptions options;
  options.threads = 1;
  options.match_rules.source_path = "m.yaml";
  options.match_rules.partition_by = "scheduler_step";
  options.loop_tree_requested = true;
  options.context_paths = {"steps.jsonl"};
  // With a loop-tree report requested, the partition check refuses the run once the rules are
  // assembled.
  EXPECT_EQ(message_of([&] { run_one_input(options, database, 0); }),
            "scheduler_step partition requires --context and AugDB output only (Perfetto supported)");
  options.loop_tree_requested = false;
  const StreamCapture capture;
  // Any other outcome, success or another failure, shows the check passed once the loop tree was
  // dropped.
  EXPECT_NE(message_of([&] { run_one_input(options, database, 0); }),
            "scheduler_step partition requires --context and AugDB output only (Perfetto supported)");
}

}  // namespace
}  // namespace quillmoth
