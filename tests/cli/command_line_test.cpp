/*
 * Tests parse_command_line, parse_unsigned_option, parse_distributed_rank, print_usage and
 * print_advanced_usage. parse adds the program word and passes an ArgumentVector. failure_of turns
 * a thrown out_of_range or invalid_argument into one string with a type prefix, so a case compares
 * a single value. StreamCapture collects stdout and stderr to check what parsing prints. The cases
 * cover the defaults, how repeated options combine, which bad word stops parsing, how help and
 * version end parsing early, and the exact usage texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "cli/command_line.hpp"

namespace quillmoth {
namespace {

using testing::ArgumentVector;
using testing::StreamCapture;

std::optional<RunOptions> parse(std::vector<std::string> words) {
  // Adding the program word at the front makes the test's words behave as the arguments after
  // argv[0].
  words.insert(words.begin(), "quillmoth");
  // The argument vector lives only for this call; the returned options are compared afterwards.
  const ArgumentVector args(std::move(words));
  return parse_command_line(args.argc(), args.argv());
}

// The message of the exception `fn` throws, prefixed by its type.
template <class Fn>
std::string failure_of(Fn&& fn) {
  // Any other exception type escapes and fails the test; "<no exception>" means the call returned
  // normally.
  try {
    fn();
  } catch (const std::out_of_range& error) {
    return std::string("out_of_range: ") + error.what();
  } catch (const std::invalid_argument& error) {
    return std::string("invalid_argument: ") + error.what();
  }
  return "<no exception>";
}

TEST(ParseCommandLine, NoWordsGiveTheDefaults) {
  const ArgumentVector empty({});
  // With argc 0 there is not even a program word, yet program_path still comes out as quillmoth.
  const std::optional<RunOptions> options = parse_command_line(empty.argc(), empty.argv());
  ASSERT_TRUE(options);
  EXPECT_EQ(options->program_path, "quillmoth");
  EXPECT_EQ(options->input_path, "");
  EXPECT_EQ(options->source_kind, "auto");
  EXPECT_TRUE(options->aug_db_enabled);
  EXPECT_TRUE(options->loop_tree_grammar);
  EXPECT_TRUE(options->loop_tree_aux);
  EXPECT_EQ(options->loop_tree_view, "compact");
  EXPECT_EQ(options->loop_tree_full_discovery_cap, 5000000u);
  EXPECT_EQ(options->threads, 0u);
  EXPECT_EQ(options->structural_order, "device");
  EXPECT_TRUE(options->perfetto_export.include_raw_provider_tracks);
  EXPECT_EQ(options->perfetto_export.distributed_reference_rank, 0);
}

TEST(ParseCommandLine, WordsFillTheirFields) {
  struct Case {
    std::vector<std::string> words;
    std::function<bool(const RunOptions&)> holds;
    const char* what;
  };
  // Repeated single-value options keep the last value, while list options append in command-line
  // order. Order also matters between options: --output changes meaning at export-perfetto, and
  // --aug-db-out re-enables output after --no-aug-db.
  const Case cases[] = {
      {{"p.db", "--threads", "2", "--threads", "4"}, [](const RunOptions& o) { return o.threads == 4; },
       "a later single value overwrites"},
      {{"--context", "a.jsonl", "p.db", "--context", "b.jsonl"},
       [](const RunOptions& o) { return o.context_paths == std::vector<std::string>{"a.jsonl", "b.jsonl"}; },
       "--context accumulates in order"},
      {{"--source-db", "a.db", "--source-db", "b.db"}, [](const RunOptions& o) { return o.input_path == "b.db"; },
       "--source-db replaces an earlier input"},
      {{"--loop-tree-device-id", "4294967295"},
       [](const RunOptions& o) { return o.loop_tree_device_id_set && o.loop_tree_device_id == 4294967295u; },
       "the largest device id"},
      {{"--threads", "007"}, [](const RunOptions& o) { return o.threads == 7; }, "leading zeros are digits"},
      {{"--output", "x.db", "export-perfetto", "t.db"},
       [](const RunOptions& o) {
         return o.aug_db_output_path == "x.db" && o.perfetto_output_path.empty() && o.export_perfetto &&
                o.input_path == "t.db";
       },
       "--output before export-perfetto names the analysis database"},
      {{"export-perfetto", "a.db", "--output", "t.json"},
       [](const RunOptions& o) { return o.perfetto_output_path == "t.json" && o.aug_db_output_path.empty(); },
       "--output after export-perfetto names the timeline"},
      {{"--no-aug-db", "--aug-db-out", "a.db"},
       [](const RunOptions& o) { return o.aug_db_enabled && o.aug_db_output_path == "a.db"; },
       "--aug-db-out turns the analysis database back on"},
      {{"--compat-sidecar-out", "c.db"}, [](const RunOptions& o) { return o.compat_db_output_path == "c.db"; },
       "the compatibility alias"},
      {{"--loop-tree-out", "-", "--loop-tree-no-grammar", "--loop-tree-no-aux"},
       [](const RunOptions& o) {
         return o.loop_tree_requested && o.loop_tree_output_path == "-" && !o.loop_tree_grammar && !o.loop_tree_aux;
       },
       "loop-tree switches"},
      {{"--distributed-rank", "1=r1.db", "--distributed-rank", "0=r0.db", "--distributed-clock-model", "m.jsonl"},
       [](const RunOptions& o) {
         // Rank 1 stays first, so ranks are kept in command-line order, not sorted.
         const auto& ranks = o.perfetto_export.distributed_ranks;
         return ranks.size() == 2 && ranks[0].rank == 1 && ranks[1].timeline_db_path == "r0.db" &&
                o.perfetto_export.distributed_clock_model_path == "m.jsonl";
       },
       "distributed ranks in command-line order"},
      {{"--classification-rule-override", "r.role=anchor", "--classification-rule-override", "r.note=x"},
       [](const RunOptions& o) { return o.classification_rule_overrides.size() == 2; }, "overrides accumulate"},
      {{"--structural-order", "host-launch"}, [](const RunOptions& o) { return o.structural_order == "host-launch"; },
       "host-launch order"},
      {{"--perfetto-out", "-x"}, [](const RunOptions& o) { return o.perfetto_output_path == "-x"; },
       "a value may begin with a minus"},
      {{"analyze", "p.db", "--sidecar-only", "--timings"},
       [](const RunOptions& o) { return o.input_path == "p.db" && o.sidecar_only && o.timings; },
       "the deprecated word analyze is skipped"},
      {{"--source-kind", "nsys", "--loop-tree-view", "tree"},
       [](const RunOptions& o) { return o.source_kind == "nsys" && o.loop_tree_view == "tree"; },
       "kind and view are checked later"},
  };
  for (const Case& c : cases) {
    // The capture absorbs the deprecation warning that the analyze case prints.
    const StreamCapture capture;
    const std::optional<RunOptions> options = parse(c.words);
    ASSERT_TRUE(options) << c.what;
    EXPECT_TRUE(c.holds(*options)) << c.what;
  }
}

TEST(ParseCommandLine, TheFirstBadWordEndsParsing) {
  struct Case {
    std::vector<std::string> words;
    const char* failure;
  };
  // Integer values accept only plain decimal digits within the option's range, and a second input
  // word is rejected as unknown. In the last case --threads fails at "x" before --help is reached.
  const Case cases[] = {
      {{"--threads=4"}, "invalid_argument: unknown argument: --threads=4"},
      {{"--threads", "4x"}, "invalid_argument: invalid integer for --threads: 4x"},
      {{"--threads", "abc"}, "invalid_argument: invalid integer for --threads: abc"},
      {{"--threads", "-1"}, "invalid_argument: invalid integer for --threads: -1"},
      {{"--threads", " +7"}, "invalid_argument: invalid integer for --threads:  +7"},
      {{"--threads", "18446744073709551616"}, "invalid_argument: invalid integer for --threads: 18446744073709551616"},
      {{"--loop-tree-device-id", "4294967296"}, "invalid_argument: invalid integer for --loop-tree-device-id: 4294967296"},
      {{"--loop-tree-device-id", "-1"}, "invalid_argument: invalid integer for --loop-tree-device-id: -1"},
      {{"--loop-tree-full-discovery-cap", ""}, "invalid_argument: invalid integer for --loop-tree-full-discovery-cap: "},
      {{"p.db", "--threads"}, "invalid_argument: missing value for --threads"},
      {{"--loop-tree-full-discovery-cap", "5 "},
       "invalid_argument: invalid integer for --loop-tree-full-discovery-cap: 5 "},
      {{"a.db", "b.db"}, "invalid_argument: unknown argument: b.db"},
      {{"a.db", "export-perfetto"}, "invalid_argument: unknown argument: export-perfetto"},
      {{"a.db", "analyze"}, "invalid_argument: unknown argument: analyze"},
      {{"a.db", ""}, "invalid_argument: unknown argument: "},
      {{"-x"}, "invalid_argument: unknown argument: -x"},
      {{"--Threads", "2"}, "invalid_argument: unknown argument: --Threads"},
      {{"--rules-config", "a.yaml", "--rules-config", "b.yaml"},
       "invalid_argument: --rules-config may be supplied only once"},
      {{"--structural-order", "host", "--structural-order", "device"},
       "invalid_argument: --structural-order expects device or host-launch"},
      {{"--distributed-rank", "=r.db"}, "invalid_argument: --distributed-rank expects RANK=TIMELINE.db: =r.db"},
      {{"--match-rules", "/nonexistent/m.yaml"}, "invalid_argument: cannot open match rules: /nonexistent/m.yaml"},
      {{"--match-rules"}, "invalid_argument: missing value for --match-rules"},
      {{"--threads", "x", "--help"}, "invalid_argument: invalid integer for --threads: x"},
  };
  for (const Case& c : cases) {
    const StreamCapture capture;
    EXPECT_EQ(failure_of([&] { parse(c.words); }), c.failure) << c.words.front();
    // Failures are reported only through the exception; printing usage is left to the caller.
    EXPECT_EQ(capture.err(), "") << "parsing prints no usage itself";
  }
}

TEST(ParseCommandLine, EveryMatchRulesFileIsLoadedAndTheLastOneKept) {
  const testing::TempDir dir;
  const std::string schema = "schema: quillmoth-match-rules-v1\n";
  const std::string first =
      testing::write_file(dir.path() / "first.yaml", schema + "suffix_markers: [{id: a, marker: A}]\n");
  const std::string second = testing::write_file(dir.path() / "second.yaml", schema + "partition_by: scheduler_step\n");
  const std::string broken = testing::write_file(dir.path() / "broken.yaml", "schema: other\n");

  // Each --match-rules file is loaded when its word is reached, and the later file replaces the
  // earlier rules as a whole instead of merging with them.
  const std::optional<RunOptions> options = parse({"p.db", "--match-rules", first, "--match-rules", second});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->match_rules.source_path, second);
  EXPECT_EQ(options->match_rules.partition_by, "scheduler_step");
  EXPECT_TRUE(options->match_rules.suffix_markers.empty()) << "the earlier file's rules are replaced";

  EXPECT_EQ(failure_of([&] { parse({"--match-rules", broken, "--match-rules", second}); }),
            "invalid_argument: unsupported match rules schema")
      << "an earlier faulty file fails although a later one is valid";
  // The broken file fails before --help is read, so loading happens during the scan, not after it.
  EXPECT_EQ(failure_of([&] { parse({"--match-rules", broken, "--help"}); }),
            "invalid_argument: unsupported match rules schema")
      << "the file is read before a later --help";
}

TEST(ParseCommandLine, HelpAndVersionAnswerAtOnce) {
  struct Case {
    std::vector<std::string> words;
    const char* out;
    const char* err_begins;
  };
  // Help and version answer even when a bad --threads value comes after them. The empty prefix for
  // the version cases always matches at position 0, so their stderr is not checked.
  const Case cases[] = {
      {{"--version"}, "quillmoth 0.1.0\n", ""},
      {{"a.db", "-V", "--threads", "bad"}, "quillmoth 0.1.0\n", ""},
      {{"--help", "--threads", "bad"}, "", "usage: quillmoth <profile.db-or-profile-dir> "},
      {{"-h"}, "", "usage: quillmoth <profile.db-or-profile-dir> "},
      {{"--help-advanced"}, "", "usage: quillmoth --source-db <profiler.sqlite-or-db> "},
  };
  for (const Case& c : cases) {
    const StreamCapture capture;
    // Help and version return no options after printing, so the caller stops.
    EXPECT_FALSE(parse(c.words)) << c.words.front();
    EXPECT_EQ(capture.out(), c.out) << c.words.front();
    EXPECT_EQ(capture.err().rfind(c.err_begins, 0), 0u) << capture.err();
  }
}

TEST(ParseCommandLine, AnalyzeWarnsThatItIsDeprecated) {
  const StreamCapture capture;
  ASSERT_TRUE(parse({"analyze", "p.db"}));
  EXPECT_EQ(capture.err(), "warning: 'quillmoth analyze <path>' is deprecated; use 'quillmoth <path>'\n");
}

// Each case compares one string, either the value or the failure text.
TEST(ParseUnsignedOption, TakesDecimalDigitsWithinTheOptionsRange) {
  struct Case {
    const char* text;
    std::uint64_t max_value;
    const char* result;  // the value, or the failure
  };
  constexpr std::uint64_t k64 = 18446744073709551615ull;
  constexpr std::uint64_t k32 = 4294967295ull;
  // Leading zeros are accepted and the maximum is inclusive. A value one past either maximum is
  // rejected rather than wrapped, and signs, spaces, hex and exponents are all rejected.
  const Case cases[] = {
      {"0", k64, "0"},
      {"18446744073709551615", k64, "18446744073709551615"},
      {"4294967295", k32, "4294967295"},
      {"0004294967295", k32, "4294967295"},
      {"18446744073709551616", k64, "invalid_argument: invalid integer for --n: 18446744073709551616"},
      {"4294967296", k32, "invalid_argument: invalid integer for --n: 4294967296"},
      {"4294967297", k32, "invalid_argument: invalid integer for --n: 4294967297"},
      {"99999999999999999999", k64, "invalid_argument: invalid integer for --n: 99999999999999999999"},
      {"", k64, "invalid_argument: invalid integer for --n: "},
      {"-", k64, "invalid_argument: invalid integer for --n: -"},
      {"-1", k64, "invalid_argument: invalid integer for --n: -1"},
      {"+1", k64, "invalid_argument: invalid integer for --n: +1"},
      {"  12", k64, "invalid_argument: invalid integer for --n:   12"},
      {"12 ", k64, "invalid_argument: invalid integer for --n: 12 "},
      {"0x10", k64, "invalid_argument: invalid integer for --n: 0x10"},
      {"1e3", k64, "invalid_argument: invalid integer for --n: 1e3"},
  };
  for (const Case& c : cases) {
    std::string result;
    const std::string failure =
        failure_of([&] { result = std::to_string(parse_unsigned_option(c.text, "--n", c.max_value)); });
    // std::to_string never returns an empty string, so `result` is empty only when the call threw.
    EXPECT_EQ(result.empty() ? failure : result, c.result) << '"' << c.text << '"';
  }
}

TEST(ParseDistributedRank, SplitsAtTheFirstEqualsSign) {
  struct Case {
    const char* text;
    const char* result;  // "RANK|PATH", or the failure
  };
  // Only the first '=' splits the text, so "a=b.db" stays a whole path. The rank must be plain
  // digits up to 2147483647. A missing rank or path gives the format error, while a rank that is
  // not plain digits or is too large gives the invalid-rank error.
  const Case cases[] = {
      {"3=r3.db", "3|r3.db"},
      {"03=x.db", "3|x.db"},
      {"2147483647=a=b.db", "2147483647|a=b.db"},
      {"=r.db", "invalid_argument: --distributed-rank expects RANK=TIMELINE.db: =r.db"},
      {"3=", "invalid_argument: --distributed-rank expects RANK=TIMELINE.db: 3="},
      {"3", "invalid_argument: --distributed-rank expects RANK=TIMELINE.db: 3"},
      {"2147483648=x.db", "invalid_argument: invalid rank in --distributed-rank: 2147483648=x.db"},
      {"-1=x.db", "invalid_argument: invalid rank in --distributed-rank: -1=x.db"},
      {"3a=x.db", "invalid_argument: invalid rank in --distributed-rank: 3a=x.db"},
      {"+3=x.db", "invalid_argument: invalid rank in --distributed-rank: +3=x.db"},
      {" 3=x.db", "invalid_argument: invalid rank in --distributed-rank:  3=x.db"},
      {"r=x.db", "invalid_argument: invalid rank in --distributed-rank: r=x.db"},
      {"99999999999999999999=x.db", "invalid_argument: invalid rank in --distributed-rank: 99999999999999999999=x.db"},
  };
  for (const Case& c : cases) {
    std::string result;
    const std::string failure = failure_of([&] {
      const DistributedRankInput rank = parse_distributed_rank(c.text);
      result = std::to_string(rank.rank) + "|" + rank.timeline_db_path;
    });
    EXPECT_EQ(result.empty() ? failure : result, c.result) << c.text;
  }
}

TEST(Usage, ShortUsageNamesTheProgramTwice) {
  const StreamCapture capture;
  print_usage("/opt/bin/qm");
  // The program path appears twice: in the usage line and in the export-perfetto example.
  EXPECT_EQ(capture.err(),
            "usage: /opt/bin/qm <profile.db-or-profile-dir> [--threads N] [--output ANALYSIS.db] [--context "
            "SCHEDULER.jsonl ...] [--perfetto-out TIMELINE.json[.gz]] [--loop-tree-out PATH|-] [--timings]\n"
            "\n"
            "Writes a self-contained queryable database timeline under a neighboring quillmoth/ directory by "
            "default.\n"
            "Query its quillmoth_projection_recipe catalog to select a scope and compose analytical projections.\n"
            "Use quillmoth_analysis_surface to discover the underlying hierarchy, cost, replay, and evidence "
            "relations.\n"
            "Repeat --context FILE to import runtime scheduling context and exact profiler markers.\n"
            "Use --loop-tree-out only when a Markdown projection is needed for a human reader. It defaults to a "
            "compact grammar summary; select the exact expanded tree with --loop-tree-view expanded.\n"
            "Export an existing queryable database timeline with '/opt/bin/qm export-perfetto analysis.db [--output "
            "timeline.json.gz]'.\n"
            "Add one '--distributed-rank RANK=TIMELINE.db' per rank to align compressed QuillMoth event lanes at each "
            "rank's first event.\n"
            "For collective comparison, explicitly opt into an auditable end-affine display with "
            "'--distributed-clock-model MODELS.jsonl'.\n"
            "Use --help-advanced for compatibility and debug options.\n");
}

TEST(Usage, AdvancedUsageIsOneLineOfEveryPublicOption) {
  const StreamCapture capture;
  print_advanced_usage("qm");
  const std::string text = capture.err();
  // rfind with position 0 only succeeds at position 0, so this checks that the text begins with
  // this prefix.
  EXPECT_EQ(text.rfind("usage: qm --source-db <profiler.sqlite-or-db> [--threads N] [--source-kind "
                       "auto|ascend_sqlite_hot_path|ascend_sqlite_split|hygon_sqlite|cuda_nsys_sqlite] ",
                       0),
            0u);
  // The only newline must be the last character, so the whole usage is one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "a single line";
  for (const char* option : {"--grammar-debug-out PATH|-", "--output PATH|--aug-db-out PATH|--no-aug-db",
                             "--loop-tree-view compact|expanded|both", "--loop-tree-full-discovery-cap N",
                             "--classification-rule-override RULE_ID.FIELD=VALUE", "--match-rules MODEL.yaml",
                             "--structural-order device|host-launch", "--extend-event-reconciliation-rules PATH"}) {
    EXPECT_NE(text.find(std::string("[") + option + "]"), std::string::npos) << option;
  }
  // These two options are still parsed, as the cases above show, but are left out of the advanced
  // usage.
  EXPECT_EQ(text.find("--compat-sidecar-out"), std::string::npos);
  EXPECT_EQ(text.find("--sidecar-only"), std::string::npos);
  // --timings must be the last bracket on the line.
  EXPECT_NE(text.find("[--timings]\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmoth
