/*
 * Imports one scheduler context file, JSON Lines of at most 256 MiB, into the
 * quillmoth_context_record and quillmoth_context_source tables under a caller-given source id.
 * ContextLineReader cuts the file into bounded lines; each line is hashed, counted, probed with
 * SQLite's JSON functions for schema, type and identity, compared with the first session record
 * and inserted with its 1-based line number. After the last line, a summary record, when present,
 * is checked against the count of step and execution records read back from the table. One source
 * row then stores the path, SHA-256, byte count and capture state. Every format violation throws
 * std::invalid_argument.
 */
#include "context/context_file_import.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "context/context_sql.hpp"
#include "model/sha256.hpp"

namespace quillmoth {
namespace {

// Checked twice: against the file size before reading, and against the bytes actually read, which
// can differ if the file changes meanwhile.
constexpr std::uint64_t kMaxContextBytes = 268'435'456;  // 256 MiB
constexpr std::size_t kMaxRecordBytes = 1'048'576;        // 1 MiB, without the line feed
constexpr std::size_t kMaxIdentityBytes = 128;
constexpr std::string_view kSchema = "quillmoth.scheduler.v1";

// One statement yields all a line needs: column 0 the JSON type of the whole line, 1 to 4 schema,
// type, run_id and producer_id, 5 and 6 the JSON types of the two identity fields.
constexpr const char* kProbeSql =
    "SELECT json_type(?1),json_extract(?1,'$.schema'),json_extract(?1,'$.type'),json_extract(?1,'$.run_id'),"
    "json_extract(?1,'$.producer_id'),json_type(?1,'$.run_id'),json_type(?1,'$.producer_id')";
constexpr const char* kInsertRecordSql = "INSERT INTO quillmoth_context_record VALUES(?1,?2,?3,?4,?5,?6)";
// Reads this source's summary back from the rows just inserted, so its counts are judged with
// SQLite's JSON types.
constexpr const char* kSummarySql =
    "SELECT json_type(raw_json,'$.written_records'),json_extract(raw_json,'$.written_records'),"
    "json_type(raw_json,'$.dropped_records'),json_extract(raw_json,'$.dropped_records') "
    "FROM quillmoth_context_record WHERE source_id=?1 AND record_type='summary'";
constexpr const char* kInsertSourceSql = "INSERT INTO quillmoth_context_source VALUES(?1,?2,?3,?4,?5)";

[[noreturn]] void reject(const char* message) { throw std::invalid_argument(message); }

// Splits the file at line feeds through a fixed buffer. A line is kept only
// up to one byte past the record limit, so an endless line costs no memory.
class ContextLineReader {
 public:
  // A 64 KiB buffer, refilled as lines cross its end.
  explicit ContextLineReader(std::ifstream& in) : in_(in), buffer_(1 << 16) {}

  struct Line {
    bool terminated = false;  // ended by a line feed, not by the end of the file
    bool overlong = false;    // more than the record limit
  };

  // The next line into `text` (without its line feed); false at the end of
  // the file. A read error throws.
  bool next(std::string& text, Line& line) {
    text.clear();
    line = Line{};
    bool read_any = false;
    for (;;) {
      // At end of file returns true only if this call already took bytes, so a final line without
      // a line feed is still returned, marked unterminated.
      if (position_ == end_ && !refill()) return read_any;
      read_any = true;
      const char* begin = buffer_.data() + position_;
      const char* stop = buffer_.data() + end_;
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(stop - begin)));
      const char* chunk_end = feed != nullptr ? feed : stop;
      // Text stops growing at kMaxRecordBytes + 1, where room is 0 and later chunks append
      // nothing; a 3 MiB line keeps 1 MiB + 1 bytes and is flagged overlong.
      const std::size_t room = kMaxRecordBytes + 1 - text.size();
      const std::size_t length = static_cast<std::size_t>(chunk_end - begin);
      text.append(begin, std::min(length, room));
      if (text.size() > kMaxRecordBytes) line.overlong = true;
      // Moves past the whole chunk even when only part was kept, so the rest of an overlong line
      // is skipped.
      position_ = static_cast<std::size_t>(chunk_end - buffer_.data());
      if (feed != nullptr) {
        ++position_;
        line.terminated = true;
        return true;
      }
    }
  }

