/*
 * Turns Ascend task rows into operator labels and counts. Task type names are normalized to
 * upper-case identifiers and matched against fixed sets. Operator names are lower-cased and
 * matched by substring, in order, to a family, which is paired with a display name as a
 * "family|Display" label. OperatorLabelCache memoizes one label per task type, op type and op name
 * symbol triple, and operator_signature_text counts those labels into sorted lines.
 * replay_unit_count derives a unit count from task type counts, and collect_task_type_symbol_sets
 * classifies every interned symbol once so that tasks can be tested by SymbolId.
 */
#include "ascend/operator_names.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "model/hash_combine.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// "MODEL_MAINTAINCE" is spelled as some exports write it, beside the correct spelling.
const NameSet& model_or_notify_types() {
  // Function-local statics, built once on first use and shared by every later call.
  static const NameSet names = {"MODEL_EXECUTE", "MODEL_MAINTAINCE", "MODEL_MAINTENANCE", "NOTIFY_WAIT",
                                "NOTIFY_RECORD"};
  return names;
}

const NameSet& unlabelled_types() {
  // Task types in this set get an empty label whatever their op names say.
  static const NameSet names = {"AI_CORE",       "CAPTURE_RECORD",   "CAPTURE_WAIT",      "EVENT_RECORD",
                                "MEM_WRITE_VALUE", "MEMCPY",         "MEMCPY_ASYNC",      "MODEL_EXECUTE",
                                "MODEL_MAINTAINCE", "MODEL_MAINTENANCE", "NOTIFY",        "NOTIFY_RECORD",
                                "NOTIFY_WAIT",   "SDMA",             "WRITE_VALUE"};
  return names;
}

const NameSet& control_types() {
  static const NameSet names = {"CAPTURE_RECORD",   "CAPTURE_WAIT",      "EVENT_RECORD",      "EVENT_WAIT",
                                "MEM_WRITE_VALUE",  "MEM_WAIT_VALUE",    "NOP",               "MODEL_MAINTAINCE",
                                "MODEL_MAINTENANCE", "PROFILING_DISABLE", "PROFILING_ENABLE", "TASK_TIMEOUT_SET"};
  return names;
}

// Substring test, unlike is_any below, which needs the whole text to equal a name.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool is_any(std::string_view text, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace

// Example: " matmul-v2 " gives "MATMUL_V2". The leading space is dropped because nothing has been
// written yet, '-' becomes '_', and the trailing '_' is popped. Bytes outside ASCII letters and
// digits count as separators.
std::string to_upper_identifier(std::string_view text) {
  std::string identifier;
  identifier.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool letter_or_digit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                 (byte >= '0' && byte <= '9');
    if (letter_or_digit) {
      identifier.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : ch);
    } else if (!identifier.empty() && identifier.back() != '_') {
      identifier.push_back('_');  // a run folds into one; leading underscores are never written
    }
  }
  if (!identifier.empty() && identifier.back() == '_') identifier.pop_back();
  return identifier;
}

std::string_view symbol_text_or_empty(const NativeIr& profile, SymbolId symbol) {
  return symbol.valid() ? std::string_view(profile.symbols.at(symbol)) : std::string_view();
}

bool is_communication_task(const TaskRow& task) { return task.comm_name.valid() || task.comm_task_type.valid(); }

bool is_model_or_notify_task_type(std::string_view identifier) { return model_or_notify_types().contains(identifier); }

bool is_unlabelled_task_type(std::string_view identifier) { return unlabelled_types().contains(identifier); }

bool is_control_task_type(std::string_view identifier) { return control_types().contains(identifier); }

std::string_view classify_operator_family(std::string_view name) {
  // ASCII-only lower-casing, so every pattern below is written in lower case.
  std::string lower(name);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const std::string_view n = lower;
  // Checked first, so a name containing dispatch, ffn and combine is labelled moe_fused even
  // though later patterns might also match it.
  if (n.find("dispatchffncombine") != std::string_view::npos ||
      (n.find("dispatch") != std::string_view::npos && n.find("ffn") != std::string_view::npos &&
       n.find("combine") != std::string_view::npos)) {
    return "moe_fused";
  }
  // The first match wins. Because "broadcastto" is tested before "cast", "BroadcastTo" becomes
  // shape, and "FusedAddRmsNorm" becomes norm.
  if (contains_any(n, {"matmul", "gemm"})) return "matmul";
  if (contains_any(n, {"rmsnorm", "rms_norm", "layernorm", "layer_norm"})) return "norm";
  if (contains_any(n, {"attention"})) return "attention";
  if (contains_any(n, {"swiglu"})) return "swiglu";
  if (contains_any(n, {"rope", "rotary"})) return "rope";
  if (contains_any(n, {"broadcastto"})) return "shape";
  if (contains_any(n, {"cast"})) return "cast";
  if (contains_any(n, {"fill", "zeroslike", "oneslike"})) return "fill";
  if (contains_any(n, {"shape", "transpose", "slice", "tile", "expand"})) return "shape";
  if (contains_any(n, {"index", "gather", "scatter"})) return "index";
  if (contains_any(n, {"range"})) return "range";
  if (contains_any(n, {"div", "reciprocal"})) return "div";
  if (contains_any(n, {"pow"})) return "pow";
  if (contains_any(n, {"trig", "cos", "sin"})) return "trig";
  // "cat" is compared as the whole name only, not as a substring.
  if (contains_any(n, {"concat"}) || n == "cat") return "concat";
  if (contains_any(n, {"quant"})) return "quant";
  if (contains_any(n, {"compare", "greaterequal", "less", "logical", "bitwise"})) return "compare";
  // add, sub and mul count only as whole names, so longer names that merely contain them fall
  // through.
  if (contains_any(n, {"elemwise"}) || is_any(n, {"add", "sub", "mul"})) return "elemwise";
  if (contains_any(n, {"copy", "memcpy", "tensor move"})) return "data_move";
  // An empty family means that no pattern matched.
  return "";
}

