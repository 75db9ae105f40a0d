#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// What the value of a "timing KEY=VALUE" line is.
enum class TimingValue : std::uint8_t {
  milliseconds,         // steady-clock milliseconds, as a decimal number
  count,                // an unsigned decimal count
  text,                 // a word, such as the grammar's stop reason
  device_milliseconds,  // a device id, a blank, then milliseconds
};

// Every key of a timing line, declared once: X(key, value kind). The key's
// text is the enumerator's name. Stages name their lines by these keys only,
// so a key cannot be spelled two ways.
#define QUILLMOTH_TIMING_KEYS(X)                                     \
  /* The per-input run. */                                           \
  X(load_ms, milliseconds)                                           \
  X(source_kind, text)                                               \
  X(build_anchor_tokens_ms, milliseconds)                            \
  X(compat_db_ms, milliseconds)                                      \
  X(augmented_db_ms, milliseconds)                                   \
  X(perfetto_export_ms, milliseconds)                                \
  X(loop_tree_rows_ms, milliseconds)                                 \
  X(loop_tree_markdown_ms, milliseconds)                             \
  /* Augmented database publication. */                              \
  X(augmented_packaging_ms, milliseconds)                            \
  X(augmented_sidecar_ms, milliseconds)                              \
  X(augmented_catalog_ms, milliseconds)                              \
  /* Loader steps; Hygon shares the first two. */                    \
  X(load_sqlite_open_ms, milliseconds)                               \
  X(load_inventory_ms, milliseconds)                                 \
  X(load_string_ids_ms, milliseconds)                                \
  X(load_runtime_calls_ms, milliseconds)                             \
  X(load_compute_info_ms, milliseconds)                              \
  X(load_cann_api_metadata_ms, milliseconds)                         \
  X(load_communication_task_info_ms, milliseconds)                   \
  X(load_task_rows_ms, milliseconds)                                 \
  X(load_communication_op_rows_ms, milliseconds)                     \
  X(load_stream_info_capture_ms, milliseconds)                       \
  X(load_cann_api_capture_slots_ms, milliseconds)                    \
  X(load_aclgraph_capture_instances_ms, milliseconds)                \
  X(load_aclgraph_launch_occurrences_ms, milliseconds)               \
  X(load_aclgraph_launch_bodies_ms, milliseconds)                    \
  X(load_aclgraph_launch_activities_ms, milliseconds)                \
  X(load_replay_composition_candidates_ms, milliseconds)             \
  X(load_aclgraph_replay_units_ms, milliseconds)                     \
  X(load_cuda_sqlite_open_ms, milliseconds)                          \
  X(load_cuda_inventory_ms, milliseconds)                            \
  X(load_cuda_strings_ms, milliseconds)                              \
  X(load_cuda_kernels_ms, milliseconds)                              \
  X(load_cuda_auxiliary_ms, milliseconds)                            \
  X(load_cuda_graph_trace_ms, milliseconds)                          \
  X(load_hygon_strings_ms, milliseconds)                             \
  X(load_hygon_hipops_ms, milliseconds)                              \
  X(load_hygon_hipcopy_ms, milliseconds)                             \
  /* Loop-tree structure recovery and rows. */                       \
  X(loop_tree_tokens_ms, milliseconds)                               \
  X(loop_tree_device_count, count)                                   \
  X(loop_tree_structural_projection_ms_device, device_milliseconds)  \
  X(loop_tree_grammar_stop_reason, text)                             \
  X(loop_tree_grammar_steps, count)                                  \
  X(loop_tree_grammar_live_nodes, count)                             \
  X(loop_tree_grammar_macro_defs, count)                             \
  X(loop_tree_grammar_last_before_nodes, count)                      \
  X(loop_tree_grammar_last_after_nodes, count)                       \
  X(loop_tree_grammar_last_gain, count)                              \
  X(loop_tree_grammar_last_replace_count, count)                     \
  X(loop_tree_aux_rows_ms, milliseconds)                             \
  X(loop_tree_coverage_rows_ms, milliseconds)                        \
  /* Materialisation pipeline stages. */                             \
  X(sidecar_symbol_rows_ms, milliseconds)                            \
  X(runtime_device_rows_ms, milliseconds)                            \
  X(runtime_device_write_ms, milliseconds)                           \
  X(sidecar_timeline_rows_ms, milliseconds)                          \
  X(sidecar_timeline_write_ms, milliseconds)                         \
  X(sidecar_graph_rows_write_ms, milliseconds)                       \
  X(sidecar_anchor_rows_write_ms, milliseconds)                      \
  X(sidecar_aux_rows_write_ms, milliseconds)                         \
  X(sidecar_structural_rows_write_ms, milliseconds)                  \
  X(sidecar_collective_rows_write_ms, milliseconds)                  \
  X(structural_views_schema_ms, milliseconds)                        \
  X(structural_views_drop_views_ms, milliseconds)                    \
  X(structural_views_indexes_ms, milliseconds)                       \
  X(structural_views_create_views_ms, milliseconds)                  \
  X(structural_views_analyze_ms, milliseconds)                       \
  X(structural_views_commit_ms, milliseconds)                        \
  X(structural_views_ms, milliseconds)                               \
  X(sidecar_semantic_rows_views_ms, milliseconds)                    \
  X(sidecar_evidence_role_ms, milliseconds)                          \
  /* The evidence-role stage: its build, writer phases and write. */ \
  X(evidence_role_build_rows_ms, milliseconds)                       \
  X(evidence_role_schema_clear_ms, milliseconds)                     \
  X(evidence_role_policy_write_ms, milliseconds)                     \
  X(evidence_role_decision_write_ms, milliseconds)                   \
  X(evidence_role_compact_relation_write_ms, milliseconds)           \
  X(evidence_role_indexes_views_ms, milliseconds)                    \
  X(evidence_role_commit_ms, milliseconds)                           \
  X(evidence_role_write_rows_ms, milliseconds)

