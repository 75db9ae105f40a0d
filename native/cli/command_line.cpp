/*
 * Turns the program's argument words into RunOptions: parse_command_line walks argv once, looks
 * each word up in the kOptions table, and lets the matched entry's apply function write its field.
 * A value-taking option consumes the following word through next_option_value. Numbers go through
 * parse_decimal_digits, which rejects signs and overflow. Effects follow word order: a later
 * option overwrites an earlier one's field, and "export-perfetto" changes what a later --output
 * means. Help and version requests print and return nullopt, so the caller runs nothing.
 */
#include "cli/command_line.hpp"

#include <array>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "rules_config/match_rules.hpp"

namespace quillmoth {

namespace {

// The decimal digits of a whole text as a number of at most `max_value`, or
// nullopt: a sign, a blank or any other character is no digit, so "-1" never
// wraps around to a huge count.
std::optional<std::uint64_t> parse_decimal_digits(std::string_view text, std::uint64_t max_value) {
  // An empty text has no digits, so it is rejected rather than read as zero.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying, so value * 10 + digit never passes max_value or wraps. With
    // max_value 255, "256" reaches value 25 and digit 6: (255 - 6) / 10 is 24 and 25 > 24, so it
    // fails. For "255", (255 - 5) / 10 is 25, which passes and gives 255.
    if (value > (max_value - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One option that names a field of RunOptions; `apply` receives the option's
// value, or an empty text for an option without one.
struct OptionSpec {
  std::string_view word;
  bool takes_value;
  // A plain function pointer. The captureless lambdas in kOptions convert to it, which lets the
  // table be constexpr.
  void (*apply)(RunOptions& options, const std::string& value);
};

// The value is stored before it is checked. Any text other than "device" or "host-launch" throws,
// ending the parse.
void set_structural_order(RunOptions& options, const std::string& value) {
  options.structural_order = value;
  if (value != "device" && value != "host-launch") {
    throw std::invalid_argument("--structural-order expects device or host-launch");
  }
}

// Looked up by exact word in table order. Several entries write the same field, so the last word
// given wins. For example, --compat-db-out and --compat-sidecar-out both set
// compat_db_output_path, and --output and --aug-db-out both set aug_db_output_path.
constexpr std::array kOptions = {
    OptionSpec{"--context", true, [](RunOptions& o, const std::string& v) { o.context_paths.push_back(v); }},
    OptionSpec{"--source-db", true, [](RunOptions& o, const std::string& v) { o.input_path = v; }},
    OptionSpec{"--source-kind", true, [](RunOptions& o, const std::string& v) { o.source_kind = v; }},
    OptionSpec{"--rules-config", true,
               [](RunOptions& o, const std::string& v) {
                 // The first value given is kept. A second --rules-config is an error rather than
                 // a replacement.
                 if (!o.rules_config_path.empty()) {
                   throw std::invalid_argument("--rules-config may be supplied only once");
                 }
                 o.rules_config_path = v;
               }},
    // Loaded at once: a later --match-rules replaces the rules, and every file
    // given must be valid.
    OptionSpec{"--match-rules", true,
               [](RunOptions& o, const std::string& v) { o.match_rules = load_match_rules(v); }},
    OptionSpec{"--threads", true,
               [](RunOptions& o, const std::string& v) { o.threads = parse_unsigned_option(v, "--threads"); }},
    OptionSpec{"--grammar-debug-out", true,
               [](RunOptions& o, const std::string& v) { o.grammar_debug_output_path = v; }},
    OptionSpec{"--compat-db-out", true, [](RunOptions& o, const std::string& v) { o.compat_db_output_path = v; }},
    OptionSpec{"--compat-sidecar-out", true,
               [](RunOptions& o, const std::string& v) { o.compat_db_output_path = v; }},
    // In export mode --output names the timeline; otherwise the analysis
    // database. Which one is fixed when the word is read.
    OptionSpec{"--output", true,
               [](RunOptions& o, const std::string& v) {
                 // export_perfetto is set only by an "export-perfetto" word seen earlier. In "x.db
                 // --output t.json export-perfetto", --output therefore names the analysis
                 // database.
                 if (o.export_perfetto) {
                   o.perfetto_output_path = v;
                 } else {
                   o.aug_db_output_path = v;
                   o.aug_db_enabled = true;
                 }
               }},
    OptionSpec{"--aug-db-out", true,
               [](RunOptions& o, const std::string& v) {
                 o.aug_db_output_path = v;
                 o.aug_db_enabled = true;
               }},
    OptionSpec{"--perfetto-out", true, [](RunOptions& o, const std::string& v) { o.perfetto_output_path = v; }},
    OptionSpec{"--distributed-rank", true,
               [](RunOptions& o, const std::string& v) {
                 // Each occurrence appends one rank, so the ranks keep command-line order.
                 o.perfetto_export.distributed_ranks.push_back(parse_distributed_rank(v));
               }},
    OptionSpec{"--distributed-clock-model", true,
               [](RunOptions& o, const std::string& v) { o.perfetto_export.distributed_clock_model_path = v; }},
    OptionSpec{"--no-aug-db", false, [](RunOptions& o, const std::string&) { o.aug_db_enabled = false; }},
    OptionSpec{"--loop-tree-out", true,
               [](RunOptions& o, const std::string& v) {
                 o.loop_tree_output_path = v;
                 o.loop_tree_requested = true;
               }},
    OptionSpec{"--loop-tree-db-label", true, [](RunOptions& o, const std::string& v) { o.loop_tree_db_label = v; }},
    OptionSpec{"--loop-tree-device-id", true,
               [](RunOptions& o, const std::string& v) {
                 // The cap on the value keeps the narrowing cast exact: 4294967295 is accepted,
                 // and 4294967296 is rejected as invalid.
                 o.loop_tree_device_id = static_cast<std::uint32_t>(
                     parse_unsigned_option(v, "--loop-tree-device-id", std::numeric_limits<std::uint32_t>::max()));
                 o.loop_tree_device_id_set = true;
               }},
    OptionSpec{"--loop-tree-view", true, [](RunOptions& o, const std::string& v) { o.loop_tree_view = v; }},
    OptionSpec{"--loop-tree-grammar", false, [](RunOptions& o, const std::string&) { o.loop_tree_grammar = true; }},
    OptionSpec{"--loop-tree-no-grammar", false,
               [](RunOptions& o, const std::string&) { o.loop_tree_grammar = false; }},
    OptionSpec{"--loop-tree-full-discovery-cap", true,
               [](RunOptions& o, const std::string& v) {
                 o.loop_tree_full_discovery_cap = parse_unsigned_option(v, "--loop-tree-full-discovery-cap");
               }},
    OptionSpec{"--loop-tree-aux", false, [](RunOptions& o, const std::string&) { o.loop_tree_aux = true; }},
    OptionSpec{"--loop-tree-no-aux", false, [](RunOptions& o, const std::string&) { o.loop_tree_aux = false; }},
    OptionSpec{"--classification-rules", true,
               [](RunOptions& o, const std::string& v) { o.classification_rules_path = v; }},
    OptionSpec{"--extend-classification-rules", true,
               [](RunOptions& o, const std::string& v) { o.extend_classification_rules_path = v; }},
    OptionSpec{"--classification-rule-override", true,
               [](RunOptions& o, const std::string& v) { o.classification_rule_overrides.push_back(v); }},
    OptionSpec{"--structural-order", true, set_structural_order},
    OptionSpec{"--symbol-rules", true, [](RunOptions& o, const std::string& v) { o.symbol_rules_path = v; }},
    OptionSpec{"--extend-symbol-rules", true,
               [](RunOptions& o, const std::string& v) { o.extend_symbol_rules_path = v; }},
    OptionSpec{"--event-reconciliation-rules", true,
               [](RunOptions& o, const std::string& v) { o.event_reconciliation_rules_path = v; }},
    OptionSpec{"--extend-event-reconciliation-rules", true,
               [](RunOptions& o, const std::string& v) { o.extend_event_reconciliation_rules_path = v; }},
    OptionSpec{"--sidecar-only", false, [](RunOptions& o, const std::string&) { o.sidecar_only = true; }},
    OptionSpec{"--timings", false, [](RunOptions& o, const std::string&) { o.timings = true; }},
};

// A linear scan; returns nullptr when no entry matches, so the caller tries its other word forms.
const OptionSpec* find_option(std::string_view word) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.word == word) return &spec;
  }
  return nullptr;
}

}  // namespace

std::string next_option_value(int& index, int argc, const char* const* argv, std::string_view option) {
  // Throws when the option is the last word. Otherwise the next word is taken as-is, even if it
  // starts with '-': "--threads -1" yields "-1", which the number parser then rejects.
  if (index + 1 >= argc) throw std::invalid_argument("missing value for " + std::string(option));
  // Advancing the caller's index makes its loop skip the consumed value word.
  ++index;
  return argv[index];
}

std::uint64_t parse_unsigned_option(const std::string& text, std::string_view option, std::uint64_t max_value) {
  const std::optional<std::uint64_t> value = parse_decimal_digits(text, max_value);
  // The message quotes both the option and the offending text, e.g. "invalid integer for
  // --threads: 1x".
  if (!value) throw std::invalid_argument("invalid integer for " + std::string(option) + ": " + text);
  return *value;
}

DistributedRankInput parse_distributed_rank(const std::string& text) {
  const std::size_t equals = text.find('=');
  // The split is at the first '=', so the timeline path may itself hold '='. "=a.db" (no rank) and
  // "3=" (no path) are rejected.
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw std::invalid_argument("--distributed-rank expects RANK=TIMELINE.db: " + text);
  }
  // The rank is capped at the largest int32, so the cast below cannot change it. "3=rank3.db"
  // gives rank 3 and path "rank3.db".
  const std::optional<std::uint64_t> rank =
      parse_decimal_digits(std::string_view(text).substr(0, equals), std::numeric_limits<std::int32_t>::max());
  if (!rank) throw std::invalid_argument("invalid rank in --distributed-rank: " + text);
  return DistributedRankInput{static_cast<std::int32_t>(*rank), text.substr(equals + 1)};
}

