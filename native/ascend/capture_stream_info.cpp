/*
 * Finds, tests and reads the stream_info.db that goes with a monolithic Ascend database, turning
 * its CaptureStreamInfo rows into per-(device, model) capture groups. locate_stream_info_db picks
 * the path, has_capture_stream_info_table checks the schema, and load_capture_stream_info builds
 * its query from the columns present, groups the rows and derives the capture group size. The
 * _usable and _or_empty forms wrap the test and the read so that an SQLite runtime_error becomes a
 * warning and an absent result.
 */
#include "ascend/capture_stream_info.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ascend/capture_dictionary.hpp"
#include "model/file_checks.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

namespace fs = std::filesystem;

// The stream column is checked apart from these, since either stream_id or model_stream_id will
// do.
constexpr const char* kCaptureStreamInfoRequiredColumns[] = {"device_id", "model_id"};

fs::path stream_info_under(const fs::path& folder) { return folder / "host" / "sqlite" / "stream_info.db"; }

// The one PROF_* folder beside an ASCEND_PROFILER_OUTPUT folder; none when
// unless there is exactly one. An entry counts when it resolves to a folder.
std::optional<fs::path> single_prof_folder(const fs::path& parent) {
  // A relative database path "ASCEND_PROFILER_OUTPUT/x.db" has an empty
  // parent: the folder beside it is the current one.
  const fs::path listed = parent.empty() ? fs::path(".") : parent;
  std::optional<fs::path> found;
  std::size_t count = 0;
  // This iterator has no error_code, so a failed listing throws filesystem_error out of the
  // function.
  for (const fs::directory_entry& entry : fs::directory_iterator(listed)) {
    const std::string name = entry.path().filename().string();
    std::error_code ec;
    // is_directory with an error code follows symlinks and treats an entry that cannot be resolved
    // as not a folder.
    if (!name.starts_with("PROF_") || !entry.is_directory(ec)) continue;
    ++count;
    // Built from parent rather than listed, so a relative input gives a relative result; found
    // holds the last match, and the count decides whether it is returned.
    found = parent / name;
  }
  if (count != 1) return std::nullopt;
  return found;
}

// The read's result, or `absent` with a warning when SQLite fails on the file.
template <class Result, class Read>
Result read_or_warn(const std::string& path, DiagnosticsSink& diagnostics, Result absent, const Read& read) {
  try {
    return read();
  } catch (const std::runtime_error& error) {
    // Only std::runtime_error and its subclasses turn into a warning; any other exception
    // propagates.
    diagnostics.warning("ignoring unreadable capture stream information: " + path + " (" + error.what() + ")");
    return absent;
  }
}

}  // namespace

std::string locate_stream_info_db(const std::string& db_path) {
  const fs::path folder = fs::path(db_path).parent_path();
  const fs::path beside = stream_info_under(folder);
  std::error_code ec;
  // The host/sqlite folder beside the database is preferred over the PROF_* search.
  if (fs::is_regular_file(beside, ec)) return beside.string();
  if (folder.filename() == "ASCEND_PROFILER_OUTPUT") {
    if (const std::optional<fs::path> prof = single_prof_folder(folder.parent_path())) {
      const fs::path under_prof = stream_info_under(*prof);
      if (fs::is_regular_file(under_prof, ec)) return under_prof.string();
    }
  }
  // When no file is found the beside path is still returned, so callers test existence themselves.
  return beside.string();
}

bool has_capture_stream_info_table(const std::string& path) {
  if (!is_readable_file(path)) return false;
  const ReadOnlyDatabase db(path);
  if (!has_required_columns(db, "CaptureStreamInfo", kCaptureStreamInfoRequiredColumns,
                            std::size(kCaptureStreamInfoRequiredColumns))) {
    return false;
  }
  // stream_id is tried first; model_stream_id is accepted in its place.
  return ascend_table_has_column(db, "CaptureStreamInfo", "stream_id") ||
         ascend_table_has_column(db, "CaptureStreamInfo", "model_stream_id");
}

