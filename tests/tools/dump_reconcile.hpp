#pragma once

#include <ostream>

#include "model/event_reconciliation_types.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::tools {

// Prints a reconciliation result as tab-separated text: one "# policy" line,
// the count of decisions per status, one line per decision (index, rule id,
// status, reason code, contained fraction, canonical event and interval)
// and one line per member (decision index, "task-N" or "comm-N", its event,
// role and the timing, symbol and cost flags).
void print_reconciliation(std::ostream& out, const EventReconciliationResult& result);

// Prints the rows the four event-reconciliation tables of a sidecar hold for
// the profile's result (database index 0), each table after the header line
// of its column list, in the writer's row order.
void print_reconciliation_rows(std::ostream& out, const NativeIr& profile);

}  // namespace quillmoth::tools
