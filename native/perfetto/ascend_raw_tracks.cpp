#include "perfetto/ascend_raw_tracks.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/sqlite_reader.hpp"
#include "perfetto/lane_packer.hpp"

namespace quillmoth {

namespace {

constexpr int kFirstAscendPid = 300;
constexpr int kPidsPerSource = 10;
constexpr int kSortIndexAbovePid = 10;
constexpr std::string_view kProcessPrefix = "Raw provider · ";

// STRING_IDS of one source: id -> text.
using StringIdMap = std::unordered_map<std::int64_t, std::string>;

// The text of a string id; else `fallback`, a blank and the id ("CANN_API 17").
std::string_view resolve_string_id(const StringIdMap& ids, std::int64_t id, std::string_view fallback,
                                   std::string& scratch) {
  if (const auto found = ids.find(id); found != ids.end()) return found->second;
  scratch.assign(fallback);
  scratch += ' ';
  append_decimal(scratch, id);
  return scratch;
}

std::int64_t column_int64(const SqliteStatement& statement, int column) {
  return sqlite3_column_int64(statement.handle(), column);
}

const RawTableSource* find_table(const std::vector<const RawTableSource*>& tables, std::string_view name) {
  for (const RawTableSource* table : tables) {
    if (table->source_table == name) return table;
  }
  return nullptr;
}

// Every row of the source's STRING_IDS; a repeated id keeps the row read last.
StringIdMap load_string_ids(const SqliteConnection& db, const RawTableSource* table) {
  StringIdMap ids;
  if (table == nullptr) return ids;
  const SqliteStatement statement =
      prepare_raw_provider_statement(db, "SELECT id,value FROM " + quote_sql_identifier(table->embedded_table_name));
  while (step_raw_provider_row(statement)) ids[column_int64(statement, 0)] = column_text(statement, 1);
  return ids;
}

struct ApiTable {
  std::string_view table;
  int pid_offset;
  std::string_view thread_column;
  std::string_view name_column;
};

constexpr ApiTable kApiTables[] = {
    {"PYTORCH_API", 0, "globalTid", "name"},
    {"CANN_API", 1, "globalTid", "name"},
    {"COMMUNICATION_OP", 2, "deviceId", "opName"},
};

// The column whose values key the threads of an API table; a string id
// column names its threads by the id's text.
struct ThreadColumn {
  std::string_view name;
  bool is_string_id = false;
};

// Communication operations of recent CANN versions carry no deviceId; their
// group, a string id, then keys the threads.
ThreadColumn api_thread_column(const SqliteConnection& db, const ApiTable& api, const RawTableSource& source) {
  if (api.table != "COMMUNICATION_OP") return {api.thread_column};
  const std::string& table = source.embedded_table_name;
  if (!has_column(db, table, "deviceId", kRawProviderQueryFailed) &&
      has_column(db, table, "groupName", kRawProviderQueryFailed)) {
    return {"groupName", true};
  }
  return {api.thread_column};
}

// "globalTid 51 · lane 1", or for a string id column its text
// ("groupName 90.91.105.46%enp189s0f0_60000_0_1736407029972691 · lane 0"),
// the id itself when it has none.
std::string api_thread_name(const ThreadColumn& column, std::int64_t value, std::int64_t lane, const StringIdMap& ids) {
  std::string name(column.name);
  name += ' ';
  const auto text = column.is_string_id ? ids.find(value) : ids.end();
  if (text != ids.end()) {
    name += text->second;
  } else {
    append_decimal(name, value);
  }
  name += " · lane ";
  append_decimal(name, lane);
  return name;
}

// The nesting lanes of one thread value and the tid of each lane.
struct ApiThread {
  NestingLanePacker lanes;
  std::vector<int> tids;
};

// One thread per nesting lane of each thread value ("globalTid 51 · lane 1"),
// tids in the order lanes open.
void write_api_table(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary,
                     const RawTableSource& source, const ApiTable& api, int pid, const StringIdMap& ids) {
  writer.write_process_metadata(pid, std::string(kProcessPrefix) + source.source_table, pid + kSortIndexAbovePid);
  const ThreadColumn thread_column = api_thread_column(db, api, source);
  const std::string quoted_thread = quote_sql_identifier(thread_column.name);
  const SqliteStatement statement = prepare_raw_provider_statement(
      db, "SELECT " + raw_rowid_select(source) + ",startNs,endNs," + quoted_thread + "," +
              quote_sql_identifier(api.name_column) + " FROM " + quote_sql_identifier(source.embedded_table_name) +
              " ORDER BY " + quoted_thread + ",CAST(startNs AS INTEGER),CAST(endNs AS INTEGER) DESC" +
              raw_rowid_order_term(source));
  const RawSourceLocator locator(source, {{thread_column.name, 3}, {api.name_column, 4}});
  const std::string category = "raw." + source.source_table;
  std::map<std::int64_t, ApiThread> threads;
  ApiThread* thread = nullptr;  // of the previous row: rows come by thread value
  std::int64_t thread_value = 0;
  int next_tid = 1;
  std::string args;
  std::string scratch;
  while (step_raw_provider_row(statement)) {
    args.clear();
    locator.append(args, statement);
    const std::int64_t start = column_int64(statement, 1);
    const std::int64_t end = column_int64(statement, 2);
    const std::int64_t value = column_int64(statement, 3);
    if (thread == nullptr || value != thread_value) {
      thread = &threads[value];
      thread_value = value;
    }
    const NestingLanePacker::Placement lane = thread->lanes.place(start, end);
    if (lane.created) {
      thread->tids.push_back(next_tid);
      writer.write_thread_metadata(pid, next_tid, api_thread_name(thread_column, value, lane.lane, ids), next_tid);
      ++next_tid;
    }
    const std::string_view name = resolve_string_id(ids, column_int64(statement, 4), source.source_table, scratch);
    writer.write_complete_slice(pid, thread->tids[static_cast<std::size_t>(lane.lane)], name, start, end, category,
                                args);
    ++summary.raw_slices;
  }
}

// COMPUTE_TASK_INFO as (globalTaskId, name string id) sorted by task id; a
// repeated task id keeps the row read last. Names are resolved when drawn.
using TaskNameIds = std::vector<std::pair<std::int64_t, std::int64_t>>;

TaskNameIds load_task_name_ids(const SqliteConnection& db, const RawTableSource* table) {
  TaskNameIds names;
  if (table == nullptr) return names;
  const std::string from = " FROM " + quote_sql_identifier(table->embedded_table_name);
  // Counted first, so that the list (16 bytes a task) is never regrown.
  const SqliteStatement count = prepare_raw_provider_statement(db, "SELECT COUNT(*)" + from);
  if (step_raw_provider_row(count)) names.reserve(static_cast<std::size_t>(column_int64(count, 0)));
  const SqliteStatement statement = prepare_raw_provider_statement(db, "SELECT globalTaskId,name" + from);
  while (step_raw_provider_row(statement)) names.emplace_back(column_int64(statement, 0), column_int64(statement, 1));
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of one task id, the last read stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i + 1 < names.size() && names[i + 1].first == names[i].first) continue;
    names[kept++] = names[i];
  }
  names.resize(kept);
  return names;
}

