#include "model/profile_rows.hpp"

namespace quillmoth {

std::string_view runtime_provider_text(std::uint8_t provider) {
  switch (provider) {
    case kRuntimeProviderCuda: return "cuda";
    case kRuntimeProviderAscend: return "ascend";
    default: return "unknown";
  }
}

std::string_view clock_domain_text(std::uint8_t clock_domain) {
  return clock_domain == kClockDomainProfilerHost ? "profiler_host" : "unknown";
}

std::string_view correlation_kind_text(std::uint8_t correlation_kind) {
  switch (correlation_kind) {
    case kCorrelationCudaCorrelationId: return "cuda_correlation_id";
    case kCorrelationAscendConnectionId: return "ascend_connection_id";
    default: return "unsupported";
  }
}

std::string_view protected_interval_kind_text(std::uint32_t kind) {
  switch (kind) {
    case kProtectedIntervalGraphReplayUnit: return "graph_replay_unit";
    case kProtectedIntervalUserWindow: return "user_window";
    default: return "unknown";
  }
}

std::string_view protected_interval_boundary_text(std::uint32_t boundary_policy) {
  switch (boundary_policy) {
    case kBoundaryNoCross: return "no_cross";
    case kBoundaryAllowEnclosing: return "allow_enclosing";
    case kBoundaryBlockAnyOverlap: return "block_any_overlap";
    default: return "unknown";
  }
}

}  // namespace quillmoth
