#pragma once

// The compact records behind RuntimeDeviceRows, shared by the matching
// steps and the anchor steps of build_runtime_device_rows. Rows are named by
// their row number: a runtime call by its RuntimeCallId, device work by its
// position (the task device work first, then one row per graph launch), a
// relation by its position.

#include <cstdint>
#include <string>
#include <vector>

#include "model/enum_words.hpp"
#include "model/native_ir.hpp"
#include "relations/runtime_device_rows.hpp"

namespace quillmoth::runtime_device_detail {

inline constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;

enum class RelationKind : std::uint8_t { provider_correlation, graph_launch };

// The vocabulary of the relation columns: each word once, rows hold its code.
enum class RelationWord : std::uint8_t {
  cuda_correlation_id,
  ascend_connection_id,
  unsupported,
  missing_provider_identifier,
  cuda_correlation_id_time_containment,
  ascend_notify_completion_adjacent,
  ascend_notify_ordered_fallback,
  cuda_graph_launch_correlation,
  unmatched_graph_launch,
  open,
  direct_provider_identifier,
  candidate_provider_identifier,
  rejected_provider_identifier,
  direct_identifier_time_disambiguated,
  rejected_by_time_containment,
  exact_provider_identifier,
  validated_adapter_relation,
  candidate_adapter_relation,
  missing_device_identifier,
  unmatched_device_work,
  unmatched_runtime_call,
  supported_exact,
  supported_deterministic,
  ambiguous_device_scope,
  device_scope_mismatch,
  ambiguous_runtime_candidates,
  rejected_reused_correlation_id,
  missing_runtime_identifier,
  unsupported_provider_schema,
};

inline constexpr EnumWord<RelationWord> kRelationWords[] = {
    {RelationWord::cuda_correlation_id, "cuda_correlation_id"},
    {RelationWord::ascend_connection_id, "ascend_connection_id"},
    {RelationWord::unsupported, "unsupported"},
    {RelationWord::missing_provider_identifier, "missing_provider_identifier"},
    {RelationWord::cuda_correlation_id_time_containment, "cuda_correlation_id_time_containment"},
    {RelationWord::ascend_notify_completion_adjacent, "ascend_notify_completion_adjacent"},
    {RelationWord::ascend_notify_ordered_fallback, "ascend_notify_ordered_fallback"},
    {RelationWord::cuda_graph_launch_correlation, "cuda_graph_launch_correlation"},
    {RelationWord::unmatched_graph_launch, "unmatched_graph_launch"},
    {RelationWord::open, "open"},
    {RelationWord::direct_provider_identifier, "direct_provider_identifier"},
    {RelationWord::candidate_provider_identifier, "candidate_provider_identifier"},
    {RelationWord::rejected_provider_identifier, "rejected_provider_identifier"},
    {RelationWord::direct_identifier_time_disambiguated, "direct_identifier_time_disambiguated"},
    {RelationWord::rejected_by_time_containment, "rejected_by_time_containment"},
    {RelationWord::exact_provider_identifier, "exact_provider_identifier"},
    {RelationWord::validated_adapter_relation, "validated_adapter_relation"},
    {RelationWord::candidate_adapter_relation, "candidate_adapter_relation"},
    {RelationWord::missing_device_identifier, "missing_device_identifier"},
    {RelationWord::unmatched_device_work, "unmatched_device_work"},
    {RelationWord::unmatched_runtime_call, "unmatched_runtime_call"},
    {RelationWord::supported_exact, "supported_exact"},
    {RelationWord::supported_deterministic, "supported_deterministic"},
    {RelationWord::ambiguous_device_scope, "ambiguous_device_scope"},
    {RelationWord::device_scope_mismatch, "device_scope_mismatch"},
    {RelationWord::ambiguous_runtime_candidates, "ambiguous_runtime_candidates"},
    {RelationWord::rejected_reused_correlation_id, "rejected_reused_correlation_id"},
    {RelationWord::missing_runtime_identifier, "missing_runtime_identifier"},
    {RelationWord::unsupported_provider_schema, "unsupported_provider_schema"},
};

std::string_view relation_word(RelationWord word);

struct RelationRecord {
  std::uint32_t runtime_call = kNoRow;
  std::uint32_t device_work = kNoRow;
  std::uint32_t runtime_candidate_count = 0;
  std::uint32_t device_candidate_count = 0;
  RelationKind kind = RelationKind::provider_correlation;
  RelationWord match_policy = RelationWord::open;
  RelationWord evidence_level = RelationWord::open;
  RelationWord support_state = RelationWord::open;
};

struct AnchorRelationRecord {
  std::uint32_t anchor = 0;
  std::uint32_t relation = 0;
  bool through_graph_launch = false;
};

// The distinct supported launch calls of one anchor: how many, and the call
// when there is exactly one.
struct AnchorLaunchCalls {
  std::uint32_t single_call = kNoRow;
  std::uint32_t count = 0;
};

struct HostIntervalRecord {
  std::uint32_t left_anchor = 0;
  std::uint32_t right_anchor = 0;
};

// Everything the five lists make their rows from.
struct RuntimeDeviceRecords {
  const NativeIr* profile = nullptr;
  std::uint32_t db_idx = 0;
  // The relation source texts of each source reference, by its id.
  std::vector<std::string> runtime_call_texts;
  std::vector<std::string> device_event_texts;
  std::vector<std::string> graph_launch_texts;
  // The task of each task device work row; graph launch rows follow them.
  std::vector<std::uint32_t> task_work;
  std::vector<RelationRecord> relations;
  std::vector<AnchorRelationRecord> anchor_relations;
  std::vector<AnchorLaunchCalls> anchor_calls;  // by anchor id
  std::vector<HostIntervalRecord> intervals;

  std::size_t device_work_count() const { return task_work.size() + profile->graph_launch_occurrences.size(); }
  // kDeviceWorkEventIdPrefix or kDeviceWorkGraphLaunchIdPrefix and N, of a position.
  std::string device_work_id(std::uint32_t position) const;
};

// The last two steps of the build, run once the relations are complete: the
// relations reached from every anchor through its event and graph launch,
// then the host gap between the supported launch calls of neighbouring
// anchors of each device.
void build_anchor_runtime_relations(RuntimeDeviceRecords& records);
void build_anchor_host_intervals(RuntimeDeviceRecords& records);

// The words and decimal texts the runtime call rows hold.
std::string_view runtime_provider_word(RuntimeProvider provider);
std::string_view clock_domain_word(ClockDomain clock_domain);
// The decimal of a non-negative value; empty for a negative one.
std::string decimal_or_empty(std::int64_t value);

// The rows of one relation, anchor relation and host interval record.
std::string format_relation_id(std::uint32_t position);
std::string runtime_call_id_or_empty(std::uint32_t runtime_call);
RuntimeDeviceRelationRow make_relation_row(const RuntimeDeviceRecords& records, std::uint32_t position);
AnchorRuntimeRelationRow make_anchor_runtime_relation_row(const RuntimeDeviceRecords& records, std::size_t position);
AnchorHostIntervalRow make_anchor_host_interval_row(const RuntimeDeviceRecords& records, std::size_t position);

}  // namespace quillmoth::runtime_device_detail