enum class TimingKey : std::uint8_t {
#define QUILLMOTH_TIMING_KEY_ENUMERATOR(key, value) key,
  QUILLMOTH_TIMING_KEYS(QUILLMOTH_TIMING_KEY_ENUMERATOR)
#undef QUILLMOTH_TIMING_KEY_ENUMERATOR
};

struct TimingKeyInfo {
  TimingKey key;
  std::string_view name;
  TimingValue value;
};

// The declared keys, in declaration order.
const std::vector<TimingKeyInfo>& timing_keys();

// The key's text; "unknown_timing_key" for a value outside the declaration.
std::string_view timing_key_name(TimingKey key);

// Milliseconds as a plain decimal number, never in exponent form and without
// trailing zeros: 12.5, 0.00005, 1500000.
std::string format_milliseconds(double milliseconds);

// Where a stage's warnings, timing lines and inventory lines go. Library code
// writes only here; the command line decides what the sink does with them.
// Each call writes one whole line.
class DiagnosticsSink {
 public:
  virtual ~DiagnosticsSink() = default;

  // "warning: " + text.
  void warning(std::string_view text);

  // "timing KEY=VALUE" in the value kind of the key; a key used with the
  // wrong kind is a std::logic_error.
  void timing(TimingKey key, double milliseconds);
  void timing_count(TimingKey key, std::uint64_t count);
  void timing_text(TimingKey key, std::string_view text);
  void device_timing(TimingKey key, std::uint32_t device, double milliseconds);

  // A line that reports what an input holds, written as given, such as
  // "split_inventory db=PATH table=TASK rows=12".
  void inventory(std::string_view line);

 protected:
  // One line without its line feed.
  virtual void write_line(std::string_view line) = 0;
};

// Writes each line with a line feed to a stream, in one write per line; its
// control bytes are escaped (escape_control_bytes), so a line that quotes
// a node key or a multi-line text stays one line.
class StreamDiagnostics final : public DiagnosticsSink {
 public:
  explicit StreamDiagnostics(std::ostream& out) : out_(out) {}

 private:
  void write_line(std::string_view line) override;
  std::ostream& out_;
};

// Keeps the lines, in order, for the caller to read.
class CollectedDiagnostics final : public DiagnosticsSink {
 public:
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined, each ending in a line feed.
  std::string text() const;

 private:
  void write_line(std::string_view line) override;
  std::vector<std::string> lines_;
};

// A sink that drops every line: the default of options whose caller names
// no sink.
DiagnosticsSink& discarded_diagnostics();

}  // namespace quillmoth
