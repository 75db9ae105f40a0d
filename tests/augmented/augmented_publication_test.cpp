/*
 * Tests publish_augmented_database end to end through the Publication fixture. The fixture builds
 * a two-row TASK source, a quiet pipeline, and catalog writers that log each call into calls. Each
 * test first adjusts the options, sources, output, stages or catalogs, and then calls publish. It
 * then reads back the output with query_rows, along with the metadata the quiet stages recorded,
 * the diagnostics lines and the folder's file listing. Together the tests cover the rename of a
 * temporary file, real profiler samples, path spelling, the options copy handed to the pipeline,
 * refusals made before any write, and failures that must leave the previous output untouched.
 */
#include "augmented/augmented_publication.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "anchors/source_ref_json.hpp"
#include "augmented/quiet_pipeline.hpp"
#include "model/sha256.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// One publication of a small profiler database, with quiet pipeline stages
// and catalogs that mark the file, so that every step shows in the output.
struct Publication {
  // dir is declared before source because members initialise in declaration order, and source is
  // built from dir.
  TempDir dir;
  std::string source = dir.file("prof.db");
  NativeIr profile;
  CollectedDiagnostics diagnostics;
  AnalysisOptions options;
  testing::QuietPipeline stages;
  AugmentedCatalogWriters catalogs;
  // The catalog writers append one entry per call, so a test can check both that each ran and in
  // what order.
  std::vector<std::string> calls;

  Publication() {
    testing::create_db_from_sql(source, "CREATE TABLE TASK(id, name); INSERT INTO TASK VALUES (1, 'a'), (2, 'b');");
    options.rules = testing::run_rule_set();
    // Points at the fixture's own collector, so tests can read timing lines back after publishing.
    options.diagnostics = &diagnostics;
    // Records how many tables the snapshot described, then makes quillmoth_analysis_surface at the
    // path it is handed. Seeing that table in the final output shows the catalog wrote into the
    // file that was published.
    catalogs.analysis = [this](std::string_view path, const RawSourceSnapshot& snapshot, const NativeIr&) {
      calls.push_back("analysis tables=" + std::to_string(snapshot.tables.size()));
      testing::create_db_from_sql(std::string(path), "CREATE TABLE quillmoth_analysis_surface(surface_id)");
    };
    // The context catalog only counts the context paths it receives; it writes nothing.
    catalogs.context = [this](std::string_view, const std::vector<std::string>& paths) {
      calls.push_back("context files=" + std::to_string(paths.size()));
    };
  }
  void publish(const std::string& output, const std::vector<std::string>& sources) {
    publish_augmented_database(output, sources, profile, options, stages.pipeline, catalogs);
  }
  // The one-argument form publishes the fixture's own prof.db as the only source.
  void publish(const std::string& output) { publish(output, {source}); }
};

