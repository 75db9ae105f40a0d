/*
 * Loads Hygon kernel tables and labels each kernel by its name. A kernel's name is lower-cased and
 * run through an ordered rule list, and the first rule that matches supplies the operation type;
 * when no rule matches, or the matching rule has an empty label, the kernel's own name is the
 * type. The loader caches one classification per distinct interned name, so each name goes through
 * the rules once per table call. It then registers the row's stream and appends a HIP_KERNEL event
 * and task.
 */
#include <optional>
#include <regex>

#include "cuda_hygon/hygon_access.hpp"
#include "model/ascii_case.hpp"

namespace quillmoth::hygon_detail {

namespace {

enum class HygonRuleTest {
  contains_any,         // the name contains any of the patterns
  begins_and_contains,  // the name begins with the first pattern and contains the second
  equals,               // the name is the pattern
  norm_kernel,          // the name is a norm_kernel<64|256, true|false> signature
};

// One kernel-name rule: the first rule whose test holds gives its label
// (an empty label keeps the kernel's own name as its operation type).
struct HygonKernelRule {
  HygonRuleTest test;
  std::vector<std::string_view> patterns;
  std::string_view label;
};

// Built once on first call. Order matters because classification stops at the first hit: the
// empty-label post-GSU rule claims a name before the MatMul rule can, and the norm_kernel rule
// comes before the generic Norm and RmsNorm rules. Patterns are lower case because they are
// matched against the lower-cased name.
const std::vector<HygonKernelRule>& hygon_kernel_rules() {
  using enum HygonRuleTest;
  static const std::vector<HygonKernelRule> rules = {
      // A post-GSU GEMM pass is not the matrix multiply itself.
      {contains_any, {"cijk_b_postgsu"}, ""},
      {contains_any,
       {"cijk_alik_bljk_bbh", "cijk_alik_bjlk_sb", "cijk_alik_bljk_sb_", "cijk_ailk_bljk_sb_", "cijk_ailk_bljk_i8ii_"},
       "MatMul"},
      {begins_and_contains,
       {"void ck_tile::kentry<", "ck_tile::smoothquant<ck_tile::smoothquantpipelinetorch<"},
       "SmoothQuant"},
      {equals, {"scale_tile(int const*, float const*, float const*, unsigned short*, int)"}, "Int8GemmEpilogue"},
      {equals, {"silu_mul_tile(unsigned short const*, unsigned short const*, unsigned short*, int)"}, "SiluMul"},
      {equals,
       {"qwen_rope_bf16_pair(unsigned short const*, unsigned short const*, unsigned short const*, unsigned short "
        "const*, unsigned short*, unsigned short*, int, int, int, int)"},
       "QwenRoPE"},
      {norm_kernel, {}, ""},
      {contains_any, {"qwen35_gdn_decode_kernel"}, "MambaDeltaRule"},
      {contains_any, {"qwen35_gdn_qk_state_kernel"}, "MambaStatePrep"},
      {contains_any, {"flash_fwd_kernel"}, "FlashAttention"},
      {contains_any, {"kernel_unified_attention"}, "Attention"},
      {contains_any, {"reshape_and_cache_kernel_flash"}, "KVCacheUpdate"},
      {contains_any, {"rotary_kernel", "_triton_mrope_forward"}, "Rope"},
      {contains_any, {"layer_norm_fwd_kernel", "l2norm_fwd_kernel2", "vectorized_layer_norm_kernel"}, "Norm"},
      {contains_any, {"triton_red_fused__to_copy_add_mean_mul_pow_rsqrt_0"}, "RmsNorm"},
      {contains_any, {"act_and_mul_kernel", "gelucudakernelimpl"}, "Activation"},
      {contains_any, {"_causal_conv1d_fwd_kernel", "_causal_conv1d_update_kernel"}, "MambaConv"},
      {contains_any, {"chunk_scaled_dot_kkt_fwd_kernel"}, "MambaChunk"},
      {contains_any, {"chunk_gated_delta_rule_fwd_kernel", "fused_recurrent_gated_delta_rule"}, "MambaDeltaRule"},
      {contains_any, {"chunk_fwd_kernel_o"}, "MambaChunkOut"},
      {contains_any, {"chunk_local_cumsum_scalar_kernel"}, "MambaScan"},
      {contains_any, {"merge_16x16_to_64x64_inverse_kernel"}, "MambaLayout"},
      {contains_any, {"recompute_w_u_fwd_kernel"}, "MambaRecompute"},
      {contains_any, {"reduce_segments"}, "MambaSegmentReduce"},
      {contains_any, {"fused_gdn_gating_kernel"}, "MambaGate"},
  };
  return rules;
}

// The Qwen RMS norm kernel, e.g. "void norm_kernel<64, true>(unsigned short
// const*, ..., int, float, float, int)"; its second parameter tells whether
// the gate is fused.
constexpr std::string_view kNormKernelPrefix = "void norm_kernel<";

std::optional<std::string_view> classify_norm_kernel(std::string_view match_text) {
  // Compiled once; it demands the whole signature, with template arguments 64 or 256 and true or
  // false, the fixed parameter list and an optional trailing int; group 2 captures the boolean.
  static const std::regex expression(
      R"(^void norm_kernel<(64|256), (true|false)>\(unsigned short const\*, unsigned short const\*, )"
      R"(unsigned short const\*, unsigned short const\*, unsigned short\*, unsigned short\*, int, float, )"
      R"(float(, int)?\)$)",
      std::regex::ECMAScript);
  // The cheap prefix test turns away most names before the regex runs.
  if (!match_text.starts_with(kNormKernelPrefix)) return std::nullopt;
  std::match_results<std::string_view::const_iterator> groups;
  if (!std::regex_match(match_text.begin(), match_text.end(), groups, expression)) return std::nullopt;
  // E.g. "void norm_kernel<256, false>(...)" gives RmsNormOptionalGate; a prefixed name that fails
  // the regex gets no label here and goes on to the later rules.
  return groups[2].str() == "true" ? "QwenRmsNorm" : "RmsNormOptionalGate";
}

bool contains(std::string_view text, std::string_view pattern) { return text.find(pattern) != std::string_view::npos; }

// The rule's label when its test holds for the name.
std::optional<std::string_view> apply_rule(const HygonKernelRule& rule, std::string_view text) {
  switch (rule.test) {
    case HygonRuleTest::contains_any:
      for (const std::string_view pattern : rule.patterns) {
        if (contains(text, pattern)) return rule.label;
      }
      return std::nullopt;
    case HygonRuleTest::begins_and_contains:
      // These tests index patterns directly, so a begins_and_contains rule needs two patterns and
      // an equals rule one.
      if (text.starts_with(rule.patterns[0]) && contains(text, rule.patterns[1])) return rule.label;
      return std::nullopt;
    case HygonRuleTest::equals:
      if (text == rule.patterns[0]) return rule.label;
      return std::nullopt;
    case HygonRuleTest::norm_kernel:
      return classify_norm_kernel(text);
  }
  return std::nullopt;
}

// The classification of one distinct kernel name.
struct HygonKernelClass {
  bool classified = false;
  std::string_view label;
};

}  // namespace

std::string_view classify_hygon_kernel(std::string_view match_text) {
  for (const HygonKernelRule& rule : hygon_kernel_rules()) {
    if (const std::optional<std::string_view> label = apply_rule(rule, match_text)) return *label;
  }
  // An empty view means no rule matched.
  return {};
}

// A HIPOPS_ row is one kernel on a device queue; its Name is a STR_TABLE id.
void load_hygon_hipops_table(const ReadOnlyDatabase& db, NativeIr& profile, HygonStreamMap& streams,
                             SourceRefId source_ref, const std::string& table, const HygonStringTable& strings) {
  const ProfileStatement statement(db, hygon_device_row_query(table, "Name, _Index, rowid"));
  using sqlite_profile_detail::column_non_negative;
  const std::string error_prefix = "failed to load Hygon HIPOPS table " + table + ": ";
  std::vector<HygonKernelClass> classes_by_name;  // indexed by the name's SymbolId
  std::uint64_t row_number = 0;
  while (sqlite_profile_detail::step_row(statement, error_prefix)) {
    const HygonDeviceSpan span = read_hygon_device_span(statement, table, ++row_number);
    // Name falls back to -1; an id missing from STR_TABLE is named from the number, e.g. id 99
    // becomes "hip_kernel_99".
    const std::int64_t name_id = sqlite_profile_detail::column_int64_or(statement, 4, -1);
    const std::int64_t index = column_non_negative(statement, 5);
    const auto text = strings.find(name_id);
    const SymbolId name = text != strings.end() ? profile.symbols.intern(std::string_view(text->second))
                                                : profile.symbols.intern("hip_kernel_" + std::to_string(name_id));
    // When a newly interned id lies past the cache's end, the cache grows to the symbol count so
    // the index below is in range.
    if (name.value >= classes_by_name.size()) classes_by_name.resize(profile.symbols.size());
    HygonKernelClass& kernel_class = classes_by_name[name.value];
    const std::string& name_text = profile.symbols.at(name);
    if (!kernel_class.classified) {
      kernel_class.label = classify_hygon_kernel(ascii_lower(name_text));
      kernel_class.classified = true;
    }
    register_device_stream(profile, streams, source_ref, span.device_id, span.queue_id);
    // An unlabeled kernel keeps its full, original-case name as its operation type.
    const std::string_view op_type = kernel_class.label.empty() ? std::string_view(name_text) : kernel_class.label;
    append_hygon_device_event(profile, {.source_ref = source_ref,
                                        .source_row_id = column_non_negative(statement, 6),
                                        .span = span,
                                        .raw_task_id = index,
                                        .raw_global_task_id = index,
                                        .event_name = name_text,
                                        .task_type = "HIP_KERNEL",
                                        .op_name = name_text,
                                        .op_type = op_type});
  }
}

}  // namespace quillmoth::hygon_detail