std::string program_word(int argc, const char* const* argv) {
  // Falls back to "quillmoth" when argv is empty or argv[0] is null, so usage text always has a
  // program word.
  return argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string("quillmoth");
}

// Returns nullopt after printing help or the version. Any unrecognised word, bad value or invalid
// rules file throws std::invalid_argument or the loader's exception instead.
std::optional<RunOptions> parse_command_line(int argc, const char* const* argv) {
  RunOptions options;
  options.program_path = program_word(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Subcommand words count only before an input path is known. Once a path is set, "analyze"
    // falls through to the unknown-argument error.
    if (word == "analyze" && options.input_path.empty()) {
      std::cerr << "warning: 'quillmoth analyze <path>' is deprecated; use 'quillmoth <path>'\n";
      continue;
    }
    // This must precede --output on the line to redirect it, because options are applied in the
    // order they are read.
    if (word == "export-perfetto" && options.input_path.empty()) {
      options.export_perfetto = true;
      continue;
    }
    // Table options are matched before --help and --version. Those words are not in kOptions, so
    // the order costs nothing.
    if (const OptionSpec* spec = find_option(word)) {
      // A flag's apply receives an empty text and ignores it.
      const std::string value = spec->takes_value ? next_option_value(i, argc, argv, word) : std::string();
      spec->apply(options, value);
      continue;
    }
    if (word == "--help" || word == "-h") {
      print_usage(options.program_path);
      // Nothing is parsed after a help request, so later words, even invalid ones, are never
      // examined.
      return std::nullopt;
    }
    if (word == "--help-advanced") {
      print_advanced_usage(options.program_path);
      return std::nullopt;
    }
    if (word == "--version" || word == "-V") {
      std::cout << "quillmoth " << QUILLMOTH_VERSION << "\n";
      return std::nullopt;
    }
    // Only the first bare word becomes the input path, and --source-db also fills it. A second
    // bare word, or one after --source-db, falls to the error below.
    if (!word.empty() && word[0] != '-' && options.input_path.empty()) {
      options.input_path = word;
      continue;
    }
    // Reached by any word starting with '-' that no branch above knows, by an empty word, and by a
    // second positional path.
    throw std::invalid_argument("unknown argument: " + word);
  }
  return options;
}

