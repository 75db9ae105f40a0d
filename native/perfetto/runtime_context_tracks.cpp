#include "perfetto/runtime_context_tracks.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "perfetto/lane_packer.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kContextQueryFailed = "Perfetto context query: ";
constexpr std::string_view kContextReadFailed = "Perfetto context read: ";

constexpr int kHostScopePid = 130;
constexpr int kStepEnvelopePid = 131;
constexpr int kDeviceWorkPid = 132;

// Each query yields track name, slice name, start_ns, end_ns and the args
// object, ordered by start. SQLite writes every text, numbers included.

// The host dispatch scope of every execution whose marker was found once.
constexpr const char* kHostScopeSql = R"sql(
SELECT 'host thread ' || k.global_tid, 'Step ' || e.ordinal || ' · ' || e.phase, k.start_ns, k.end_ns,
       json_object('run_id', e.run_id, 'step_id', e.step_id, 'execution_id', e.execution_id, 'phase', e.phase,
                   'rank', e.worker_rank, 'scheduled_tokens', e.total_scheduled_tokens,
                   'boundary', 'host dispatch scope; not device duration')
FROM quillmoth_v_execution_context e
JOIN quillmoth_context_marker k ON k.execution_id = e.execution_id
WHERE e.support_state = 'supported_marker'
ORDER BY k.start_ns, k.end_ns, k.execution_id, k.source_id, k.source_key
)sql";

// One envelope per step and device over the device work linked to the step;
// a work item listed for several executions of the step counts once.
constexpr const char* kStepEnvelopeSql = R"sql(
WITH work AS (
  SELECT DISTINCT run_id, step_id, device_id, device_work_id, start_ns, end_ns, dur_us
  FROM quillmoth_v_context_device_work
)
SELECT 'device ' || w.device_id, 'Step ' || s.ordinal || ' · ' || s.total_scheduled_tokens || ' tokens',
       MIN(w.start_ns), MAX(w.end_ns),
       json_object('run_id', s.run_id, 'step_id', s.step_id, 'ordinal', s.ordinal, 'device_id', w.device_id,
                   'linked_device_work', COUNT(*), 'summed_device_work_us', SUM(w.dur_us),
                   'duration_semantics', 'observation sum; graph envelopes and members may overlap',
                   'boundary', 'linked device envelope; not busy time or complete membership')
FROM work w
JOIN quillmoth_scheduler_step s ON s.run_id = w.run_id AND s.step_id = w.step_id
GROUP BY s.run_id, s.step_id, w.device_id
ORDER BY MIN(w.start_ns), s.run_id, s.step_id, w.device_id
)sql";

// The device work linked to exactly one step.
constexpr const char* kDeviceWorkSql = R"sql(
SELECT DISTINCT 'device ' || w.device_id, w.symbol, w.start_ns, w.end_ns,
       json_object('run_id', w.run_id, 'step_id', w.step_id, 'ordinal', s.ordinal,
                   'device_work_id', w.device_work_id, 'event_id', w.event_id,
                   'association_basis', w.association_basis)
FROM quillmoth_v_context_device_work w
JOIN quillmoth_scheduler_step s ON s.run_id = w.run_id AND s.step_id = w.step_id
ORDER BY 3, 4, 1, 5, 2
)sql";

// The lanes of one track of one process.
struct ContextTrack {
  LanePacker lanes;
  std::vector<int> tids;  // by lane
};

// What the three queries of one export share: thread ids count up over all
// three processes, so no two tracks share a thread.
struct ContextTrackState {
  RawTraceWriter& writer;
  int last_tid = 0;
  std::map<std::pair<int, std::string>, ContextTrack> lanes;
};

void run_context_track_query(const SqliteConnection& db, ContextTrackState& state, int pid,
                             std::string_view category, const char* sql) {
  const SqliteStatement statement(db.handle(), sql, kContextQueryFailed);
  while (statement.step_row(kContextReadFailed)) {
    const std::string args = column_text(statement, 4);
    const std::int64_t end_ns = column_int64_or(statement, 3, 0);
    const std::int64_t start_ns = column_int64_or(statement, 2, 0);
    const std::string slice_name = column_text(statement, 1);
    std::string track_name = column_text(statement, 0);
    ContextTrack& track = state.lanes[{pid, track_name}];
    const LanePacker::Placement lane = track.lanes.place(start_ns, end_ns);
    if (lane.created) {
      track.tids.push_back(++state.last_tid);
      track_name += " · lane " + std::to_string(lane.lane);
      state.writer.write_thread_metadata(pid, state.last_tid, track_name, state.last_tid);
    }
    state.writer.write_complete_slice(pid, track.tids[static_cast<std::size_t>(lane.lane)], slice_name, start_ns,
                                      end_ns, category, args);
  }
}

bool context_views_present(const SqliteConnection& db) {
  const SqliteStatement gate(db.handle(), "SELECT 1 FROM sqlite_master WHERE name='quillmoth_v_context_device_work'",
                             kContextQueryFailed);
  return gate.step_row(kContextQueryFailed);
}

}  // namespace

void write_runtime_context_tracks(const SqliteConnection& db, RawTraceWriter& writer) {
  if (!context_views_present(db)) return;
  writer.write_process_metadata(kHostScopePid, "Runtime context · host execution scopes", kHostScopePid);
  writer.write_process_metadata(kStepEnvelopePid, "Runtime context · step device envelopes (not busy time)",
                                kStepEnvelopePid);
  writer.write_process_metadata(kDeviceWorkPid, "Runtime context · associated device work", kDeviceWorkPid);
  ContextTrackState state{writer};
  run_context_track_query(db, state, kHostScopePid, "quillmoth.context.host", kHostScopeSql);
  run_context_track_query(db, state, kStepEnvelopePid, "quillmoth.context.step_envelope", kStepEnvelopeSql);
  run_context_track_query(db, state, kDeviceWorkPid, "quillmoth.context.device", kDeviceWorkSql);
}

}  // namespace quillmoth
