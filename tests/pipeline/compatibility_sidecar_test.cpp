/*
 * Drives materialize_compatibility_sidecar through PipelineRun, a fixture holding a temporary
 * output, a profile, the options and a SidecarPipeline whose stages can be looked up, wrapped or
 * replaced by name. Tests inspect the SidecarRun state just before a named stage to see which rows
 * are still held. They replace stages to inject failures, and swap the input-structure and
 * scheduler-context callbacks for recording fakes. Results are read back from the SQLite output:
 * tables, row counts against golden files, timing lines from the collected diagnostics, and
 * metadata entries in insertion order.
 */
#include "pipeline/compatibility_sidecar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"
#include "support/golden_file.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// The hipprof fixture of two devices, loaded and anchored.
NativeIr two_device_profile(const TempDir& dir) {
  // The source kind is resolved from "auto", then flat anchors are built under the same shipped
  // rule set the run uses, so the pipeline receives an anchored profile.
  const std::string path = testing::fixture_db(dir, "loop_tree_two_devices");
  NativeIr profile = load_profile_of_kind(resolve_source_kind("auto", path), path, 1, false);
  RulePolicySet rules = testing::run_rule_set();
  build_flat_anchors(profile, rules);
  return profile;
}

// One run of the real pipeline into a fresh file, under the shipped rule
// set and with timing lines kept. The profile is empty unless a test loads
// one.
struct PipelineRun {
  TempDir dir;
  // out is built from dir, so dir must stay declared first: members are initialised in declaration
  // order.
  std::string out = dir.file("compat.db");
  NativeIr profile;
  CollectedDiagnostics diagnostics;
  AnalysisOptions options;
  SidecarPipeline pipeline;