// Usage goes to standard error, while the version goes to standard output.
void print_usage(std::string_view program) {
  std::cerr << "usage: " << program
            << " <profile.db-or-profile-dir> [--threads N] [--output ANALYSIS.db] [--context SCHEDULER.jsonl ...] "
               "[--perfetto-out TIMELINE.json[.gz]] [--loop-tree-out PATH|-] [--timings]\n\n"
            << "Writes a self-contained queryable database timeline under a neighboring quillmoth/ directory by "
               "default.\n"
            << "Query its quillmoth_projection_recipe catalog to select a scope and compose analytical projections.\n"
            << "Use quillmoth_analysis_surface to discover the underlying hierarchy, cost, replay, and evidence "
               "relations.\n"
            << "Repeat --context FILE to import runtime scheduling context and exact profiler markers.\n"
            << "Use --loop-tree-out only when a Markdown projection is needed for a human reader. It defaults to a "
               "compact grammar summary; select the exact expanded tree with --loop-tree-view expanded.\n"
            << "Export an existing queryable database timeline with '" << program
            << " export-perfetto analysis.db [--output timeline.json.gz]'.\n"
            << "Add one '--distributed-rank RANK=TIMELINE.db' per rank to align compressed QuillMoth event lanes at "
               "each rank's first event.\n"
            << "For collective comparison, explicitly opt into an auditable end-affine display with "
               "'--distributed-clock-model MODELS.jsonl'.\n"
            << "Use --help-advanced for compatibility and debug options.\n";
}

