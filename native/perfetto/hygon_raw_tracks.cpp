#include "perfetto/hygon_raw_tracks.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "model/sqlite_reader.hpp"
#include "perfetto/lane_packer.hpp"

namespace quillmoth {

namespace {

constexpr int kFirstHygonPid = 10000;

// The columns of one kind: the two key columns that label a thread, the name
// column and the extra columns carried into the arguments.
struct HygonColumns {
  std::string_view key1;
  std::string_view key2;
  std::string_view name;
  std::vector<std::string_view> extras;
};

HygonColumns hygon_columns(HygonTableKind kind) {
  switch (kind) {
    case HygonTableKind::hip:
      return {"pid", "tid", "Name", {"args"}};
    case HygonTableKind::hipops:
      return {"dev_id", "queue_id", "Name", {"PARS"}};
    case HygonTableKind::hipcopy:
    case HygonTableKind::none:
      break;
  }
  return {"dev_id", "queue_id", "Kind", {"Bytes", "MemoryType"}};
}

// hipprof's unsuffixed tables (HIP, OPS, COPY) may lack an extra column,
// which then reads NULL.
bool is_unsuffixed(std::string_view source_table) { return source_table.find('_') == std::string_view::npos; }

// STR_TABLE of a source: (PID, STR_ID) -> STR_NAME; a repeated pair keeps the
// row read last.
using HygonStringNames = std::map<std::pair<std::string, std::string>, std::string>;

HygonStringNames load_hygon_string_names(const SqliteConnection& db, const std::vector<RawTableSource>& sources,
                                         const std::string& source_id) {
  HygonStringNames names;
  for (const RawTableSource& source : sources) {
    if (source.source_id != source_id || source.source_table != "STR_TABLE") continue;
    const SqliteStatement statement = prepare_raw_provider_statement(
        db, "SELECT PID,STR_ID,STR_NAME FROM " + quote_sql_identifier(source.embedded_table_name));
    while (step_raw_provider_row(statement)) {
      names[{column_text(statement, 0), column_text(statement, 1)}] = column_text(statement, 2);
    }
  }
  return names;
}

std::string hygon_query(const SqliteConnection& db, const RawTableSource& source, HygonTableKind kind,
                        const HygonColumns& columns) {
  const bool unsuffixed = is_unsuffixed(source.source_table);
  std::string sql = "SELECT " + raw_rowid_select(source) + ",BeginNs,EndNs,pid,";
  sql += kind == HygonTableKind::hip ? "pid" : columns.key1;
  sql += ',';
  sql += columns.key2;
  sql += ',';
  sql += columns.name;
  sql += ",_Index";
  for (const std::string_view extra : columns.extras) {
    sql += ',';
    const bool present =
        !unsuffixed || has_column(db, source.embedded_table_name, extra, kRawProviderQueryFailed);
    sql += present ? extra : "NULL";
  }
  sql += " FROM " + quote_sql_identifier(source.embedded_table_name) + " WHERE EndNs >= BeginNs ORDER BY BeginNs,EndNs" +
         raw_rowid_order_term(source);
  return sql;
}

// Whether a stored Name is an API number rather than its text: an integer,
// or a text of decimal digits after an optional minus ("-1" as -1).
bool is_integer_name(const SqliteStatement& statement, int column) {
  switch (sqlite3_column_type(statement.handle(), column)) {
    case SQLITE_INTEGER:
      return true;
    case SQLITE_TEXT: {
      const std::string text = column_text(statement, column);
      const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
      return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    }
    default:
      return false;
  }
}

// The API name that begins a HIP call's args ("hipGetDeviceCount" of
// "hipGetDeviceCount(count=8)"); empty when the args hold no call.
std::string_view api_name_of_args(std::string_view args) {
  const std::size_t open = args.find('(');
  if (open == std::string_view::npos) return {};
  std::string_view name = args.substr(0, open);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  return name;
}

// The lanes of one thread label and the tid of each lane.
struct HygonLabelLanes {
  LanePacker lanes;
  std::vector<int> tids;
};

void write_hygon_table(const SqliteConnection& db, RawTraceWriter& writer, PerfettoExportSummary& summary,
                       const RawTableSource& source, HygonTableKind kind, const HygonStringNames& string_names,
                       int pid) {
  const HygonColumns columns = hygon_columns(kind);
  const SqliteStatement statement = prepare_raw_provider_statement(db, hygon_query(db, source, kind, columns));
  const std::string_view kind_name = hygon_table_kind_name(kind);
  writer.write_process_metadata(pid, "Raw provider · " + std::string(kind_name) + " · " + source.source_id, pid);

  std::vector<LocatorColumn> extras = {
      {"source_pid", 3}, {columns.key1, 4}, {columns.key2, 5}, {columns.name, 6}, {"_Index", 7}};
  for (std::size_t i = 0; i < columns.extras.size(); ++i) {
    extras.push_back({columns.extras[i], static_cast<int>(8 + i)});
  }
  const RawSourceLocator locator(source, extras);
  const std::string category = "raw." + std::string(kind_name);
  const std::string name_prefix = std::string(kind_name) + " " + std::string(columns.name) + "=";
  std::map<std::string, HygonLabelLanes, std::less<>> labels;
  int next_tid = 1;
  std::string args;
  std::string label;
  std::string name;
  while (step_raw_provider_row(statement)) {
    // The arguments first: they read each value's stored type, which the
    // text reads below would convert.
    args.clear();
    locator.append(args, statement);
    const std::int64_t begin = sqlite3_column_int64(statement.handle(), 1);
    const std::int64_t end = sqlite3_column_int64(statement.handle(), 2);
    const std::string source_pid = column_text(statement, 3);
    // The stored type is read before any text read converts it.
    const bool integer_name = kind == HygonTableKind::hip && is_integer_name(statement, 6);
    const std::string name_text = column_text(statement, 6);
    label = "pid " + source_pid + " · ";
    label += columns.key1;
    label += ' ';
    label += column_text(statement, 4);
    label += " · ";
    label += columns.key2;
    label += ' ';
    label += column_text(statement, 5);

    auto found = labels.find(label);
    if (found == labels.end()) found = labels.emplace(label, HygonLabelLanes{}).first;
    HygonLabelLanes& lanes = found->second;
    const LanePacker::Placement lane = lanes.lanes.place(begin, end);
    if (lane.created) {
      lanes.tids.push_back(next_tid);
      writer.write_thread_metadata(pid, next_tid, label + " · lane " + std::to_string(lane.lane), next_tid);
      ++next_tid;
    }

    // hipprof stores a HIP call's Name as an API number and the call itself
    // in its args; the number is not a STR_TABLE id (STR_TABLE names kernels).
    // A call whose Name holds nothing (NULL or empty) is named by its args
    // too. A kernel is named by STR_TABLE (an empty STR_NAME names nothing),
    // else by its Name. Every other row, and a Name that names nothing,
    // shows the kind, the column and the text: "HIP Name=12abc", "HIPOPS Name=".
    const bool call_names_it = integer_name || (kind == HygonTableKind::hip && name_text.empty());
    const std::string call = call_names_it ? column_text(statement, 8) : std::string();
    const std::string_view api_name = api_name_of_args(call);
    if (kind == HygonTableKind::hipops && !name_text.empty()) {
      const auto named = string_names.find({source_pid, name_text});
      name = named != string_names.end() && !named->second.empty() ? named->second : name_text;
    } else if (!api_name.empty()) {
      name = api_name;
    } else {
      name = name_prefix + name_text;
    }
    writer.write_complete_slice(pid, lanes.tids[static_cast<std::size_t>(lane.lane)], name, begin, end, category,
                                args);
    ++summary.raw_slices;
  }
}

}  // namespace

void write_hygon_raw_provider_tracks(const SqliteConnection& db, RawTraceWriter& writer,
                                     PerfettoExportSummary& summary, const std::vector<RawTableSource>& sources) {
  int next_pid = kFirstHygonPid;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const RawTableSource& source = sources[i];
    const HygonTableKind kind = hygon_table_kind(source.source_table, source_has_string_table(sources, i));
    if (kind == HygonTableKind::none) continue;
    HygonStringNames string_names;
    if (kind == HygonTableKind::hipops) string_names = load_hygon_string_names(db, sources, source.source_id);
    write_hygon_table(db, writer, summary, source, kind, string_names, next_pid++);
  }
}

}  // namespace quillmoth
