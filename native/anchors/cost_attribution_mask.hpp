#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "model/ids.hpp"

namespace quillmoth {

// One flag per trace event, indexed by TraceEventId: set when the event's
// time may be charged to an anchor as auxiliary cost.
struct CostAttributionMask {
  std::vector<std::uint8_t> attributed;

  // Throws std::out_of_range "cost-attribution event id is out of range" for
  // the absent id or one past the mask.
  bool is_attributed(TraceEventId event) const {
    if (!event.valid() || event.value >= attributed.size()) {
      throw std::out_of_range("cost-attribution event id is out of range");
    }
    return attributed[event.value] != 0;
  }
};

}  // namespace quillmoth