// Lists the compatibility and debug options. The source-kind names shown are the ones this text
// offers.
void print_advanced_usage(std::string_view program) {
  std::cerr << "usage: " << program
            << " --source-db <profiler.sqlite-or-db> [--threads N] [--source-kind "
               "auto|ascend_sqlite_hot_path|ascend_sqlite_split|hygon_sqlite|cuda_nsys_sqlite] [--grammar-debug-out "
               "PATH|-] [--compat-db-out PATH] [--output PATH|--aug-db-out PATH|--no-aug-db] [--perfetto-out PATH] "
               "[--distributed-rank RANK=TIMELINE.db] [--distributed-clock-model MODELS.jsonl] [--loop-tree-out "
               "PATH|-] [--loop-tree-db-label LABEL] [--loop-tree-device-id N] [--loop-tree-view "
               "compact|expanded|both] [--loop-tree-grammar|--loop-tree-no-grammar] [--loop-tree-full-discovery-cap "
               "N] [--loop-tree-aux|--loop-tree-no-aux] [--context FILE] [--rules-config MODEL.yaml] "
               "[--classification-rules PATH] [--extend-classification-rules PATH] [--classification-rule-override "
               "RULE_ID.FIELD=VALUE] [--match-rules MODEL.yaml] [--structural-order device|host-launch] "
               "[--symbol-rules PATH] [--extend-symbol-rules PATH] [--event-reconciliation-rules PATH] "
               "[--extend-event-reconciliation-rules PATH] [--timings]\n";
}

}  // namespace quillmoth
