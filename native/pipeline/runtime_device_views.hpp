#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// The ten views over the runtime-device tables, in creation order:
// relations with both ends, synchronisation actions, calls by API layer and
// family, relations seen from anchors, nodes and auxiliary links, and the
// host intervals between anchors with the calls observed inside them (from
// anchors and from nodes). Host activity is computed when a view is read;
// its views hold bounds taken from the runtime calls present when they are
// made, so they are made after the calls are written and remade with them.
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

// At most this many of the longest calls are named in an overlap join.
inline constexpr int kLongCallLimit = 8;

// A call of quillmoth_runtime_call that outlasts every call not named.
struct LongCall {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;  // the latest end of the long calls starting here
};

// How far before an interval's start a call overlapping it can start: no
// call lasts longer than `short_call_ns` but the long calls, one entry per
// start (at most kLongCallLimit).
struct CallDurationBound {
  std::int64_t short_call_ns = 0;
  std::vector<LongCall> long_calls;
};

// The bound of the calls in quillmoth_runtime_call now, from one scan.
CallDurationBound read_call_duration_bound(sqlite3* db);

// The index of quillmoth_runtime_call by (db_idx, provider, clock_domain,
// start_ns, end_ns) that the overlap joins name, and its creation when
// missing (the compatibility index of that name).
inline constexpr std::string_view kCallTimeIndex = "idx_quillmoth_runtime_call_time";
void create_call_time_index(sqlite3* db);

// SELECT `columns` over every pair of an interval row of `intervals` (aliased
// `interval.interval`) and a call `c` of quillmoth_runtime_call observed in
// it (call_in_interval), each pair once. A call that is not long starts at
// most `short_call_ns` before the interval, so the calls are reached through
// the time index by a range on both sides; a long call starting earlier is
// reached by its start. The intervals are the outer loop and the index is
// named: the planner's default guess for an automatic index, or calls as the
// outer loop, would visit every call of a clock for each interval. Holds for
// the calls that `bound` was read from.
std::string overlapping_calls(const HostIntervalColumns& interval, std::string_view intervals,
                              std::string_view columns, const CallDurationBound& bound);

}  // namespace host_activity_sql

}  // namespace quillmoth