 private:
  bool refill() {
    // eof is set by a short read that still returned bytes, so those bytes are used and only the
    // following refill stops.
    if (in_.eof()) return false;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (in_.bad()) reject("empty or unreadable context file");
    position_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    return end_ > 0;
  }

  std::ifstream& in_;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

bool valid_identity(std::string_view text) {
  // An identity is 1 to 128 bytes, all of them letters, digits, '_', '.' or '-'.
  if (text.empty() || text.size() > kMaxIdentityBytes) return false;
  return find_invalid_identity_char(text.data(), text.data() + text.size()) == text.data() + text.size();
}

struct RecordIdentity {
  std::string type;
  std::string run_id;
  std::string producer_id;
};

// The line's type and identity, after the probe finds a JSON object of the
// schema whose run_id and producer_id are texts. Malformed JSON fails the
// probe's step and reads the same.
RecordIdentity probe_record(const SqliteStatement& probe, std::string_view line) {
  // The bound line is borrowed; the reset on both paths below ends the statement's use of it
  // before the caller's string changes.
  probe.bind_borrowed_text(1, line, kContextImportFailed);
  const int rc = sqlite3_step(probe.handle());
  // The type field is not judged here; the caller compares it with the known record kinds.
  const bool accepted = rc == SQLITE_ROW && column_text_string(probe, 0) == "object" &&
                        column_text_string(probe, 1) == kSchema && column_text_string(probe, 5) == "text" &&
                        column_text_string(probe, 6) == "text";
  if (!accepted) {
    // Reset before throwing, as before returning, so the statement is never left mid-step.
    sqlite3_reset(probe.handle());
    reject("invalid context JSON, schema version, or identity type");
  }
  // Columns are copied into strings before the reset, which ends the row they come from.
  RecordIdentity identity{column_text_string(probe, 2), column_text_string(probe, 3), column_text_string(probe, 4)};
  sqlite3_reset(probe.handle());
  return identity;
}

void insert_record(const SqliteStatement& insert, std::uint64_t source_id, std::uint64_t line_no,
                   const RecordIdentity& record, std::string_view line) {
  insert.bind_int64(1, static_cast<std::int64_t>(source_id), kContextImportFailed);
  insert.bind_int64(2, static_cast<std::int64_t>(line_no), kContextImportFailed);
  insert.bind_text(3, record.type, kContextImportFailed);
  insert.bind_text(4, record.run_id, kContextImportFailed);
  insert.bind_text(5, record.producer_id, kContextImportFailed);
  insert.bind_text(6, line, kContextImportFailed);
  const int rc = sqlite3_step(insert.handle());
  if (rc != SQLITE_DONE) {
    // A unique index, the primary key or the json_valid check refused it.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
      sqlite3_reset(insert.handle());
      reject("duplicate or invalid context record identity");
    }
    // Any other failure goes to the statement's own error path with the import failure message.
    insert.fail(kContextImportFailed, rc);
  }
  sqlite3_reset(insert.handle());
  // Bindings are cleared so no value of this record reaches the next.
  sqlite3_clear_bindings(insert.handle());
}

// "closed" for a summary without dropped records, "dropped_records" with
// some; the summary's written count must be the file's step and execution
// records.
const char* summary_capture_state(const SqliteConnection& db, std::uint64_t source_id, std::int64_t records) {
  const SqliteStatement summary = prepare_context_statement(db, kSummarySql);
  summary.bind_int64(1, static_cast<std::int64_t>(source_id), kContextImportFailed);
  // A missing summary row for this source also counts as a mismatch.
  if (!summary.step_row(kContextImportFailed)) reject("context summary counts do not match records");
  sqlite3_stmt* row = summary.handle();
  // Both counts must be JSON integers, written must equal the step and execution records, dropped
  // must be nonnegative; with 10 such records, written 10 and dropped 0 give "closed", dropped 2
  // gives "dropped_records".
  const bool counts_match = column_text_string(summary, 0) == "integer" && sqlite3_column_int64(row, 1) == records &&
                            column_text_string(summary, 2) == "integer" && sqlite3_column_int64(row, 3) >= 0;
  if (!counts_match) reject("context summary counts do not match records");
  return sqlite3_column_int64(row, 3) == 0 ? "closed" : "dropped_records";
}

}  // namespace

