#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/native_ir.hpp"
#include "model/sqlite_connection.hpp"

namespace quillmoth {

// One observed (operator, task type) pair of the profile's device tasks.
struct OperatorAuditRow {
  std::string operator_name;  // op_type, else op_name, else comm_name
  std::string task_type;      // empty when the task has none
  std::uint64_t occurrence_count = 0;
  std::uint64_t total_duration_ns = 0;        // negative event durations add 0
  std::uint64_t graph_body_member_count = 0;  // tasks in a graph launch body
  std::uint64_t anchor_event_count = 0;       // tasks whose event an anchor names
};

// The operator inventory in audit order: graph body members, then total
// duration, then occurrences, each larger first; then operator name and task
// type ascending by bytes. Tasks without an operator name, with a trace
// event outside the profile, or standing for host-side records (runtime API
// calls, synchronisations, event records) are left out.
std::vector<OperatorAuditRow> build_operator_audit(const NativeIr& profile);

// Inserts the rows into quillmoth_operator_audit, then the metadata
// operator_audit_status, operator_identity_count and
// operator_occurrence_count. Runs inside the catalog transaction; failures
// throw SqliteError "failed to insert operator audit row: ..." or
// "failed to add operator audit metadata: ...".
void write_operator_audit(const SqliteConnection& db, const std::vector<OperatorAuditRow>& rows);

}  // namespace quillmoth
