/*
 * These tests call run_program in the same process with a built argument vector and a callback
 * that stands in for the per-input run. Standard error is captured so that its first line and its
 * full text can be checked. ProgramInputs lays out a temporary folder of fixture databases,
 * folders and rule files, and turns placeholder words such as {db} into real paths. The run helper
 * records every callback call with its input, index and thread count, and can throw at a chosen
 * index to fail that input. Together they check the order in which options are validated, the
 * usage printed after errors, input ordering for folders, the rules model passed to each input,
 * control-byte escaping, the export-perfetto command and default_thread_count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/program_entry.hpp"
#include "model/sha256.hpp"
#include "perfetto/distributed_test_support.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::ArgumentVector;
using testing::StreamCapture;
using testing::TempDir;

// Inputs the cases refer to by name: {db} one Ascend database, {two} a folder
// of two, {empty} a folder of none, {missing} a path that does not exist,
// {bad_rules} an analysis rules file of another schema, {timeline} a
// queryable database timeline; {dir}/NAME names a file in their folder.
class ProgramInputs {
 public:
  // rank1 is placed before rank0, so the path-order test cannot pass merely because files were
  // created in that order.
  ProgramInputs() {
    db_ = testing::place_fixture(dir_, "cli_ascend_task", "one/msprof_0.db");
    testing::place_fixture(dir_, "cli_ascend_task", "two/rank1/msprof_1.db");
    testing::place_fixture(dir_, "cli_ascend_task", "two/rank0/msprof_0.db");
    fs::create_directories(dir_.path() / "empty");
    // A rules file that opens but declares a schema the program does not accept.
    bad_rules_ = testing::write_file(dir_.path() / "bad_rules.yaml", "schema: other\n");
    // The timeline sits in r/quillmoth/, so export-perfetto without --output writes beside it in
    // that folder.
    timeline_ = testing::place_fixture(dir_, "perfetto_nested_timeline", "r/quillmoth/analysis.db");
  }

  // Words that are not placeholders pass through unchanged, for example "--threads" or "c.jsonl".
  // For "{dir}/t.json", substr(6) drops the six characters of "{dir}/" and leaves "t.json".
  std::string path(const std::string& name) const {
    if (name == "{db}") return db_;
    if (name == "{two}") return dir_.file("two");
    if (name == "{empty}") return dir_.file("empty");
    if (name == "{missing}") return dir_.file("missing.db");
    if (name == "{bad_rules}") return bad_rules_;
    if (name == "{timeline}") return timeline_;
    if (name.rfind("{dir}/", 0) == 0) return dir_.file(name.substr(6));
    return name;
  }

  // Program name first, as argv[0], then every word resolved through path.
  std::vector<std::string> words(const std::vector<std::string>& words) const {
    std::vector<std::string> resolved{"quillmoth"};
    for (const std::string& word : words) resolved.push_back(path(word));
    return resolved;
  }

 private:
  // Owns the temporary folder; every path handed out lies inside it and is valid for as long as
  // this object lives.
  TempDir dir_;
  std::string db_;
  std::string bad_rules_;
  std::string timeline_;
};

// One call of the run callback: the input path, its position in the run, and the thread count it
// received.
struct RecordedRun {
  std::string input;
  std::uint64_t index;
  std::uint64_t threads;
};

// status is run_program's return value; runs lists the callback calls in the order they were made.
struct ProgramResult {
  int status;
  std::string first_err_line;
  std::string err;
  std::vector<RecordedRun> runs;
};

// With failing_index at -1 no input throws, because an index cast to int is never negative for
// these small counts.
ProgramResult run(const ProgramInputs& inputs, const std::vector<std::string>& words, int failing_index = -1) {
  const ArgumentVector args(inputs.words(words));
  ProgramResult result;
  // The capture is created before run_program is called, so everything written to standard error
  // during the call is collected.
  const StreamCapture capture;
  result.status = run_program(args.argc(), args.argv(), [&](const RunOptions& options, const std::string& input,
                                                            std::uint64_t index) {
    // The call is recorded before any throw, so a failing input still appears in runs.
    result.runs.push_back({input, index, options.threads});
    if (static_cast<int>(index) == failing_index) throw std::runtime_error("input failed: " + input);
  });
  result.first_err_line = capture.first_err_line();
  result.err = capture.err();
  return result;
}

// Several cases break more than one rule, and the expected error names the check that comes first.
// {"--context", "c.jsonl", "--no-aug-db"} has no input, yet reports the --context error. {missing}
// with an unopenable --rules-config reports the configuration error, not the missing path. Adding
// a legacy rule flag to that case turns the error into the mixing error, which is checked earlier
// still.
TEST(ProgramEntry, ChecksTheOptionsInTheirFixedOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string error;  // after "error: "
  };
  const std::string no_input =
      "input path is required: pass an Ascend profiler SQLite DB, Hygon hipprof DB, CUDA/Nsight SQLite export, or "
      "profile directory";
  const ProgramInputs inputs;
  const Case cases[] = {
      {{}, no_input},
      {{"--context", "c.jsonl", "--no-aug-db"}, "--context requires augmented database analysis"},
      {{"export-perfetto", "a.db", "--context", "c.jsonl"}, "--context requires augmented database analysis"},
      {{"{db}", "--sidecar-only", "--context", "c.jsonl"}, "--context requires augmented database analysis"},
      {{"--threads", "2"}, no_input},
      {{"{db}", "--source-kind", "nsys", "--loop-tree-view", "tree"}, "unsupported --source-kind: nsys"},
      {{"export-perfetto", "a.db", "--source-kind", "nsys"}, "unsupported --source-kind: nsys"},
      {{"{db}", "--loop-tree-view", "tree"}, "unsupported --loop-tree-view: tree"},
      {{"export-perfetto", "a.db", "--rules-config", "r.yaml"}, "--rules-config is not applicable to export-perfetto"},
      {{"{missing}", "--rules-config", "/nonexistent/r.yaml"}, "cannot open configuration: /nonexistent/r.yaml"},
      {{"{missing}", "--rules-config", "/nonexistent/r.yaml", "--classification-rule-override", "r.role=anchor"},
       "--rules-config cannot be mixed with legacy rule flags"},
      {{"{db}", "--rules-config", "{bad_rules}", "--output", "-"}, "unsupported analysis rules schema"},
      {{"export-perfetto", "{db}", "--no-aug-db"},
       "export-perfetto input is not a QuillMoth queryable database timeline: " + inputs.path("{db}")},
      {{"export-perfetto", "{timeline}", "--no-aug-db"}, "--no-aug-db requires another explicit output"},
      {{"{missing}"}, "input path does not exist: " + inputs.path("{missing}")},
      {{"{empty}"},
       "no supported Ascend, Hygon, or CUDA/Nsight profile DB found under input path: " + inputs.path("{empty}")},
      {{"{two}", "--perfetto-out", "t.json"},
       "explicit output paths are only supported for a single input DB; pass one profiler SQLite DB or omit output "
       "flags for directory input"},
      {{"{two}", "--loop-tree-out", "r.md", "--no-aug-db"},
       "explicit output paths are only supported for a single input DB; pass one profiler SQLite DB or omit output "
       "flags for directory input"},
      {{"{db}", "--output", "a.db", "--no-aug-db"}, "--no-aug-db cannot be combined with --output/--aug-db-out"},
      {{"{db}", "--perfetto-out", "-", "--no-aug-db"},
       "--perfetto-out requires the queryable database timeline output"},
      {{"{db}", "--perfetto-out", "t.json", "--distributed-clock-model", "m.jsonl"},
       "--distributed-clock-model requires --distributed-rank inputs"},
      {{"{db}", "--distributed-rank", "0=r0.db"}, "distributed Perfetto options require a Perfetto output"},
      {{"{db}", "--distributed-clock-model", "m.jsonl", "--no-aug-db", "--compat-db-out", "c.db"},
       "distributed Perfetto options require a Perfetto output"},
      {{"{db}", "--perfetto-out", "-"}, "Perfetto output cannot use '-'"},
      {{"{db}", "--output", "-"}, "SQLite analysis output cannot use '-'"},
      {{"{db}", "--no-aug-db"}, "--no-aug-db requires another explicit output"},
      {{"{db}", "--sidecar-only", "--no-aug-db"}, "--no-aug-db requires another explicit output"},
      {{"{db}", "--grammar-debug-out", "-", "--loop-tree-out", "-"}, "multiple outputs cannot use '-' together"},
      {{"{db}", "--sidecar-only", "--no-aug-db", "--grammar-debug-out", "g.json"},
       "--sidecar-only requires database output, --compat-db-out, or --loop-tree-out"},
      {{"{db}", "--threads", "x"}, "invalid integer for --threads: x"},
  };
  // Every case must fail with status 1 and the exact first error line, and must never call the run
  // callback.
  for (const Case& c : cases) {
    const ProgramResult result = run(inputs, c.words);
    // The last word identifies the case in a failure message; an empty word list is labelled as
    // such.
    const std::string what = c.words.empty() ? "no words" : c.words.back();
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.first_err_line, "error: " + c.error) << what;
    EXPECT_TRUE(result.runs.empty()) << what;
  }
}

TEST(ProgramEntry, AnErrorLineIsFollowedByTheShortUsage) {
  const ProgramInputs inputs;
  const ProgramResult result = run(inputs, {"{missing}"});
  const std::string usage_start = "\nusage: quillmoth <profile.db-or-profile-dir> ";
  ASSERT_NE(result.err.find(usage_start), std::string::npos);
  // The usage must start exactly where the error line ends, at the newline that closes it.
  EXPECT_EQ(result.err.find(usage_start), result.first_err_line.size());
  // The usage ends with the hint about the advanced help, as its last line.
  const std::string usage_end = "\nUse --help-advanced for compatibility and debug options.\n";
  EXPECT_EQ(result.err.substr(result.err.size() - usage_end.size()), usage_end);
}

TEST(ProgramEntry, RunsEveryInputInPathOrder) {
  const ProgramInputs inputs;
  // Folder input with an explicit thread count; both discovered databases must reach the callback.
  const ProgramResult result = run(inputs, {"{two}", "--threads", "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.runs.size(), 2u);
  // rank0 runs before rank1 and takes index 0, so inputs are run in path order, not in the order
  // they were placed.
  EXPECT_EQ(result.runs[0].input, inputs.path("{two}") + "/rank0/msprof_0.db");
  EXPECT_EQ(result.runs[1].input, inputs.path("{two}") + "/rank1/msprof_1.db");
  EXPECT_EQ(result.runs[0].index, 0u);
  EXPECT_EQ(result.runs[1].index, 1u);
  // The thread count given on the command line reaches the options passed to each input.
  EXPECT_EQ(result.runs[1].threads, 3u);
}

TEST(ProgramEntry, AcceptedOutputCombinationsReachTheRun) {
  const ProgramInputs inputs;
  // The last list puts --source-kind before the word "analyze" and passes a thread count of 0, so
  // option order and the analyze word are both accepted.
  const std::vector<std::vector<std::string>> accepted = {
      {"{db}", "--no-aug-db", "--compat-db-out", "c.db"},
      {"{db}", "--perfetto-out", "t.json.gz", "--distributed-rank", "0=r0.db", "--distributed-clock-model", "m.jsonl"},
      {"{db}", "--loop-tree-out", "-", "--grammar-debug-out", "g.json", "--context", "c.jsonl"},
      {"{db}", "--sidecar-only", "--no-aug-db", "--loop-tree-out", "r.md"},
      {"--source-kind", "ascend_sqlite_hot_path", "analyze", "{db}", "--threads", "0"},
  };
  for (const std::vector<std::string>& words : accepted) {
    const ProgramResult result = run(inputs, words);
    EXPECT_EQ(result.status, 0) << result.err;
    // Each accepted combination must run the single database exactly once.
    ASSERT_EQ(result.runs.size(), 1u) << result.err;
    EXPECT_EQ(result.runs[0].input, inputs.path("{db}"));
    EXPECT_GE(result.runs[0].threads, 1u) << "a thread count of 0 is replaced";
  }
}

TEST(ProgramEntry, TheRulesConfigModelReachesEveryInput) {
  const ProgramInputs inputs;
  const std::string rules = testing::text_fixture_path("analysis_rules_small.yaml");
  // Folder input, so the same rules model must reach both discovered databases.
  const ArgumentVector args(inputs.words({"{two}", "--rules-config", rules, "--structural-order", "host-launch"}));
  std::vector<std::string> seen;
  const StreamCapture capture;
  const int status = run_program(args.argc(), args.argv(), [&](const RunOptions& options, const std::string&,
                                                               std::uint64_t) {
    // When analysis_rules is unset the call records "no model" instead of the two source paths.
    seen.push_back(options.analysis_rules ? options.analysis_rules->source_path + " " + options.match_rules.source_path
                                          : "no model");
  });
  EXPECT_EQ(status, 0) << capture.err();
  EXPECT_EQ(seen, std::vector<std::string>(2, rules + " " + rules)) << "loaded once, its macro_matching the match rules";
}

TEST(ProgramEntry, AFailingInputEndsTheRun) {
  const ProgramInputs inputs;
  // The callback throws on the first input, index 0.
  const ProgramResult result = run(inputs, {"{two}"}, 0);
  EXPECT_EQ(result.status, 1);
  // The exception's message becomes the error line, prefixed with "error: ".
  EXPECT_EQ(result.first_err_line, "error: input failed: " + inputs.path("{two}") + "/rank0/msprof_0.db");
  EXPECT_EQ(result.runs.size(), 1u) << "the second input is never run";
}

// An error quoting a node key (0x1F separators) or a word with a line break
// prints on one line, its control bytes escaped, before the usage.
TEST(ProgramEntry, AnErrorsControlBytesAreEscaped) {
  const ProgramInputs inputs;
  // An unknown argument containing a 0x1f byte and a newline.
  const ProgramResult refused = run(inputs, {"{db}", "--x\x1fy\nz"});
  EXPECT_EQ(refused.status, 1);
  // The bytes appear as \x1f and \n, so the whole message stays on the first line and the usage
  // still starts right after it.
  EXPECT_EQ(refused.first_err_line, "error: unknown argument: --x\\x1fy\\nz");
  EXPECT_EQ(refused.err.find("\nusage: "), refused.first_err_line.size());

  const ArgumentVector args(inputs.words({"{db}"}));
  const StreamCapture capture;
  // Errors thrown from the run callback go through the same escaping as argument errors.
  const int status = run_program(args.argc(), args.argv(), [](const RunOptions&, const std::string&, std::uint64_t) {
    // The literal is split after each \x1f because a hex escape would otherwise also take the
    // following hex digits "3" and "c".
    throw std::runtime_error("unknown node key: 0\x1f" "3\x1f" "compact\r\t\x7f");
  });
  EXPECT_EQ(status, 1);
  // Carriage return, tab and 0x7f are escaped too, as \r, \t and \x7f.
  EXPECT_EQ(capture.first_err_line(), "error: unknown node key: 0\\x1f3\\x1fcompact\\r\\t\\x7f");
}

TEST(ProgramEntry, ExportPerfettoWritesTheTimelineOfAQueryableDatabase) {
  const ProgramInputs inputs;
  // export-perfetto reads a timeline database, not a profile, so the run callback is never called.
  const ProgramResult named = run(inputs, {"export-perfetto", "{timeline}", "--output", "{dir}/t.json"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.runs.empty()) << "no profile input is run";
  // The summary lists slice and rank-track counts and the alignment used; with no
  // --distributed-rank inputs the rank counts are 0 and the alignment is none.
  EXPECT_EQ(named.err, "wrote Perfetto timeline: " + inputs.path("{dir}/t.json") +
                           "\n  repeat_body_slices: 6\n  raw_slices: 0\n  distributed_rank_tracks: 0\n"
                           "  distributed_timeline_slices: 0\n  distributed_alignment: none\n");
  // The written file starts with a JSON object whose first key is the traceEvents array.
  EXPECT_EQ(testing::read_file(inputs.path("{dir}/t.json")).rfind("{\"traceEvents\":[", 0), 0u);

  // Without --output, the first stderr line names analysis.perfetto.json.gz in the timeline's own
  // quillmoth folder, and the file must exist there.
  const ProgramResult beside = run(inputs, {"export-perfetto", "{timeline}"});
  EXPECT_EQ(beside.first_err_line,
            "wrote Perfetto timeline: " + inputs.path("{dir}/r/quillmoth/analysis.perfetto.json.gz"));
  EXPECT_TRUE(fs::exists(inputs.path("{dir}/r/quillmoth/analysis.perfetto.json.gz")));
}

TEST(ProgramEntry, ExportPerfettoAlignsRankTimelinesAndPrintsTheirSummary) {
  const ProgramInputs inputs;
  // Two rank timeline databases built by the support helper, given 0 and 5000 respectively.
  const std::string r0 = testing::rank_timeline_db(inputs.path("{dir}/r0.db"), 0);
  const std::string r1 = testing::rank_timeline_db(inputs.path("{dir}/r1.db"), 5000);
  const std::string written = "wrote Perfetto timeline: " + inputs.path("{dir}/d.json") +
                              "\n  repeat_body_slices: 6\n  raw_slices: 0\n  distributed_rank_tracks: 2\n"
                              "  distributed_timeline_slices: 8\n";
  std::vector<std::string> words = {"export-perfetto",    "{timeline}", "--output", "{dir}/d.json",
                                    "--distributed-rank", "0=" + r0,    "--distributed-rank", "1=" + r1};
  // Without a clock model, each rank is aligned on its first timeline event.
  const ProgramResult first_event = run(inputs, words);
  EXPECT_EQ(first_event.status, 0) << first_event.err;
  // The expected output is the shared summary followed by the alignment line for that method.
  EXPECT_EQ(first_event.err, written + "  distributed_alignment: first_timeline_event_per_rank\n");

  const std::string receipt = testing::write_file(inputs.path("{dir}/m.jsonl"),
                                                  testing::end_model_line(1, "candidate_only", "1", "6600", "1600"));
  // The same words plus a clock model file switch the alignment method, and the summary then ends
  // with the file's SHA-256.
  words.insert(words.end(), {"--distributed-clock-model", "{dir}/m.jsonl"});
  const ProgramResult aligned = run(inputs, words);
  EXPECT_EQ(aligned.status, 0) << aligned.err;
  EXPECT_EQ(aligned.err, written + "  distributed_alignment: collective_end_affine_clock_model\n"
                                   "  distributed_clock_model_sha256: " +
                             sha256_file_hex(receipt) + "\n");
}

// Each refused case must leave an existing output file untouched.
TEST(ProgramEntry, ExportPerfettoRefusesBadRankInputsAndKeepsTheOldDocument) {
  const ProgramInputs inputs;
  const std::string r0 = "0=" + testing::rank_timeline_db(inputs.path("{dir}/r0.db"), 0);
  const std::string r1 = "1=" + testing::rank_timeline_db(inputs.path("{dir}/r1.db"), 5000);
  testing::write_file(inputs.path("{dir}/d.json"), "old document");
  testing::write_file(inputs.path("{dir}/m.jsonl"), "\n\n{\"format\":\"v0\"}\n");
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  // A repeated rank number, a missing reference rank 0, a rank input that is a profile database
  // rather than a timeline, and a model file of an unsupported format.
  const Case cases[] = {
      {{"--distributed-rank", r1, "--distributed-rank", r1}, "error: duplicate distributed rank: 1"},
      {{"--distributed-rank", r1}, "error: distributed reference rank 0 was not provided"},
      {{"--distributed-rank", r0, "--distributed-rank", "1=" + inputs.path("{db}")},
       "error: distributed rank 1 input is not a QuillMoth timeline DB with tree occurrences: " +
           inputs.path("{db}")},
      {{"--distributed-rank", r0, "--distributed-rank", r1, "--distributed-clock-model", "{dir}/m.jsonl"},
       "error: " + inputs.path("{dir}/m.jsonl") + ":3: unsupported model format"},
  };
  for (const Case& c : cases) {
    // Every case starts from the same export words and output, and then adds its own rank options.
    std::vector<std::string> words = {"export-perfetto", "{timeline}", "--output", "{dir}/d.json"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const ProgramResult result = run(inputs, words);
    EXPECT_EQ(result.status, 1) << c.error;
    EXPECT_EQ(result.first_err_line, c.error);
    EXPECT_EQ(testing::read_file(inputs.path("{dir}/d.json")), "old document") << c.error;
  }
}

TEST(ProgramEntry, ExportPerfettoRefusesATimelineWithoutOccurrenceViews) {
  const ProgramInputs inputs;
  // The metadata marks the file as a queryable database timeline, so it gets past the kind check
  // but has none of the tree occurrence views.
  testing::create_db_from_sql(inputs.path("{dir}/bare.db"),
                              "CREATE TABLE quillmoth_metadata(key TEXT, value TEXT);"
                              "INSERT INTO quillmoth_metadata VALUES ('artifact_kind','queryable_database_timeline');");
  const ProgramResult result = run(inputs, {"export-perfetto", "{dir}/bare.db", "--output", "{dir}/t.json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.first_err_line,
            "error: input is not a QuillMoth queryable database timeline with tree occurrence views");
  // The refusal happens before any output file is created.
  EXPECT_FALSE(fs::exists(inputs.path("{dir}/t.json")));
}

TEST(ProgramEntry, HelpAndVersionEndWithStatusZero) {
  const ProgramInputs inputs;
  for (const char* word : {"--help", "-h", "--help-advanced", "--version", "-V"}) {
    // Each help or version word comes after a missing input and before an invalid --threads, yet
    // ends with status 0, so these words take precedence over both errors.
    const ProgramResult result = run(inputs, {"{missing}", word, "--threads", "x"});
    EXPECT_EQ(result.status, 0) << word;
    EXPECT_TRUE(result.runs.empty()) << word;
  }
}

TEST(DefaultThreadCount, HalfTheHardwareThreadsAndAtLeastOne) {
  struct Case {
    unsigned hardware;
    std::uint64_t threads;
  };
  // Half the hardware threads, rounded down, with a floor of 1: 17 gives 8, 3 gives 1, and 0, 1
  // and 2 all give 1.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{8, 4}, Case{16, 8}, Case{17, 8}}) {
    EXPECT_EQ(default_thread_count(c.hardware), c.threads) << c.hardware;
  }
}

}  // namespace
}  // namespace quillmoth
