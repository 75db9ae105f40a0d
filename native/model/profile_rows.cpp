/*
 * Maps the small code enums of profile rows to the fixed texts the output tables print. A value
 * outside the named enumerators, such as one cast from a stored integer, gets a fallback text.
 */
#include "model/profile_rows.hpp"

namespace quillmoth {

std::string_view runtime_provider_text(RuntimeProvider provider) {
  switch (provider) {
    case RuntimeProvider::cuda: return "cuda";
    case RuntimeProvider::ascend: return "ascend";
    // Falls through to the fallback below, which also catches an integer cast to the enum that no
    // case names.
    case RuntimeProvider::unknown: break;
  }
  return "unknown";
}

std::string_view clock_domain_text(ClockDomain clock_domain) {
  // Only profiler_host has its own text; every other value, named or not, reads unknown.
  return clock_domain == ClockDomain::profiler_host ? "profiler_host" : "unknown";
}

std::string_view correlation_kind_text(CorrelationKind correlation_kind) {
  switch (correlation_kind) {
    case CorrelationKind::cuda_correlation_id: return "cuda_correlation_id";
    case CorrelationKind::ascend_connection_id: return "ascend_connection_id";
    case CorrelationKind::unsupported: break;
  }
  return "unsupported";
}

std::string_view protected_interval_kind_text(ProtectedIntervalKind kind) {
  switch (kind) {
    case ProtectedIntervalKind::graph_replay_unit: return "graph_replay_unit";
    case ProtectedIntervalKind::user_window: return "user_window";
    case ProtectedIntervalKind::unknown: break;
  }
  return "unknown";
}

std::string_view protected_interval_boundary_text(IntervalBoundaryPolicy boundary_policy) {
  switch (boundary_policy) {
    case IntervalBoundaryPolicy::no_cross: return "no_cross";
    case IntervalBoundaryPolicy::allow_enclosing: return "allow_enclosing";
    case IntervalBoundaryPolicy::block_any_overlap: return "block_any_overlap";
  }
  // Every enumerator has a case above, so only an out-of-range value reaches this line.
  return "unknown";
}

}  // namespace quillmoth