// The position of the first entry whose task id is not below `id`, found by
// galloping forward from `hint` (the previous row's): a stream's tasks come
// in id order, so the next one is usually a few entries on. An id below the
// hint's searches the whole list.
std::size_t find_task_name(const TaskNameIds& names, std::int64_t id, std::size_t hint) {
  const auto below = [](const TaskNameIds::value_type& entry, std::int64_t value) { return entry.first < value; };
  std::size_t low = 0;
  std::size_t high = names.size();
  if (hint < names.size() && names[hint].first <= id) {
    low = hint;
    std::size_t step = 1;
    for (; low + step < names.size() && names[low + step].first < id; step *= 2) low += step;
    high = std::min(names.size(), low + step + 1);
  }
  return static_cast<std::size_t>(
      std::lower_bound(names.begin() + static_cast<std::ptrdiff_t>(low),
                       names.begin() + static_cast<std::ptrdiff_t>(high), id, below) -
      names.begin());
}

// One thread per lane of each (deviceId, streamId) ("device 0 · stream 2 ·
// lane 1"): a task takes the lowest lane free at its start. Tids run over the
// whole table in the order lanes open.
void write_task_table(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary,
                      const RawTableSource& source, const RawTableSource* task_info, int pid, const StringIdMap& ids) {
  writer.write_process_metadata(pid, std::string(kProcessPrefix) + "TASK", pid + kSortIndexAbovePid);
  const TaskNameIds task_names = load_task_name_ids(db, task_info);
  const SqliteStatement statement = prepare_raw_provider_statement(
      db, "SELECT " + raw_rowid_select(source) + ",startNs,endNs,deviceId,streamId,globalTaskId,taskType FROM " +
              quote_sql_identifier(source.embedded_table_name) +
              " ORDER BY deviceId,streamId,CAST(startNs AS INTEGER),CAST(endNs AS INTEGER)" +
              raw_rowid_order_term(source));
  const RawSourceLocator locator(source, {{"deviceId", 3}, {"streamId", 4}, {"globalTaskId", 5}, {"taskType", 6}});
  LanePacker lanes;
  std::vector<int> lane_tids;
  std::pair<std::int64_t, std::int64_t> group;
  bool first_row = true;
  std::size_t name_hint = 0;
  int next_tid = 1;
  std::string args;
  std::string scratch;
  while (step_raw_provider_row(statement)) {
    args.clear();
    locator.append(args, statement);
    const std::int64_t start = column_int64(statement, 1);
    const std::int64_t end = column_int64(statement, 2);
    const std::pair<std::int64_t, std::int64_t> row_group{column_int64(statement, 3), column_int64(statement, 4)};
    if (first_row || row_group != group) {
      first_row = false;
      group = row_group;
      lanes = LanePacker();
      lane_tids.clear();
    }
    const LanePacker::Placement lane = lanes.place(start, end);
    if (lane.created) {
      lane_tids.push_back(next_tid);
      std::string name = "device ";
      append_decimal(name, group.first);
      name += " · stream ";
      append_decimal(name, group.second);
      name += " · lane ";
      append_decimal(name, lane.lane);
      writer.write_thread_metadata(pid, next_tid, name, next_tid);
      ++next_tid;
    }
    const std::int64_t task_id = column_int64(statement, 5);
    name_hint = find_task_name(task_names, task_id, name_hint);
    const bool has_task_name = name_hint < task_names.size() && task_names[name_hint].first == task_id;
    const auto task_name = has_task_name ? ids.find(task_names[name_hint].second) : ids.end();
    // A task without a named COMPUTE_TASK_INFO row (notify waits, event
    // records, SDMA copies) is named by the text of its taskType.
    const std::string_view name = task_name != ids.end()
                                      ? std::string_view(task_name->second)
                                      : resolve_string_id(ids, column_int64(statement, 6), "Task", scratch);
    writer.write_complete_slice(pid, lane_tids[static_cast<std::size_t>(lane.lane)], name, start, end, "raw.TASK",
                                args);
    ++summary.raw_slices;
  }
}

