#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quillmoth {

// The ten views over the runtime-device tables, in creation order:
// relations with both ends, synchronisation actions, calls by API layer and
// family, relations seen from anchors, nodes and auxiliary links, and the
// host intervals between anchors with the calls observed inside them (from
// anchors and from nodes). Host activity is computed when a view is read.
// Each is "CREATE VIEW IF NOT EXISTS" on the caller's connection, inside the
// caller's transaction; a failure throws SqliteError
// "failed to materialize compatibility sidecar: " and SQLite's message.
void create_runtime_device_views(sqlite3* db);

// SQL fragments shared by every view that sets host runtime calls beside a host
// interval (here and in the structure bubble views).
namespace host_activity_sql {

// The columns of the interval row `interval` that a call is matched on.
struct HostIntervalColumns {
  std::string_view interval;      // alias of the interval row
  std::string_view support_state;  // its support-state column
  std::string_view clock_domain;   // its clock-domain column
};

// The join condition of a call `call` of quillmoth_runtime_call's columns
// observed in the interval: the interval is "supported_ordered", database,
// provider and clock domain agree, the call overlaps the interval strictly
// (a call touching an end is not observed), and the scope policy
// "same_process" or "same_thread" asks for the same process (and thread).
std::string call_in_interval(const HostIntervalColumns& interval, std::string_view call);

// "<overlap> AS observed_overlap_us, <relation> AS interval_relation": the
// part of the call inside the interval in microseconds (3 decimals), and
// "contained" or "boundary_overlap".
std::string overlap_columns(std::string_view interval, std::string_view call);

// The ROW_NUMBER() expression numbering the calls of each `partition` from 0
// by start, end, then call id.
std::string observed_order(std::string_view partition, std::string_view call);

}  // namespace host_activity_sql

}  // namespace quillmoth