CaptureStreamInformation load_capture_stream_info(const std::string& path) {
  CaptureStreamInformation information;
  if (!is_readable_file(path)) return information;
  const ReadOnlyDatabase db(path);
  std::string stream_column;
  // stream_id wins when both columns exist; the chosen name is quoted because it is written into
  // the SQL twice.
  if (ascend_table_has_column(db, "CaptureStreamInfo", "stream_id")) {
    stream_column = quote_sql_identifier("stream_id");
  } else if (ascend_table_has_column(db, "CaptureStreamInfo", "model_stream_id")) {
    stream_column = quote_sql_identifier("model_stream_id");
  } else {
    return information;
  }
  const bool has_model_id = ascend_table_has_column(db, "CaptureStreamInfo", "model_id");
  const bool has_original_stream = ascend_table_has_column(db, "CaptureStreamInfo", "original_stream_id");
  const bool has_timestamp = ascend_table_has_column(db, "CaptureStreamInfo", "timestamp");

  std::string sql = "SELECT rowid, device_id, ";
  // An absent optional column reads as the literal -1, so result columns 0 to 5 keep fixed
  // positions.
  sql += has_model_id ? "model_id, " : "-1, ";
  sql += has_original_stream ? "original_stream_id, " : "-1, ";
  sql += stream_column + ", ";
  sql += has_timestamp ? "timestamp " : "-1 ";
  // The sort by device, timestamp, model, stream and rowid fixes the order of members within each
  // group.
  sql += "FROM CaptureStreamInfo ORDER BY device_id, ";
  if (has_timestamp) sql += "timestamp, ";
  if (has_model_id) sql += "model_id, ";
  sql += stream_column + ", rowid";
  const ProfileStatement statement(db, sql);

  std::map<std::pair<std::uint32_t, std::int64_t>, CaptureModelGroup> groups;
  std::unordered_set<std::int64_t> model_ids;
  std::unordered_set<std::int64_t> original_streams;
  while (sqlite_profile_detail::step_row(statement, "failed to load CaptureStreamInfo: ")) {
    const auto rowid = static_cast<std::uint64_t>(column_non_negative(statement, 0));
    const auto device_id = static_cast<std::uint32_t>(column_non_negative(statement, 1));
    // A negative model id after normalization marks a row without a model.
    const std::int64_t model_id = normalize_optional_id(column_int64_or(statement, 2, -1));
    const std::int64_t original_stream = column_int64_or(statement, 3, -1);
    const auto stream = static_cast<std::uint64_t>(column_non_negative(statement, 4));
    const std::int64_t timestamp = column_int64_or(statement, 5, -1);
    // Every row's stream is recorded before rows without a model are skipped.
    information.capture_streams_by_device[device_id].insert(stream);
    if (model_id < 0) continue;
    model_ids.insert(model_id);
    // Original streams count toward the group size only from rows that have a model id.
    if (original_stream >= 0) original_streams.insert(original_stream);
    const auto [it, inserted] = groups.try_emplace({device_id, model_id});
    CaptureModelGroup& group = it->second;
    if (inserted) {
      group.device_id = device_id;
      group.model_id = model_id;
      group.first_timestamp = timestamp;
    }
    // Keeps the smallest non-negative timestamp; while none is known, each row's value replaces
    // it, so a group with no valid time ends with its last row's value.
    if (group.first_timestamp < 0 || (timestamp >= 0 && timestamp < group.first_timestamp)) {
      group.first_timestamp = timestamp;
    }
    group.members.push_back({rowid, original_stream, stream});
  }
  // Distinct counts over all devices decide the size: 58 models from 2 original streams give 29
  // per group.
  information.capture_group_size = capture_group_size(model_ids.size(), original_streams.size());
  information.model_captures.reserve(groups.size());
  // The map's key order gives model_captures device-then-model order; the groups are moved out of
  // the map.
  for (auto& [key, group] : groups) information.model_captures.push_back(std::move(group));
  return information;
}

bool capture_stream_info_usable(const std::string& path, DiagnosticsSink& diagnostics) {
  // A read failure counts as no usable table.
  return read_or_warn(path, diagnostics, false, [&] { return has_capture_stream_info_table(path); });
}

CaptureStreamInformation load_capture_stream_info_or_empty(const std::string& path, DiagnosticsSink& diagnostics) {
  return read_or_warn(path, diagnostics, CaptureStreamInformation(), [&] { return load_capture_stream_info(path); });
}

}  // namespace quillmoth::ascend_sqlite_detail