TEST(AugmentedPublication, BuildsSnapshotCatalogsAndPipelineBesideTheOutputThenRenames) {
  Publication run;
  // steps.jsonl is never created here; the quiet context catalog only counts it, and timings turns
  // on the lines checked at the end.
  run.options.timings = true;
  run.options.context_paths = {run.dir.file("steps.jsonl")};
  const std::string output = run.dir.file("out/sub/analysis.db");

  run.publish(output);

  // Only the final file remains under out, so the nested folders were made and the temporary file
  // did not stay behind.
  EXPECT_EQ(files_under(run.dir.path() / "out"), (std::set<std::string>{"sub/analysis.db"}));
  EXPECT_NE(run.stages.written_path, output) << "the pipeline writes the temporary file";
  // The temporary file the pipeline wrote sits in the output's own folder.
  EXPECT_EQ(fs::path(run.stages.written_path).parent_path(), fs::path(output).parent_path());
  EXPECT_EQ(query_rows(output, "SELECT group_concat(name) FROM TASK"), (std::vector<std::string>{"a,b"}));
  // With one source, the row reads raw-source-000, ordinal 0, the path as given, sqlite_snapshot,
  // the file's byte size and its SHA-256.
  EXPECT_EQ(query_rows(output, "SELECT * FROM quillmoth_raw_source_database"),
            (std::vector<std::string>{"raw-source-000|0|" + run.source + "|sqlite_snapshot|" +
                                      std::to_string(fs::file_size(run.source)) + "|" +
                                      sha256_file_hex(run.source)}));
  // A single source keeps TASK under its own name, with the plain rowid and the two inserted rows.
  EXPECT_EQ(query_rows(output, "SELECT source_table, embedded_table_name, source_rowid_column, row_count "
                               "FROM quillmoth_raw_table"),
            (std::vector<std::string>{"TASK|TASK|rowid|2"}));
  EXPECT_EQ(query_rows(output, "SELECT value FROM quillmoth_metadata WHERE key IN ('artifact_kind', "
                               "'source_embedded') ORDER BY key"),
            (std::vector<std::string>{"queryable_database_timeline", "true"}));
  EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_analysis_surface"), (std::vector<std::string>{"0"}));
  // The published file uses a rollback journal rather than WAL.
  EXPECT_EQ(query_rows(output, "PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
  // Analysis runs before context, each exactly once; one table and one context path were passed.
  EXPECT_EQ(run.calls, (std::vector<std::string>{"analysis tables=1", "context files=1"}));
  EXPECT_EQ(run.stages.context_paths, run.options.context_paths);

  std::vector<std::string> keys;
  // Timing values vary between runs, so only the part before '=' is compared.
  for (const std::string& line : run.diagnostics.lines()) keys.push_back(line.substr(0, line.find('=')));
  ASSERT_GE(keys.size(), 3u);
  // Packaging timing is reported first, and sidecar and catalog timings are the last two lines.
  EXPECT_EQ(keys.front(), "timing augmented_packaging_ms");
  EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
            (std::vector<std::string>{"timing augmented_sidecar_ms", "timing augmented_catalog_ms"}));
}

// The real profiler databases, each published whole with its raw tables
// described (the pipeline's stages and the analysis catalog left quiet).
TEST(AugmentedPublication, SamplesKeepEveryRawTable) {
  // A null pointer or an empty vector leaves that check out for the sample.
  struct Case {
    const char* sample;
    const char* raw_tables;               // null: not checked
    std::vector<std::string> table_rows;  // "source_table|row_count" of some tables
    std::vector<std::string> indexes;     // some of the profiler's own indexes
    const char* size_bytes;               // null: not checked
  };
  const Case cases[] = {
      {"nsys/gaussian-elimination.sqlite", "64", {"CUPTI_ACTIVITY_KIND_KERNEL|8190"}, {}, "2777088"},
      {"ascend/level1_rank0_ascend_pytorch_profiler_0.db", "36", {}, {}, nullptr},
      {"ascend/level0_rank0_ascend_pytorch_profiler_0.db", nullptr, {}, {"CommunicationTaskIndex", "TaskIndex"},
       nullptr},
  };
  // copy yields nothing when a sample is not available, and that case is skipped.
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    Publication run;
    const auto sample = absent.copy(run.dir, c.sample);
    if (!sample) continue;
    const std::string output = run.dir.file("out/analysis.db");
    run.publish(output, {*sample});
    EXPECT_EQ(query_rows(output, "SELECT source_id, embedded_mode, sha256 FROM quillmoth_raw_source_database"),
              (std::vector<std::string>{"raw-source-000|sqlite_snapshot|" + sha256_file_hex(*sample)}))
        << c.sample;
    EXPECT_EQ(query_rows(output, "PRAGMA journal_mode"), (std::vector<std::string>{"delete"})) << c.sample;
    if (c.raw_tables != nullptr) {
      EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_raw_table"),
                (std::vector<std::string>{c.raw_tables}))
          << c.sample;
    }
    // Each expected row is "table|count", and the table name is the text before '|'. Requiring
    // embedded_table_name = source_table shows a single source keeps its own names.
    for (const std::string& row : c.table_rows) {
      EXPECT_EQ(query_rows(output, "SELECT source_table || '|' || row_count FROM quillmoth_raw_table "
                                   "WHERE embedded_table_name = source_table AND source_table = '" +
                                       row.substr(0, row.find('|')) + "'"),
                (std::vector<std::string>{row}))
          << c.sample;
    }
    // The profiler's own indexes survive the whole-file copy.
    for (const std::string& index : c.indexes) {
      EXPECT_EQ(query_rows(output, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = '" + index + "'"),
                (std::vector<std::string>{index}))
          << c.sample;
    }
    // Read from the quiet stages, so these are the values the pipeline was given.
    EXPECT_EQ(run.stages.metadata_value("artifact_kind"), "queryable_database_timeline") << c.sample;
    EXPECT_EQ(run.stages.metadata_value("source_embedded"), "true") << c.sample;
    if (c.size_bytes != nullptr) {
      EXPECT_EQ(run.stages.metadata_value("source_size_bytes"), c.size_bytes) << c.sample;
    }
  }
  // Placed after the loop so every present sample is checked first.
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// A locator's path, as the event rows write it, finds its raw table by plain
// text equality, however the input was spelled.
TEST(AugmentedPublication, RawTablePathsMatchTheLocatorsOfTheEventRows) {
  Publication run;
  // "sub/.././" resolves back to prof.db. The raw table's source_path must equal, as plain text,
  // what format_source_ref_json writes for this same spelling.
  const std::string spelled = (run.dir.path() / "sub/.././prof.db").string();
  const std::string output = run.dir.file("analysis.db");
  run.publish(output, {spelled});
  SourceRefRow source_ref;
  source_ref.source_path = spelled;
  const std::string json = format_source_ref_json(source_ref);
  // json_extract pulls the path out of the locator JSON, and the match is an ordinary string
  // comparison.
  EXPECT_EQ(query_rows(output, "SELECT count(*) FROM quillmoth_raw_table WHERE source_path = json_extract('" + json +
                                   "', '$.source_path')"),
            (std::vector<std::string>{"1"}))
      << json;
}

// The pipeline's copy of the options describes the embedded sources; the
// caller's own record stays as it was.
TEST(AugmentedPublication, PipelineGetsTheOptionsOfAnEmbeddedSource) {
  struct Case {
    const char* what;
    bool two_sources;
    const char* source_path;  // the caller's; "" for none
    const char* db_label;     // the caller's
    const char* expected_source_path;  // "{source}" for the normalised source
    const char* expected_db_label;
  };
  // With no caller path, the label is the source file name plus ".quillmoth.db", for example
  // prof.db.quillmoth.db. "/data/run/" has an empty file name, so the label falls back to
  // analysis.quillmoth.db. Two sources get multiple_sqlite_sources.
  const Case cases[] = {
      {"one source", false, "", "", "{source}", "prof.db.quillmoth.db"},
      {"the caller's source path", false, "/data/run.db", "", "/data/run.db", "run.db.quillmoth.db"},
      {"a source path ending in a separator", false, "/data/run/", "", "/data/run/", "analysis.quillmoth.db"},
      {"the caller's label", false, "", "mine", "{source}", "mine"},
      {"two sources", true, "", "", "multiple_sqlite_sources", "multiple_sqlite_sources.quillmoth.db"},
  };
  for (const Case& c : cases) {
    Publication run;
    run.options.source_path = c.source_path;
    run.options.db_label = c.db_label;
    std::vector<std::string> sources = {run.source};
    // The expected size sums every source file, so with two sources it is both byte counts added
    // together.
    std::uint64_t size = fs::file_size(run.source);
    if (c.two_sources) {
      const std::string other = run.dir.file("a_first.db");
      testing::create_db_from_sql(other, "CREATE TABLE TASK(id); CREATE TABLE extra(x);");
      sources.push_back(other);
      size += fs::file_size(other);
    }
    const std::string output = run.dir.file("analysis.db");
    run.publish(output, sources);

    const std::string expected_path =
        std::string(c.expected_source_path) == "{source}" ? run.source : c.expected_source_path;
    EXPECT_EQ(run.stages.metadata_value("source_path"), expected_path) << c.what;
    EXPECT_EQ(run.stages.collective_db_label, c.expected_db_label) << c.what;
    EXPECT_EQ(run.stages.metadata_value("source_size_bytes"), std::to_string(size)) << c.what;
    // With two sources there is no single digest, so source_sha256 is empty.
    EXPECT_EQ(run.stages.metadata_value("source_sha256"), c.two_sources ? "" : sha256_file_hex(run.source)) << c.what;
    // The caller's options keep compatibility_database, while the pipeline's copy said
    // queryable_database_timeline, as the first test shows.
    EXPECT_EQ(run.options.artifact_kind, "compatibility_database") << c.what;
    if (c.two_sources) {
      // Snapshot in byte order of the normalised paths: a_first.db first.
      EXPECT_EQ(query_rows(output, "SELECT source_id, embedded_table_name FROM quillmoth_raw_table"),
                (std::vector<std::string>{"raw-source-000|quillmoth_raw_000__TASK",
                                          "raw-source-000|quillmoth_raw_000__extra",
                                          "raw-source-001|quillmoth_raw_001__TASK"}))
          << c.what;
    }
  }
}

// Inputs that cannot make an augmented database are refused before any file
// is made.
TEST(AugmentedPublication, RefusesBadSourcesAndOutputsBeforeWritingAnything) {
  struct Case {
    const char* what;
    // adjust may change the fixture, the source list or the output path before publish is called.
    std::function<void(Publication&, std::vector<std::string>&, std::string&)> adjust;
    const char* message;  // "{dir}" stands for the test folder
  };
  // Missing sources are reported by their resolved path; "x/../gone.db" becomes {dir}/gone.db.
  // "./prof.db" resolves to the fixture's source and counts as a duplicate. The hard-link case
  // shows the output check compares files, not just spellings.
  const Case cases[] = {
      {"no source", [](Publication&, std::vector<std::string>& s, std::string&) { s.clear(); },
       "self-contained augmented DB requires at least one SQLite source"},
      {"a missing source",
       [](Publication& r, std::vector<std::string>& s, std::string&) { s.push_back(r.dir.file("x/../gone.db")); },
       "self-contained augmented DB source is not a regular SQLite file: {dir}/gone.db"},
      {"a folder as source",
       [](Publication& r, std::vector<std::string>& s, std::string&) {
         fs::create_directory(r.dir.path() / "folder");
         s = {r.dir.file("folder")};
       },
       "self-contained augmented DB source is not a regular SQLite file: {dir}/folder"},
      {"one source under two names",
       [](Publication& r, std::vector<std::string>& s, std::string&) { s.push_back(r.dir.file("./prof.db")); },
       "self-contained augmented DB received duplicate SQLite sources"},
      {"the output is the source by another name",
       [](Publication& r, std::vector<std::string>&, std::string& out) { out = r.dir.file("sub/../prof.db"); },
       "augmented DB output must differ from every input profiler DB"},
      {"the output is a hard link to the source",
       [](Publication& r, std::vector<std::string>&, std::string& out) {
         out = r.dir.file("link.db");
         fs::create_hard_link(r.source, out);
       },
       "augmented DB output must differ from every input profiler DB"},
      {"the output is the context file",
       [](Publication& r, std::vector<std::string>&, std::string& out) {
         r.options.context_paths = {r.dir.file("ctx.jsonl")};
         out = r.dir.file("ctx.jsonl");
       },
       "augmented DB output must differ from context input"},
  };
  for (const Case& c : cases) {
    Publication run;
    std::vector<std::string> sources = {run.source};
    std::string output = run.dir.file("new/analysis.db");
    c.adjust(run, sources, output);
    // Taken after adjust, so files the case itself made, such as the link, belong to the baseline.
    const std::set<std::string> before = files_under(run.dir.path());
    std::string expected = c.message;
    if (const std::size_t at = expected.find("{dir}"); at != std::string::npos) {
      // 5 is the length of "{dir}".
      expected.replace(at, 5, run.dir.path().string());
    }
    EXPECT_EQ(message_of([&] { run.publish(output, sources); }), expected) << c.what;
    EXPECT_EQ(files_under(run.dir.path()), before) << c.what;
    // The output's missing parent folder is not created either.
    EXPECT_FALSE(fs::exists(run.dir.path() / "new")) << c.what;
    // Empty metadata shows the pipeline never ran.
    EXPECT_TRUE(run.stages.metadata.empty()) << c.what;
  }
}

// A failure anywhere in the build leaves the previous output byte for byte
// and no temporary file.
TEST(AugmentedPublication, FailureKeepsThePreviousOutputAndRemovesTheTemporary) {
  struct Case {
    const char* what;
    std::function<void(Publication&)> arrange;
    const char* message;
  };
  // 4096 'x' bytes carry no SQLite header, so the copy fails. A source already holding
  // quillmoth_event is refused. The last three fail in a pipeline stage, in a writer's SQL, and in
  // the analysis catalog.
  const Case cases[] = {
      {"a source that is no database",
       [](Publication& r) { testing::write_file(r.source, std::string(4096, 'x')); },
       "failed to copy profiler DB into augmented DB: file is not a database"},
      {"a source holding an owned table",
       [](Publication& r) { testing::create_db_from_sql(r.source, "CREATE TABLE quillmoth_event(x)"); },
       "input already contains QuillMoth-owned tables: quillmoth_event"},
      {"a failing pipeline stage", [](Publication& r) { r.stages.fail_at_structural_order = true; },
       "structural order failed"},
      {"a failing statement of a pipeline writer, which names the augmented database",
       [](Publication& r) {
         // Swaps the structural_order stage for one that runs SQL against a missing table. The
         // expected text shows SQLite's reason wrapped in the augmented-DB wording.
         replace_stage(r.stages.pipeline, "structural_order", [](SidecarRun& state) {
           const OutputConnection db = open_compatibility_sidecar(state.out);
           exec_sqlite(db.handle(), "INSERT INTO missing VALUES (1)", kSidecarExecError);
         });
       },
       "failed to materialize augmented DB: no such table: missing"},
      {"a failing analysis catalog",
       [](Publication& r) {
         r.catalogs.analysis = [](std::string_view, const RawSourceSnapshot&, const NativeIr&) {
           throw std::invalid_argument("analysis catalog failed");
         };
       },
       "analysis catalog failed"},
  };
  for (const Case& c : cases) {
    Publication run;
    // The previous output is plain text at the output path, so any overwrite would show in
    // read_file.
    const std::string output = testing::write_file(run.dir.path() / "analysis.db", "previous output");
    c.arrange(run);
    const std::set<std::string> before = files_under(run.dir.path());
    EXPECT_EQ(message_of([&] { run.publish(output); }), c.message) << c.what;
    EXPECT_EQ(testing::read_file(output), "previous output") << c.what;
    // An unchanged file set means the temporary file was removed after each failure.
    EXPECT_EQ(files_under(run.dir.path()), before) << c.what;
  }
}

TEST(AugmentedPublication, AFolderInTheOutputsPlaceFailsAtTheRename) {
  Publication run;
  const std::string output = run.dir.file("analysis.db");
  // A folder at the output path lets the whole build succeed and then makes the final rename fail.
  fs::create_directories(fs::path(output) / "inside");
  const std::string message = message_of([&] { run.publish(output); });
  // Only the prefix is checked, because the rest comes from the operating system.
  EXPECT_EQ(message.rfind("failed to publish augmented DB output: ", 0), 0u) << message;
  // Afterwards only the source is listed, so the temporary file is gone.
  EXPECT_EQ(files_under(run.dir.path()), (std::set<std::string>{"prof.db"}));
}

}  // namespace
}  // namespace quillmoth