const char* find_invalid_identity_char(const char* first, const char* last) {
  // Returns `last` when every character is allowed, else the first one that is not.
  return std::find_if(first, last, [](char c) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '.' || c == '-';
    return !allowed;
  });
}

void import_context_file(const SqliteConnection& db, const std::string& path, std::uint64_t source_id) {
  const std::filesystem::path file(path);
  // std::filesystem::status follows symlinks, so a link to a regular file is accepted.
  if (!std::filesystem::is_regular_file(std::filesystem::status(file))) {
    reject("context must be a regular JSONL file of at most 256 MiB");
  }
  const std::uintmax_t file_bytes = std::filesystem::file_size(file);
  if (file_bytes > kMaxContextBytes) reject("context must be a regular JSONL file of at most 256 MiB");
  std::ifstream in(file, std::ios::binary);
  // An open failure is a runtime_error, unlike the format rejections.
  if (!in) throw std::runtime_error("cannot open context input");

  // Prepared once and reused for every line.
  const SqliteStatement probe = prepare_context_statement(db, kProbeSql);
  const SqliteStatement insert = prepare_context_statement(db, kInsertRecordSql);

  Sha256 digest;
  std::uint64_t line_no = 0;
  std::uint64_t byte_count = 0;
  std::int64_t records = 0;  // step and execution records
  bool summary_seen = false;
  std::string run_id;
  std::string producer_id;

  ContextLineReader reader(in);
  std::string line;
  // A record is at most 1 MiB, and no longer than the file.
  line.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(file_bytes, kMaxRecordBytes)) + 1);
  ContextLineReader::Line shape;
  while (reader.next(line, shape)) {
    ++line_no;
    // Even the last line must end in a line feed, so an accepted file always ends with one.
    if (!shape.terminated) reject("context record lacks terminating newline");
    if (shape.overlong) reject("context record exceeds 1 MiB");
    // The hash covers each line with its feed, which is the file's bytes when every line is
    // terminated.
    digest.update(line).update("\n", 1);
    byte_count += line.size() + 1;
    if (byte_count > kMaxContextBytes) reject("context exceeds 256 MiB");
    // Any line after the summary is refused before it is parsed.
    if (summary_seen) reject("context contains records after summary");

    const RecordIdentity record = probe_record(probe, line);
    if (!valid_identity(record.run_id) || !valid_identity(record.producer_id)) reject("invalid context identity");
    // The first line must be a session, and its run and producer become the identity every later
    // line must repeat.
    if (line_no == 1) {
      if (record.type != "session") reject("context must begin with a session");
      run_id = record.run_id;
      producer_id = record.producer_id;
    } else if (record.type == "session" || record.run_id != run_id || record.producer_id != producer_id) {
      reject("context producer identity changes within file");
    }
    if (record.type == "summary") {
      summary_seen = true;
    } else if (record.type == "step" || record.type == "execution") {
      ++records;
    } else if (record.type != "session") {
      reject("unknown context record type");
    }
    // Every accepted line is stored, session and summary included.
    insert_record(insert, source_id, line_no, record, line);
  }
  // Zero lines means an empty file; a stream gone bad after the loop is reported the same way.
  if (line_no == 0 || in.bad()) reject("empty or unreadable context file");

  // No summary leaves the capture "unclosed".
  const char* capture_state = summary_seen ? summary_capture_state(db, source_id, records) : "unclosed";
  const std::string sha256 = digest.hex_digest();
  const SqliteStatement source = prepare_context_statement(db, kInsertSourceSql);
  source.bind_int64(1, static_cast<std::int64_t>(source_id), kContextImportFailed);
  source.bind_borrowed_text(2, path, kContextImportFailed);
  source.bind_borrowed_text(3, sha256, kContextImportFailed);
  source.bind_int64(4, static_cast<std::int64_t>(byte_count), kContextImportFailed);
  source.bind_borrowed_text(5, capture_state, kContextImportFailed);
  source.step_done("scheduler context import failed");
}

}  // namespace quillmoth