  // Timings are on and diagnostics points at this object's own member, so every timing line a run
  // writes lands in diagnostics.
  PipelineRun() {
    options.rules = testing::run_rule_set();
    options.source_path = "/data/prof.db";
    options.timings = true;
    options.diagnostics = &diagnostics;
  }
  void run() { materialize_compatibility_sidecar(out, profile, options, pipeline); }
  // Runs `inspect` on the run's state just before the stage named `name`.
  void before(std::string_view name, std::function<void(SidecarRun&)> inspect) {
    // The current action is fetched before replacing it and is moved into the wrapper, so inspect
    // runs and then the original stage does. Calling before twice on one name nests the wrappers.
    std::function<void(SidecarRun&)> stage = stage_action(pipeline, name);
    replace_stage(pipeline, name, [inspect = std::move(inspect), stage = std::move(stage)](SidecarRun& state) {
      inspect(state);
      stage(state);
    });
  }
  std::vector<std::string> timing_keys() const {
    std::vector<std::string> keys;
    // Diagnostic lines read "key=value", and the text before the first '=' is kept. For example
    // "timing structural_views_ms=12" gives "timing structural_views_ms". A line without '=' is
    // kept whole.
    for (const std::string& line : diagnostics.lines()) keys.push_back(line.substr(0, line.find('=')));
    return keys;
  }
  // The timing keys of the pipeline's stages, without the lines that steps
  // inside a stage write.
  std::vector<std::string> stage_timing_keys() const;
  std::vector<std::string> tables() const {
    return query_rows(out, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  }
  bool has_object(const std::string& name) const {
    // True when sqlite_master lists a table, view or index of that name.
    return !query_rows(out, "SELECT name FROM sqlite_master WHERE name = '" + name + "'").empty();
  }
};

// Every table of the output with its row count, one per line.
std::string table_row_counts(const PipelineRun& run) {
  std::string text;
  for (const std::string& table : run.tables()) {
    // COUNT(*) always returns exactly one row, so front() has a value.
    text += table + "|" + query_rows(run.out, "SELECT count(*) FROM \"" + table + "\"").front() + "\n";
  }
  return text;
}

// The timing key of each stage, in the order the pipeline writes them. AFailingStageStopsTheRun
// compares prefixes of this list to count the stages that finished.
const std::vector<std::string> kStageTimingKeys = {
    "timing sidecar_symbol_rows_ms",
    "timing runtime_device_rows_ms",
    "timing runtime_device_write_ms",
    "timing sidecar_timeline_rows_ms",
    "timing sidecar_timeline_write_ms",
    "timing sidecar_graph_rows_write_ms",
    "timing sidecar_anchor_rows_write_ms",
    "timing sidecar_aux_rows_write_ms",
    "timing sidecar_structural_rows_write_ms",
    "timing sidecar_collective_rows_write_ms",
    "timing structural_views_ms",
    "timing sidecar_semantic_rows_views_ms",
    "timing sidecar_evidence_role_ms",
};

std::vector<std::string> PipelineRun::stage_timing_keys() const {
  std::vector<std::string> keys;
  for (const std::string& key : timing_keys()) {
    // Keeps only the stage keys, in the order they were written, and drops lines from steps inside
    // a stage.
    if (std::find(kStageTimingKeys.begin(), kStageTimingKeys.end(), key) != kStageTimingKeys.end()) {
      keys.push_back(key);
    }
  }
  return keys;
}

// Every stage runs and leaves its tables: the counts of every table of two
// devices' run are pinned, the trees are named after their device, and
// each timed stage writes its line in stage order.
TEST(CompatibilitySidecar, EveryStageLeavesItsTablesAndTimingLine) {
  PipelineRun run;
  run.profile = two_device_profile(run.dir);
  run.run();
  const std::string counts = table_row_counts(run);
  EXPECT_EQ(counts, testing::golden_text("tests/pipeline/golden/two_device_table_counts.txt", counts));
  // Exact equality also pins the order in which the stages ran.
  EXPECT_EQ(run.stage_timing_keys(), kStageTimingKeys);
  EXPECT_EQ(query_rows(run.out, "SELECT DISTINCT tree_id FROM quillmoth_semantic_tree ORDER BY tree_id"),
            (std::vector<std::string>{"native-report-tree-d0", "native-report-tree-d1"}));
  for (const char* view : {"quillmoth_v_runtime_call_family", "quillmoth_v_semantic_tree_node"}) {
    EXPECT_TRUE(run.has_object(view)) << view;
  }
}

// The rows a stage is the last reader of are gone before the stages after
// it; the input's structures are read in place and released once the
// collectives have read the node anchors.
TEST(CompatibilitySidecar, ReleasesRowsAndStructuresAfterTheirLastReader) {
  PipelineRun run;
  run.profile = two_device_profile(run.dir);
  // Recovered once up front and served by the fake below, so the test can count how often the
  // pipeline asks for the structures.
  const std::vector<DeviceStructureResult> structures = recover_device_structures(run.profile, run.options);
  int structure_reads = 0;
  int releases = 0;
  run.pipeline.input_structures = [&]() -> const std::vector<DeviceStructureResult>& {
    ++structure_reads;
    return structures;
  };
  run.pipeline.release_input_structures = [&] { ++releases; };
  // Symbol policies are still held for anchor_rows, while the runtime calls have already been
  // written and cleared.
  run.before("anchor_rows", [](SidecarRun& state) {
    EXPECT_FALSE(state.symbol_rows.policies.empty());
    EXPECT_TRUE(state.runtime_rows.runtime_calls.empty()) << "written and dropped with the metadata";
  });
  // After anchor_rows, the symbol policies have been dropped.
  run.before("aux_rows", [](SidecarRun& state) { EXPECT_TRUE(state.symbol_rows.policies.empty()); });
  // The collectives stage still sees everything live: no release yet, and the timeline, anchor
  // rows and node anchors are filled.
  run.before("collectives", [&](SidecarRun& state) {
    EXPECT_EQ(releases, 0);
    EXPECT_FALSE(state.timeline.events.empty());
    EXPECT_FALSE(state.anchor_rows.empty());
    EXPECT_FALSE(state.node_anchors.node_anchors.empty());
  });
  // Once the collectives have run, the structures have been released exactly once, the recovered
  // value is reset, and those rows are empty. The anchor trees remain because the semantic tables
  // read them.
  run.before("semantic_rows_views", [&](SidecarRun& state) {
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(state.structures_released);
    EXPECT_FALSE(state.recovered.has_value());
    EXPECT_TRUE(state.timeline.events.empty());
    EXPECT_TRUE(state.anchor_rows.empty());
    EXPECT_TRUE(state.node_anchors.node_anchors.empty());
    EXPECT_FALSE(state.anchor_tree.trees.empty()) << "the semantic tables still read the anchor trees";
  });
  run.run();
  // One read for the whole run shows that no stage asks for the input structures again.
  EXPECT_EQ(structure_reads, 1);
  EXPECT_EQ(releases, 1);
}

// A failing stage stops the run: its message reaches the caller, the stages
// after it leave no table and no timing line, the ones before it keep both.
TEST(CompatibilitySidecar, AFailingStageStopsTheRun) {
  struct Case {
    const char* stage;
    const char* first_missing_table;  // written by the failing stage or a later one
    const char* kept_table;
    std::size_t timing_lines;
  };
  // timing_lines is the number of stage lines written before the failure. A failing timeline_write
  // leaves 4: symbol rows, runtime device rows, runtime device write and timeline rows. A failing
  // symbol_rows keeps nothing at all.
  const Case cases[] = {
      {"symbol_rows", "quillmoth_metadata", nullptr, 0},
      {"timeline_write", "quillmoth_event", "quillmoth_metadata", 4},
      {"structural_rows", "quillmoth_loop_viz_node", "quillmoth_anchor", 8},
      {"evidence_roles", "quillmoth_evidence_role_decision", "quillmoth_semantic_tree", 12},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    // The thrown message must reach the caller unchanged, so the pipeline adds no prefix to a
    // non-writer exception.
    replace_stage(run.pipeline, c.stage, [](SidecarRun&) { throw std::runtime_error("stage failed"); });
    EXPECT_EQ(message_of([&] { run.run(); }), "stage failed") << c.stage;
    EXPECT_EQ(run.stage_timing_keys(),
              std::vector<std::string>(kStageTimingKeys.begin(), kStageTimingKeys.begin() + c.timing_lines))
        << c.stage;
    if (c.kept_table == nullptr) {
      // Either no output file was created or it holds no tables.
      EXPECT_TRUE(!std::filesystem::exists(run.out) || run.tables().empty()) << c.stage;
      continue;
    }
    EXPECT_TRUE(run.has_object(c.kept_table)) << c.stage;
    EXPECT_FALSE(run.has_object(c.first_missing_table)) << c.stage;
  }
}

// With collectives and structural views off, their tables and views are absent while the semantic
// tree is still written. With timings off, no diagnostics line appears. The rules'
// pair_host_launches reaches the run as config.host_launch_order, observed before
// structural_order.
TEST(CompatibilitySidecar, SwitchedOffStagesLeaveNoTableAndNoTimingLine) {
  PipelineRun run;
  run.options.collectives_enabled = false;
  run.options.structural_views_enabled = false;
  run.options.timings = false;
  run.options.rules.pair_host_launches = true;
  bool host_launch_order = false;
  run.before("structural_order", [&](SidecarRun& state) { host_launch_order = state.config.host_launch_order; });
  run.run();
  EXPECT_FALSE(run.has_object("quillmoth_collective_global_link"));
  EXPECT_FALSE(run.has_object("quillmoth_v_runtime_call_family"));
  EXPECT_TRUE(run.has_object("quillmoth_semantic_tree"));
  EXPECT_TRUE(host_launch_order);
  EXPECT_TRUE(run.diagnostics.lines().empty());
}

TEST(CompatibilitySidecar, WithoutAuxiliaryAttributionEveryStageGetsEmptyWindows) {
  PipelineRun run;
  run.profile = two_device_profile(run.dir);
  run.options.loop_tree_aux = false;
  // Before structural_rows the auxiliary windows are empty. The quillmoth_aux_link table is still
  // created, with zero rows, and the anchors are still written.
  run.before("structural_rows", [](SidecarRun& state) { EXPECT_TRUE(state.windows.aux_links.empty()); });
  run.run();
  EXPECT_EQ(query_rows(run.out, "SELECT count(*) FROM quillmoth_aux_link"), std::vector<std::string>{"0"});
  EXPECT_NE(query_rows(run.out, "SELECT count(*) FROM quillmoth_anchor"), std::vector<std::string>{"0"});
}

// The scheduler context belongs to the augmented database only; under a
// step partition its map must assign some work.
TEST(CompatibilitySidecar, ImportsSchedulerContextOnlyIntoAnEmbeddedSource) {
  // scheduler_context is a pair: an import callback receiving the output path and context files,
  // and a loader returning the step-partition map. The import happens only for an embedded source.
  // The loader runs only under the "scheduler_step" partition, and an empty map from it fails the
  // run after the import has happened.
  struct Case {
    const char* what;
    bool source_embedded;
    const char* partition_by;
    std::map<std::string, std::string> step_map;
    std::vector<std::string> context_calls;
    const char* message;
  };
  const Case cases[] = {
      {"a compatibility database never imports", false, "scheduler_step", {}, {}, "<no exception>"},
      {"an embedded source imports its files", true, "", {}, {"import files=1"}, "<no exception>"},
      {"a partition without assigned work fails after the import", true, "scheduler_step", {},
       {"import files=1", "load_step_partition_maps"},
       "scheduler_step partition requires supported, closed step/device evidence"},
      {"a partition with assigned work reaches recovery", true, "scheduler_step", {{"event-1", "[\"r\",\"s\"]"}},
       {"import files=1", "load_step_partition_maps"}, "<no exception>"},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.options.source_embedded = c.source_embedded;
    run.options.match_rules.partition_by = c.partition_by;
    run.options.context_paths = {"steps.jsonl"};
    std::vector<std::string> context_calls;
    run.pipeline.scheduler_context = {
        [&](const std::string& out, const std::vector<std::string>& paths) {
          EXPECT_EQ(out, run.out);
          context_calls.push_back("import files=" + std::to_string(paths.size()));
        },
        [&](const std::string&) {
          context_calls.push_back("load_step_partition_maps");
          return c.step_map;
        }};
    std::map<std::string, std::string> recovery_map;
    bool recovered = false;
    run.before("structural_rows", [&](SidecarRun& state) {
      recovery_map = state.recovery.step_partition_map;
      recovered = true;
    });
    EXPECT_EQ(message_of([&] { run.run(); }), c.message) << c.what;
    EXPECT_EQ(context_calls, c.context_calls) << c.what;
    // Recovery is reached exactly when the run succeeds, and it then holds the loader's map.
    EXPECT_EQ(recovered, std::string(c.message) == "<no exception>") << c.what;
    EXPECT_EQ(recovery_map, c.step_map) << c.what;
  }
}

// The configuration must be the classification policy the run announced;
// the first disagreeing value stops the run before anything is written.
TEST(CompatibilitySidecar, ChecksTheEvidenceRoleConfigurationBeforeAnyWrite) {
  struct Case {
    const char* policy_id;
    const char* policy_version;
    const char* manifest_sha256;
    const char* message;
  };
  // An empty option skips its own check, and a non-empty one must match the policy. Checks run in
  // the order id, version, sha256. For example "other", "0", "stale" fails on the id first, and a
  // matching id with an empty version fails on the sha256.
  const SignalPolicy policy = testing::run_rule_set().signal_policy;
  const Case cases[] = {
      {"", "", "", "<no exception>"},
      {policy.policy_id.c_str(), policy.policy_version.c_str(), policy.manifest_sha256.c_str(), "<no exception>"},
      {"other", "0", "stale", "evidence_role_policy_id disagrees with evidence_role_config"},
      {"", "0", "stale", "evidence_role_policy_version disagrees with evidence_role_config"},
      {policy.policy_id.c_str(), "", "stale", "evidence_role_manifest_sha256 disagrees with evidence_role_config"},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.options.evidence_role_policy_id = c.policy_id;
    run.options.evidence_role_policy_version = c.policy_version;
    run.options.evidence_role_manifest_sha256 = c.manifest_sha256;
    EXPECT_EQ(message_of([&] { run.run(); }), c.message);
    // The output exists only for runs that pass, so the check comes before the file is opened.
    EXPECT_EQ(std::filesystem::exists(run.out), std::string(c.message) == "<no exception>") << c.message;
  }
}

// A writer's failure names the output the run writes: the compatibility
// sidecar, or for an embedded source the augmented database. Failures in
// other words pass unchanged.
TEST(CompatibilitySidecar, FailuresNameTheOutputBeingWritten) {
  struct Case {
    const char* what;
    bool source_embedded;
    std::function<void(SidecarRun&)> stage;
    const char* message;
  };
  // Three ways a writer can fail inside a stage, each going through the sidecar's own helpers.
  // Each one replaces timeline_rows.
  const auto failing_statement = [](SidecarRun& state) {
    const OutputConnection db = open_compatibility_sidecar(state.out);
    exec_sqlite(db.handle(), "INSERT INTO missing VALUES (1)", kSidecarExecError);
  };
  const auto failing_open = [](SidecarRun& state) {
    // Treats the output file as a folder, so the open must fail.
    open_compatibility_sidecar(std::string(state.out) + "/no/such/folder/x.db");
  };
  const auto failing_prepare = [](SidecarRun& state) {
    const OutputConnection db = open_compatibility_sidecar(state.out);
    SidecarStatement statement(db.handle(), "SELECT * FROM missing");
  };
  // Statement and open failures are renamed to "augmented DB" for an embedded source. A
  // preparation failure keeps its "compatibility sidecar SQL" wording even when the source is
  // embedded.
  const Case cases[] = {
      {"a statement", false, failing_statement, "failed to materialize compatibility sidecar: no such table: missing"},
      {"a statement", true, failing_statement, "failed to materialize augmented DB: no such table: missing"},
      {"an open", false, failing_open, "failed to open compatibility sidecar: unable to open database file"},
      {"an open", true, failing_open, "failed to open augmented DB: unable to open database file"},
      {"a preparation", true, failing_prepare, "failed to prepare compatibility sidecar SQL: no such table: missing"},
  };
  for (const Case& c : cases) {
    PipelineRun run;
    run.options.source_embedded = c.source_embedded;
    // No-op scheduler callbacks, so embedded runs do not try to import real context files.
    run.pipeline.scheduler_context = {[](const std::string&, const std::vector<std::string>&) {},
                                      [](const std::string&) { return std::map<std::string, std::string>{}; }};
    replace_stage(run.pipeline, "timeline_rows", c.stage);
    EXPECT_EQ(message_of([&] { run.run(); }), c.message) << c.what << " embedded=" << c.source_embedded;
  }
}

// An unknown stage name throws logic_error both on replacement and on lookup, so a misspelt name
// in a test cannot silently do nothing.
TEST(CompatibilitySidecar, ReplacingAnUnknownStageIsALogicError) {
  SidecarPipeline pipeline;
  EXPECT_THROW(replace_stage(pipeline, "no_such_stage", [](SidecarRun&) {}), std::logic_error);
  EXPECT_THROW(stage_action(pipeline, "no_such_stage"), std::logic_error);
}

// The metadata the run writes, read back from quillmoth_metadata in order.
std::vector<MetadataEntry> written_metadata(const PipelineRun& run) {
  std::vector<MetadataEntry> entries;
  // Key and value are joined with char(31), the unit separator, so values that contain '|' or
  // newlines still split at the right place.
  for (const std::string& row : query_rows(run.out, "SELECT key || char(31) || value FROM quillmoth_metadata "
                                                    "ORDER BY rowid")) {
    const std::size_t separator = row.find('\x1f');
    entries.push_back({row.substr(0, separator), row.substr(separator + 1)});
  }
  return entries;
}

// Without --match-rules and --rules-config the run writes 49 entries; each
// optional section adds its own.
TEST(RunMetadata, HoldsTheFixedEntriesThenTheOptionalOnes) {
  PipelineRun run;
  run.run();
  const std::vector<MetadataEntry> metadata = written_metadata(run);
  std::string keys;
  for (const MetadataEntry& entry : metadata) keys += entry.key + "\n";
  EXPECT_EQ(keys, testing::golden_text("tests/pipeline/golden/run_metadata_keys.txt", keys));
  EXPECT_EQ(metadata.size(), 49u);

  struct Case {
    const char* key;
    const char* value;
  };
  std::map<std::string, std::string> values;
  for (const MetadataEntry& entry : metadata) values[entry.key] = entry.value;
  const Case cases[] = {
      {"match_rules_yaml", ""},       {"artifact_kind", "compatibility_database"},
      {"source_embedded", "false"},   {"source_size_bytes", "0"},
      {"trace_event_count", "0"},     {"unrecognized_replay_composition_region_count", "0"},
      {"symbol_normalization_decision_count", "0"},
      {"anchor_host_activity_materialization_state", "query_time_only"},
  };
  // at() throws when a key is missing, so an absent entry also fails the test.
  for (const Case& c : cases) EXPECT_EQ(values.at(c.key), c.value) << c.key;

  PipelineRun full;
  full.options.match_rules.partition_by = "scheduler_step";
  full.options.model_structure.unit_id = "decode_layer";
  full.options.analysis_rules_yaml = "schema: quillmoth-analysis-rules-v1\n";
  full.options.source_embedded = true;
  full.pipeline.scheduler_context = {[](const std::string&, const std::vector<std::string>&) {},
                                     [](const std::string&) {
                                       return std::map<std::string, std::string>{{"event-1", "[\"run\",\"step\"]"}};
                                     }};
  full.run();
  const std::vector<MetadataEntry> full_metadata = written_metadata(full);
  // 54 entries are the 49 fixed ones plus the five optional ones that this run's options switch
  // on.
  ASSERT_EQ(full_metadata.size(), 54u);
  std::vector<std::string> optional;
  // The optional entries sit at positions 34 to 38, between fixed entries, in the order listed
  // below.
  for (std::size_t i = 34; i < 39; ++i) optional.push_back(full_metadata[i].key + "=" + full_metadata[i].value);
  EXPECT_EQ(optional, (std::vector<std::string>{"candidate_partition_by=scheduler_step",
                                                "model_structure_semantics=marked_units_and_adjacent_compositions_v1",
                                                "model_structure_rule_id=decode_layer",
                                                "analysis_rules_yaml=schema: quillmoth-analysis-rules-v1\n",
                                                "analysis_rules_semantics=quillmoth-analysis-rules-v1"}));
  EXPECT_EQ(full_metadata[14].value, "true");
}

// The last component after either '/' or '\\' is returned. An empty path, or one ending in a
// separator, gives the fallback.
TEST(FileNameOrDefault, TakesTheLastComponent) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", "fallback"},           {"compat.db", "compat.db"},       {"/tmp/out/compat.db", "compat.db"},
      {"C:\\runs\\a.db", "a.db"}, {"mixed/dir\\b.db", "b.db"},     {"/tmp/out/", "fallback"},
      {"dir\\", "fallback"},      {"/", "fallback"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_or_default(c.path, "fallback"), c.expected) << c.path;
}

}  // namespace
}  // namespace quillmoth