// One counter thread per device, tid deviceId + 1 ("device 0 · AICORE MHz").
void write_aicore_frequency(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary,
                            const RawTableSource& source, int pid) {
  writer.write_process_metadata(pid, std::string(kProcessPrefix) + "AICORE frequency", pid + kSortIndexAbovePid);
  const SqliteStatement statement = prepare_raw_provider_statement(
      db, "SELECT " + raw_rowid_select(source) + ",deviceId,timestampNs,freq FROM " +
              quote_sql_identifier(source.embedded_table_name) + " ORDER BY deviceId,timestampNs" +
              raw_rowid_order_term(source));
  std::set<std::int32_t> devices;
  while (step_raw_provider_row(statement)) {
    const std::int32_t device = sqlite3_column_int(statement.handle(), 1);
    const int tid = static_cast<int>(static_cast<std::int64_t>(device) + 1);
    if (devices.insert(device).second) {
      std::string name = "device ";
      append_decimal(name, device);
      name += " · AICORE MHz";
      writer.write_thread_metadata(pid, tid, name, tid);
    }
    writer.write_counter(pid, tid, "AICORE frequency", column_int64(statement, 2), "freq",
                         sqlite3_column_double(statement.handle(), 3));
    ++summary.raw_counter_samples;
  }
}

}  // namespace

void write_ascend_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer,
                                      PerfettoExportSummary& summary, const std::vector<const RawTableSource*>& tables,
                                      std::size_t ordinal) {
  const int base_pid = kFirstAscendPid + kPidsPerSource * static_cast<int>(ordinal);
  const StringIdMap ids = load_string_ids(db, find_table(tables, "STRING_IDS"));
  for (const ApiTable& api : kApiTables) {
    if (const RawTableSource* table = find_table(tables, api.table)) {
      write_api_table(db, writer, summary, *table, api, base_pid + api.pid_offset, ids);
    }
  }
  if (const RawTableSource* task = find_table(tables, "TASK")) {
    write_task_table(db, writer, summary, *task, find_table(tables, "COMPUTE_TASK_INFO"), base_pid + 3, ids);
  }
  if (const RawTableSource* frequency = find_table(tables, "AICORE_FREQ")) {
    write_aicore_frequency(db, writer, summary, *frequency, base_pid + 4);
  }
}

}  // namespace quillmoth