// Families missing from the table use the fallback, or the family itself when the fallback is
// empty. Example: family "pow" with fallback "PowScalar" gives "PowScalar", while family "norm"
// always gives "RmsNorm", even for a LayerNorm source.
std::string operator_family_display_name(std::string_view family, std::string_view fallback) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kDisplayNames = {{
      {"matmul", "MatMul"},
      {"swiglu", "SwiGlu"},
      {"norm", "RmsNorm"},
      {"rope", "Rope"},
      {"cast", "Cast"},
      {"attention", "Attention"},
      {"moe_fused", "MoeDispatchFFNCombine"},
      {"index", "Index"},
      {"shape", "Shape"},
  }};
  for (const auto& [name, display] : kDisplayNames) {
    if (family == name) return std::string(display);
  }
  return std::string(fallback.empty() ? family : fallback);
}

std::string normalized_operator_label(const NativeIr& profile, const TaskRow& task) {
  const std::string_view task_type = symbol_text_or_empty(profile, task.task_type);
  // Comparing after normalization lets spellings such as "ai core" or "Ai-Core" match AI_CORE.
  if (is_unlabelled_task_type(to_upper_identifier(task_type))) return "";
  // The label source is the op type, then the op name, then the task type itself.
  std::string_view source = symbol_text_or_empty(profile, task.op_type);
  if (source.empty()) source = symbol_text_or_empty(profile, task.op_name);
  if (source.empty()) source = task_type;
  const std::string_view family = classify_operator_family(source);
  // data_move and unknown families yield an empty label, which the signature counting skips.
  if (family.empty() || family == "data_move") return "";
  std::string label(family);
  label += '|';
  label += operator_family_display_name(family, source);
  return label;
}

std::size_t OperatorLabelCache::KeyHash::operator()(
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>& key) const noexcept {
  const auto [type, op_type, op_name] = key;
  return hash_fields(type, op_type, op_name);
}

const std::string& OperatorLabelCache::label(const TaskRow& task) {
  // Keyed by raw symbol values, so tasks with an equal triple share one computed label; a new
  // entry starts empty and is filled once.
  const auto [it, inserted] = labels_.try_emplace({task.task_type.value, task.op_type.value, task.op_name.value});
  if (inserted) it->second = normalized_operator_label(profile_, task);
  return it->second;
}

std::string operator_signature_text(const NativeIr& profile, std::span<const TaskRow* const> tasks) {
  OperatorLabelCache labels(profile);
  return operator_signature_text(labels, tasks);
}

std::string operator_signature_text(OperatorLabelCache& labels, std::span<const TaskRow* const> tasks) {
  // The cache keeps each label at one address, so the counts can view them.
  std::map<std::string_view, std::uint32_t> counts;
  for (const TaskRow* task : tasks) {
    const std::string& label = labels.label(*task);
    if (!label.empty()) ++counts[label];
  }
  std::string text;
  for (const auto& [label, count] : counts) {
    text += label;
    text += ':';
    text += std::to_string(count);
    text += '\n';
  }
  return text;
}

std::uint32_t replay_unit_count(const TaskCountMap& counts, std::uint32_t capture_group_size) {
  // An empty map counts as one unit.
  if (counts.empty()) return 1;
  const auto count_of = [&](std::string_view key) -> std::uint32_t {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  };
  const std::uint32_t executes = count_of("MODEL_EXECUTE");
  const std::uint32_t waits = count_of("NOTIFY_WAIT");
  const std::uint32_t a = capture_group_size;
  // Example with a group size of 4: 10 executes give (10+2)/4 = 3, and 1 execute gives 0, which is
  // raised to 1.
  if (a >= 2) {
    // Rounded half up, in 64 bits so that a count near the 32-bit limit does not wrap.
    const auto rounded = [a](std::uint32_t count) {
      const auto quotient = static_cast<std::uint32_t>((std::uint64_t{count} + a / 2) / a);
      return quotient == 0 ? 1u : quotient;
    };
    if (executes > 0) return rounded(executes);
    if (waits > 0) return rounded(waits);
    return 1;
  }
  if (executes > 0) return executes;
  // With a group size below 2 the raw counts are used. Waits are divided only when exactly
  // divisible: 58 gives 2, while 30 stays 30.
  if (waits > 0) return waits % 29 == 0 ? waits / 29 : waits;
  return 1;
}

TaskTypeSymbolSets collect_task_type_symbol_sets(const InternTable<SymbolId>& symbols) {
  TaskTypeSymbolSets sets;
  // One pass over every symbol value. A symbol can land in several sets; NOTIFY_WAIT, for
  // instance, joins both model_or_notify and notify_wait.
  for (std::uint32_t value = 0; value < symbols.size(); ++value) {
    const SymbolId symbol{value};
    const std::string identifier = to_upper_identifier(symbols.at(symbol));
    if (is_model_or_notify_task_type(identifier)) sets.model_or_notify.insert(symbol);
    if (identifier == "NOTIFY_WAIT") sets.notify_wait.insert(symbol);
    if (identifier == "NOTIFY_RECORD") sets.notify_record.insert(symbol);
    if (identifier == "MODEL_EXECUTE") sets.model_execute.insert(symbol);
  }
  return sets;
}

bool symbol_in_class(const std::unordered_set<SymbolId>& symbols, SymbolId symbol) {
  // An invalid symbol is never in any class, even if the set holds its raw value.
  return symbol.valid() && symbols.contains(symbol);
}

}  // namespace quillmoth::ascend_sqlite_detail
