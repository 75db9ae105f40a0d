// Every written table read back whole: each case fills a row whose every
// field holds a value no other field of the row holds, writes it through the
// table's writer into a fresh table, reads it back with SELECT * and
// compares every stored column, by name, with the value its field was given.
// A value bound into the wrong column, or a column nobody fills, fails here
// even where both fields would usually hold 0. Every db index and device id
// is written at 2147483648 and at 4294967295, where a value that passes
// through a signed 32-bit integer comes back negative.
#include <gtest/gtest.h>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "evidence_roles/evidence_role_rows.hpp"
#include "loop_tree/report_tree_columns.hpp"
#include "loop_tree/semantic_tree_columns.hpp"
#include "model/sqlite_connection.hpp"
#include "pipeline/position_tables.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "relations/global_collective_rows.hpp"
#include "relations/runtime_device_rows.hpp"
#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "replay/replay_cost_tables.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/collective_writers.hpp"
#include "writers/event_reconciliation_tables.hpp"
#include "writers/graph_replay_writers.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/runtime_device_writers.hpp"
#include "writers/structural_order_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// A stored value as the round trip compares it: its storage class and value
// ("integer 1007", "real 12.5", "text 'tree_id-3'", "NULL").
std::string integer_value(std::int64_t value) { return "integer " + std::to_string(value); }
// Formats with std::to_chars and no precision, which gives the shortest text that reads back as
// the same double, so 12.5 becomes "real 12.5". A stored REAL is read back as the same double, so
// both sides of the compare format it alike. Thirty-two chars are more than any shortest-form
// double needs. to_chars writes no terminator, so the string is built from digits up to the
// returned ptr.
std::string real_value(double value) {
  char digits[32];
  return "real " + std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
// No escaping is done: the expected and the stored text both go through this function, so a quote
// inside a value still compares equal. The quotes keep text '1001' apart from integer 1001, so a
// number stored as text fails the compare.
std::string text_value(std::string_view value) { return "text '" + std::string(value) + "'"; }
// NULL carries no storage-class prefix, so it can never equal an integer, real or text form, not
// even a text that reads NULL.
const std::string kNull = "NULL";

// The 32-bit ids at which a signed reading goes wrong: the sign bit alone
// and all ones.
constexpr std::int64_t kSignBitId = 2147483648;
// 4294967295 is 2^32 - 1 and 2147483648 is 2^31. Both fit an unsigned 32-bit field, but a signed
// 32-bit reading turns them into -1 and -2147483648, and a compare against these 64-bit values
// shows that at once.
constexpr std::int64_t kAllOnesId = 4294967295;

// The expected stored values of one row, by column name.
using ExpectedRow = std::map<std::string, std::string>;

// Gives each field of one row a value no other field of the row holds (the
// k-th field: integer 1000 + k, real k + 0.5, text "<column>-k"; a db index
// and a device id the values of db_idx() and device_id()) and records
// what its column must store. A filler made for the empty row gives every
// optional field, and every field whose column stores a marker value as
// NULL, that NULL form instead; its other fields are numbered from `first`,
// apart from the full row's.
class RowFiller {
 public:
  // Numbers are pre-incremented. The full row (first 0) numbers its fields 1001, 1002, ... and its
  // texts "column-1", ... The empty row (first 500) starts at 1501 and "column-501". The two rows
  // stay apart as long as one row fills fewer than 500 numbered fields.
  RowFiller(int first, bool empty) : next_(first), empty_(empty) {}

  // An owning string keeps its own copy, so nothing has to be kept alive; the column must store
  // that same text, e.g. text 'policy_id-1'.
  void set(std::string& field, const char* column) { field = expect_text(column, new_text(column)); }
  // A view must outlive the row, so the text goes into texts_ first and the field views the kept
  // copy.
  void set(std::string_view& field, const char* column) { field = keep(expect_text(column, new_text(column))); }
  // A pointer field gets the address of the kept copy, and the text it points to is what the
  // column must store.
  void set(const std::string*& field, const char* column) { field = &keep(expect_text(column, new_text(column))); }
  // Doubles draw from the same counter as integers and texts, so the fourth numbered field of the
  // full row holds 4.5. Values ending in .5 are exact in binary, so the stored real formats back
  // to the same text.
  void set(double& field, const char* column) {
    field = ++next_ + 0.5;
    expect(column, real_value(field));
  }
  // Flags cannot differ in more than two values: the n-th flag of the full
  // row holds bit 0 of n and of the empty row bit 1, so any two of a row's
  // first four flags differ in one of the two rows.
  void set(bool& field, const char* column) {
    // Flags consume no number. The full row's flags run false, true, false, true and the empty
    // row's false, false, true, true, so a column filled from a neighbouring flag stores the wrong
    // value in at least one of the two rows.
    field = ((flags_++ >> (empty_ ? 1 : 0)) & 1) != 0;
    expect(column, integer_value(field ? 1 : 0));
  }
  // Leaves out bool, which std::integral also matches and which would otherwise take a number like
  // 1003 instead of the alternating flag value.
  template <std::integral Integer>
  requires(!std::same_as<Integer, bool>) void set(Integer& field, const char* column) {
    // The cast keeps the number in the field's own type; 1000 + k fits any integer type of 16 or
    // more bits for both rows' ranges.
    field = static_cast<Integer>(1000 + ++next_);
    // The expectation is built from the field after the cast, so it states what the field actually
    // holds.
    expect(column, integer_value(static_cast<std::int64_t>(field)));
  }
  // An optional in the full row takes the value its inner type's overload gives and draws the next
  // number. In the empty row it is emptied and draws no number.
  template <class Value>
  void set(std::optional<Value>& field, const char* column) {
    if (empty_) {
      field.reset();
      expect(column, kNull);
      return;
    }
    // The inner value is filled through the matching overload and then assigned, so a
    // std::optional<std::string> gets text and a std::optional<int> an integer.
    Value value{};
    set(value, column);
    field = value;
  }

  // Fields whose column stores an empty text, a missing text, a negative
  // number or 0 as NULL.
  template <class Text>
  void null_if_empty(Text& field, const char* column) {
    // In the full row each of these is an ordinary field; `return set(...)` is allowed because
    // both functions return void.
    if (!empty_) return set(field, column);
    // A value-initialized Text is an empty string, an empty view or a null pointer, depending on
    // the field's type. Each must come back as NULL, not as text ''.
    field = Text{};
    expect(column, kNull);
  }
  template <std::integral Integer>
  void null_if_negative(Integer& field, const char* column) {
    if (!empty_) return set(field, column);
    // -1 is the marker of a missing signed value; the column must hold NULL instead of integer -1.
    field = -1;
    expect(column, kNull);
  }
  template <std::integral Integer>
  void null_if_zero(Integer& field, const char* column) {
    if (!empty_) return set(field, column);
    // 0 is the marker here, e.g. the repeat_count of a node that does not repeat; the column must
    // hold NULL, not integer 0.
    field = 0;
    expect(column, kNull);
  }

  // A db index and a device id take the two values that a signed 32-bit
  // reading turns negative: the full row's db_idx holds 4294967295 and its
  // device_id 2147483648, the empty row's the other way round, so that each
  // column stores both and a swap of the two still shows. A field narrower
  // than the value stores what it kept, which the round trip then names.
  template <std::integral Integer>
  void db_idx(Integer& field) {
    // Wide ids take no number from the counter, so adding a db index to a fill does not shift the
    // values of the other fields.
    wide_id(field, "db_idx", empty_ ? kSignBitId : kAllOnesId);
  }
  template <std::integral Integer>
  void device_id(Integer& field) {
    // Like db_idx, draws no number; within one row the two wide ids always differ.
    wide_id(field, "device_id", empty_ ? kAllOnesId : kSignBitId);
  }

  // A number the row holds as decimal text and its column as an integer.
  void integer_text(std::string& field, const char* column) {
    // The empty row leaves the text empty and expects NULL, so an empty number text must not be
    // stored as 0 or as ''.
    if (empty_) {
      field.clear();
      expect(column, kNull);
      return;
    }
    // The full row draws a number such as 1012, holds its decimal text "1012" in the field and
    // expects integer 1012, not text '1012'.
    const std::int64_t value = 1000 + ++next_;
    field = std::to_string(value);
    expect(column, integer_value(value));
  }

  // What a column the writer derives must store.
  void expect(const std::string& column, std::string stored) { expected_[column] = std::move(stored); }

  // Keeps a value the row refers to alive until the row has been written.
  template <class Value>
  Value& keep_object(Value value) {
    // The object lives on the heap, so its address stays put while objects_ grows.
    // shared_ptr<void> keeps the deleter of Value, so each object is destroyed as its own type
    // when the filler goes.
    auto held = std::make_shared<Value>(std::move(value));
    objects_.push_back(held);
    return *held;
  }

  // Lets a fill choose an enumeration per row, as the policy case does for its fallback role.
  bool empty() const { return empty_; }
  // Gives a hand-built value a number from the same counter, so it differs from every set() value
  // of the row.
  int next_number() { return ++next_; }
  const ExpectedRow& expected() const { return expected_; }

 private:
  template <std::integral Integer>
  void wide_id(Integer& field, const char* column, std::int64_t value) {
    // Converting to a narrower type keeps the low bits, modulo 2^N for signed types too in C++20.
    // So 4294967295 in an int32_t field holds -1. The expectation keeps the full 64-bit value, so
    // such a field fails with -1 shown against 4294967295.
    field = static_cast<Integer>(value);
    expect(column, integer_value(value));
  }
  // E.g. the third numbered field of the full row, for column tree_id, gets "tree_id-3".
  std::string new_text(const char* column) { return std::string(column) + "-" + std::to_string(++next_); }
  // Records the expected text and hands the text back, so each text overload of set() can both
  // store it and expect it in one step.
  std::string expect_text(const char* column, std::string text) {
    expect(column, text_value(text));
    return text;
  }
  // A deque never moves its elements on emplace_back, so a view or pointer to an earlier kept text
  // stays valid while more texts are kept.
  const std::string& keep(std::string text) { return texts_.emplace_back(std::move(text)); }

  // The last number handed out, shared by integers, reals, texts and hand-built numbers.
  int next_;
  // How many flags have been set so far; it picks the bit of the next flag.
  int flags_ = 0;
  bool empty_;
  // The expected row keyed by column name; each set() or expect() call adds or replaces one entry.
  ExpectedRow expected_;
  std::deque<std::string> texts_;
  // Holds the objects of keep_object type-erased, so objects of any type share one list.
  std::vector<std::shared_ptr<void>> objects_;
};

// The rows a case wrote, by table, in rowid order.
using ExpectedTables = std::vector<std::pair<std::string, std::vector<ExpectedRow>>>;

struct RoundTripCase {
  // Becomes the test's parameter name, so it must be unique and hold only letters, digits and
  // underscores. Listed cases use the table name, and bundle cases add the bundle suffix.
  std::string name;
  // Writes into a fresh database file at the path and returns what each written table must then
  // hold.
  std::function<ExpectedTables(const std::string& path)> write;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in failure
// messages instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

// A table written from its column list: the full row and the empty row, each
// filled by `fill`, written through `insert` (the table's row writer) or,
// for a table whose family writer binds through insert_row itself, through
// insert_row with the list.
template <class Row>
RoundTripCase listed(const ColumnList<Row>& list, std::type_identity_t<void (*)(Row&, RowFiller&)> fill,
                     std::type_identity_t<void (*)(SidecarStatement&, const Row&)> insert = nullptr) {
  // The case takes its table's name; the fill and insert function pointers are captured by value.
  return {list.table, [&list, fill, insert](const std::string& path) {
            RowFiller full(0, false);
            RowFiller empty(500, true);
            // Both rows start value-initialized. The same fill runs on each, so only the filler's
            // mode and its numbering tell them apart.
            std::vector<Row> rows(2);
            fill(rows[0], full);
            fill(rows[1], empty);
            // The schema comes from the same column list as the rendered insert, so the created
            // table and the insert name the same columns.
            rewrite_table_family(path, {table_schema_of(list)}, [&](sqlite3* db) {
              // One statement is prepared and reused for both rows. The full row is inserted
              // first, so its rowid is lower, matching the order of the returned expectations.
              SidecarStatement statement(db, render_insert(list));
              for (const Row& row : rows) {
                // A table with its own row writer goes through that writer, so the case checks
                // that writer's bindings.
                if (insert != nullptr) {
                  insert(statement, row);
                } else {
                  insert_row(statement, list, row);
                }
              }
            });
            // The fillers outlive the write, so kept texts and objects the rows point at stay
            // alive while rows are inserted.
            return ExpectedTables{{list.table, {full.expected(), empty.expected()}}};
          }};
}

// Renders a result column in the same form as the expectations, chosen by the value's storage
// class, so integer 7 and text '7' compare unequal.
std::string stored_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return integer_value(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return real_value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
      // The text is read with its byte count rather than up to a terminator.
      return text_value(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    case SQLITE_NULL:
      return kNull;
    // Blobs render as a word no expectation uses, so any stored blob fails the compare.
    default:
      return "blob";
  }
}

// Reads the table back with SELECT * and compares each stored column with
// the expected row by name; a stored value that another column was meant to
// hold is named, so a swapped binding reads as one.
void expect_rows_stored(const std::string& path, const std::string& table, const std::vector<ExpectedRow>& rows) {
  // Opens its own connection after the case has finished writing, so the compare sees only what
  // reached the file.
  const SqliteConnection db(path, SqliteOpenFlags{}, path, "out of memory");
  // The table name is double-quoted as an identifier. ORDER BY rowid lines rows up with the
  // expectation vector, full row first.
  const SqliteStatement query(db.handle(), "SELECT * FROM \"" + table + "\" ORDER BY rowid", "cannot read " + table);
  std::size_t index = 0;
  // step_row gives true for each result row and ends the loop when none are left.
  while (query.step_row("cannot read " + table + ": ")) {
    // An ASSERT_ in a void helper returns from the helper on failure, so surplus rows stop the
    // read after one report.
    ASSERT_LT(index, rows.size()) << table << " holds more rows than were written";
    const ExpectedRow& expected = rows[index];
    sqlite3_stmt* stmt = query.handle();
    // SELECT * returns every column of the table, so columns the case never filled show up here
    // too.
    const int count = sqlite3_column_count(stmt);
    // Records each column the table has, for the check of expectations that have no column below.
    ExpectedRow seen;
    for (int i = 0; i < count; ++i) {
      const std::string column = sqlite3_column_name(stmt, i);
      const std::string stored = stored_value(stmt, i);
      seen[column] = stored;
      const auto it = expected.find(column);
      // A column with no expectation is claimed by no field or derived value of the case. The loop
      // goes on, so every such column is reported.
      if (it == expected.end()) {
        ADD_FAILURE() << table << "." << column << " (row " << index << ") is filled by no field of the case";
        continue;
      }
      // The rendered forms include the storage class, so both the value and its kind must match.
      if (stored == it->second) continue;
      std::string meant_for;
      // Looks for another column of the same row that expected this stored value; since every
      // field's value is distinct, a match marks a swap. If device_id stores 4294967295 in the
      // full row, db_idx is named. NULL is skipped because many columns expect it. With several
      // matches, the last by column name wins.
      for (const auto& [other, value] : expected) {
        if (other != column && value == stored && stored != kNull) meant_for = other;
      }
      ADD_FAILURE() << table << "." << column << " (row " << index << ") stores " << stored << ", expected "
                    << it->second << (meant_for.empty() ? "" : ": the value given to " + meant_for);
    }
    // The reverse check: an expectation whose column the table lacks is reported once per row.
    for (const auto& [column, value] : expected) {
      if (seen.find(column) == seen.end()) ADD_FAILURE() << table << " has no column " << column;
    }
    // Counts the rows read, for the final count check.
    ++index;
  }
  // Catches a table holding fewer rows than were written; extra rows have already failed above.
  EXPECT_EQ(index, rows.size()) << table;
}

// The next distinct number of a hand-built bundle, and a stored value of
// either kind.
struct BundleNumbers {
  int last = 0;
  // Returns 1001, 1002, ... as unsigned 32-bit values, so the numbers of one bundle never repeat.
  std::uint32_t next() { return static_cast<std::uint32_t>(1000 + ++last); }
};
// With these overloads an integer literal such as 0 or -1 picks the integer form, and a string
// literal or std::string the text form.
std::string stored(std::int64_t value) { return integer_value(value); }
std::string stored(std::string_view value) { return text_value(value); }

// The db index and two devices of a hand-built bundle, which is written
// twice: db_idx and the first device each store 4294967295 once and
// 2147483648 once, the second device a value beside each, so that the three
// still differ within one bundle.
struct BundleIds {
  const char* name;
  // Written as the bundle's db index in every table of the case.
  std::uint32_t db_idx;
  // The bundle's first device.
  std::uint32_t device_id;
  // The bundle's second device, one away from the first.
  std::uint32_t other_device_id;
};
// The first bundle stores db_idx 4294967295 with devices 2147483648 and 2147483649. The second
// stores db_idx 2147483648 with devices 4294967295 and 4294967294. So each wide value lands once
// in db_idx and once in the first device.
constexpr BundleIds kBundleIds[] = {{"db_all_ones", kAllOnesId, kSignBitId, kSignBitId + 1},
                                    {"db_sign_bit", kSignBitId, kAllOnesId, kAllOnesId - 1}};
// E.g. "quillmoth_replay_cost_db_all_ones", so the two bundles of one table get distinct test
// names.
std::string bundle_case_name(std::string_view table, const BundleIds& ids) {
  return std::string(table) + "_" + ids.name;
}

// The replay cost tables bind each row's values by position from the
// analysis, formatting ids from prefixes and taking devices from the
// profile. One unit with one launch, lane and member, two aggregates (the
// first the member's) and two issues (one of a launch, one of no unit) give
// every column of the seven tables its own value; the flags of the two
// aggregates differ pairwise in one of them. The unit's launch is on the
// bundle's first device, the member on its second.
RoundTripCase replay_cost_case(const BundleIds& ids) {
  return {
      bundle_case_name("quillmoth_replay_cost", ids), [ids](const std::string& path) {
        // Every count, order and duration below is drawn from n in order, so all of them are
        // distinct values from 1001 up.
        BundleNumbers n;
        NativeIr profile;
        TraceEventRow launch_event;
        // The unit's device comes from its launch event; the expectation reads it back through the
        // field.
        launch_event.device_id = ids.device_id;
        const std::uint32_t unit_device = launch_event.device_id;
        ReplayUnitRow unit_source;
        // append returns the new event's id, which links the unit to its launch. The unit is then
        // the profile's first, which replay_unit_id 0 and the ids ending in -0 rely on.
        unit_source.launch_trace_event_id = profile.trace_events.append(launch_event);
        profile.replay_units.append(unit_source);
        // The interned texts are what the identity columns must store.
        const SymbolId identity = profile.symbols.intern("member-identity");
        const SymbolId other_identity = profile.symbols.intern("other-identity");
        const std::uint32_t db_idx = ids.db_idx;

        ExactReplayAnalysis analysis;
        ReplayCostUnit& unit = analysis.units.emplace_back();
        // Points the cost unit at the profile's unit 0, appended above.
        unit.replay_unit_id = ReplayUnitId{0};
        unit.graph_template_id = GraphTemplateId{n.next()};
        unit.launch_member_count = n.next();
        unit.resolved_launch_count = n.next();
        // The expected reason_codes column joins the codes with a comma and no space.
        unit.reason_codes = {"first_reason", "second_reason"};
        // No field of the unit sets support_status; the case expects the writer to store "partial"
        // for this unit.
        const ExpectedRow unit_row{{"cost_unit_id", stored("replay-cost-unit-0")},
                                   {"db_idx", stored(db_idx)},
                                   {"device_id", stored(unit_device)},
                                   {"replay_unit_id", stored(0)},
                                   {"graph_template_id", stored(unit.graph_template_id.value)},
                                   {"launch_member_count", stored(unit.launch_member_count)},
                                   {"resolved_launch_count", stored(unit.resolved_launch_count)},
                                   {"support_status", stored("partial")},
                                   {"reason_codes", stored("first_reason,second_reason")}};

        // The launch's occurrence is past the profile's, so the launch
        // is on its unit's device.
        ReplayCostLaunch& launch = unit.launches.emplace_back();
        // launch_id is "graph-launch-" followed by this id's number; here the number is 1004,
        // after the unit's three draws.
        launch.launch_member_id = ReplayUnitLaunchMemberId{n.next()};
        launch.member_order = n.next();
        launch.graph_launch_occurrence_id = GraphLaunchOccurrenceId{n.next()};
        launch.composition_slot_id = ReplayCompositionSlotId{n.next()};
        // The enumeration must come back as its word, "layer".
        launch.slot_role = SlotRole::layer;
        launch.slot_order = n.next();
        launch.replay_body_template_id = ReplayBodyTemplateId{n.next()};
        launch.body_id = GraphLaunchBodyId{n.next()};
        // supported true is expected as support_status "supported", not as a 0/1 flag.
        launch.supported = true;
        launch.reason_code = "launch_reason";
        launch.member_count = n.next();
        launch.task_sum_ns = n.next();
        launch.busy_union_ns = n.next();
        launch.envelope_ns = n.next();
        launch.compute_ns = n.next();
        launch.communication_ns = n.next();
        launch.data_move_ns = n.next();
        const std::string launch_id = "graph-launch-" + std::to_string(launch.launch_member_id.value);
        // The launch row repeats its unit's replay_unit_id and graph_template_id along with the
        // unit's db index and device.
        const ExpectedRow launch_row{{"launch_id", stored(launch_id)},
                                     {"cost_unit_id", stored("replay-cost-unit-0")},
                                     {"db_idx", stored(db_idx)},
                                     {"device_id", stored(unit_device)},
                                     {"member_order", stored(launch.member_order)},
                                     {"graph_launch_occurrence_id", stored(launch.graph_launch_occurrence_id.value)},
                                     {"composition_slot_id", stored(launch.composition_slot_id.value)},
                                     {"slot_role", stored("layer")},
                                     {"slot_order", stored(launch.slot_order)},
                                     {"replay_body_template_id", stored(launch.replay_body_template_id.value)},
                                     {"body_id", stored(launch.body_id.value)},
                                     {"support_status", stored("supported")},
                                     {"reason_code", stored("launch_reason")},
                                     {"member_count", stored(launch.member_count)},
                                     {"task_sum_ns", stored(launch.task_sum_ns)},
                                     {"busy_union_ns", stored(launch.busy_union_ns)},
                                     {"envelope_ns", stored(launch.envelope_ns)},
                                     {"compute_ns", stored(launch.compute_ns)},
                                     {"communication_ns", stored(launch.communication_ns)},
                                     {"data_move_ns", stored(launch.data_move_ns)},
                                     {"replay_unit_id", stored(0)},
                                     {"graph_template_id", stored(unit.graph_template_id.value)}};

        // The lane's fields continue the count, so no lane value equals a launch value.
        ReplayCostStream& lane = launch.streams.emplace_back();
        lane.stream_id = n.next();
        lane.lane_ordinal = n.next();
        // true must be stored as integer 1.
        lane.lane_consistent = true;
        lane.member_count = n.next();
        lane.task_sum_ns = n.next();
        lane.busy_union_ns = n.next();
        lane.compute_ns = n.next();
        lane.communication_ns = n.next();
        lane.data_move_ns = n.next();
        // The stream row is keyed by its launch's text id and carries the unit's device.
        const ExpectedRow stream_row{{"launch_id", stored(launch_id)},
                                     {"db_idx", stored(db_idx)},
                                     {"device_id", stored(unit_device)},
                                     {"stream_id", stored(lane.stream_id)},
                                     {"lane_ordinal", stored(lane.lane_ordinal)},
                                     {"lane_consistent", stored(1)},
                                     {"member_count", stored(lane.member_count)},
                                     {"task_sum_ns", stored(lane.task_sum_ns)},
                                     {"busy_union_ns", stored(lane.busy_union_ns)},
                                     {"compute_ns", stored(lane.compute_ns)},
                                     {"communication_ns", stored(lane.communication_ns)},
                                     {"data_move_ns", stored(lane.data_move_ns)}};

        // The member names its unit (0) and its launch through launch_member_id.
        ReplayCostMember& member = analysis.members.emplace_back();
        member.replay_unit_id = ReplayUnitId{0};
        member.launch_member_id = launch.launch_member_id;
        member.body_member_id = GraphLaunchBodyMemberId{n.next()};
        // The member sits on the bundle's second device. Its member, aggregate and contributor
        // rows must therefore carry a device other than the unit's: for the first bundle,
        // 2147483649 against 2147483648.
        member.device_id = ids.other_device_id;
        member.composition_slot_id = ReplayCompositionSlotId{n.next()};
        member.slot_role = SlotRole::tail;
        member.slot_order = n.next();
        member.replay_body_template_id = ReplayBodyTemplateId{n.next()};
        member.body_id = GraphLaunchBodyId{n.next()};
        member.stream_id = n.next();
        member.lane_ordinal = n.next();
        member.task_ordinal = n.next();
        member.kind = WorkKind::communication;
        // The event_id column is formatted from this number as "event-" followed by it.
        member.trace_event_id = TraceEventId{n.next()};
        // Expected back as the interned text "member-identity".
        member.identity = identity;
        member.raw_task_id = n.next();
        member.start_ns = n.next();
        member.end_ns = n.next();
        member.duration_ns = n.next();
        member.relative_start_ns = n.next();
        member.relative_end_ns = n.next();
        member.scheduled_work_share_ppm = n.next();
        member.scheduled_work_share_supported = true;
        member.scheduled_work_denominator_body_task_sum_ns = n.next();
        // member_id is "graph-body-member-" followed by the body member id.
        const std::string member_id = "graph-body-member-" + std::to_string(member.body_member_id.value);
        const ExpectedRow member_row{{"member_id", stored(member_id)},
                                     {"launch_id", stored(launch_id)},
                                     {"cost_unit_id", stored("replay-cost-unit-0")},
                                     {"db_idx", stored(db_idx)},
                                     {"device_id", stored(member.device_id)},
                                     {"composition_slot_id", stored(member.composition_slot_id.value)},
                                     {"slot_role", stored("tail")},
                                     {"slot_order", stored(member.slot_order)},
                                     {"replay_body_template_id", stored(member.replay_body_template_id.value)},
                                     {"body_id", stored(member.body_id.value)},
                                     {"stream_id", stored(member.stream_id)},
                                     {"lane_ordinal", stored(member.lane_ordinal)},
                                     {"task_ordinal", stored(member.task_ordinal)},
                                     {"kind", stored("communication")},
                                     {"event_id", stored("event-" + std::to_string(member.trace_event_id.value))},
                                     {"identity", stored("member-identity")},
                                     {"raw_task_id", stored(member.raw_task_id)},
                                     {"start_ns", stored(member.start_ns)},
                                     {"end_ns", stored(member.end_ns)},
                                     {"duration_ns", stored(member.duration_ns)},
                                     {"relative_start_ns", stored(member.relative_start_ns)},
                                     {"relative_end_ns", stored(member.relative_end_ns)},
                                     {"scheduled_work_share_ppm", stored(member.scheduled_work_share_ppm)},
                                     {"scheduled_work_share_supported", stored(1)},
                                     {"scheduled_work_denominator_body_task_sum_ns",
                                      stored(member.scheduled_work_denominator_body_task_sum_ns)}};

        // The first aggregate has the member's key, so the member is its
        // contributor; the second is of another identity.
        std::vector<ExpectedRow> aggregate_rows;
        // Each aggregate copies its key (graph template, device, slot role, body template, stream,
        // task ordinal) from the unit and member, then draws its own counts. `flags` sets the four
        // booleans from bits 0 to 3.
        const auto add_aggregate = [&](SymbolId of, std::string_view identity_text, WorkKind kind,
                                       std::string_view kind_text, unsigned flags) {
          ReplayCostAggregate& a = analysis.aggregates.emplace_back();
          a.graph_template_id = unit.graph_template_id;
          a.device_id = member.device_id;
          a.slot_role = member.slot_role;
          a.replay_body_template_id = member.replay_body_template_id;
          a.stream_id = member.stream_id;
          a.task_ordinal = member.task_ordinal;
          a.identity = of;
          a.kind = kind;
          a.member_occurrence_count = n.next();
          a.replay_unit_count = n.next();
          a.launch_member_count = n.next();
          // For 0b1010 the four flags read false, true, false, true, and for 0b1100 false, false,
          // true, true. Every pair of the four flags therefore differs in at least one aggregate.
          a.kind_consistent = (flags & 1) != 0;
          a.lane_consistent = (flags & 2) != 0;
          a.distribution_supported = (flags & 4) != 0;
          a.scheduled_work_share_supported = (flags & 8) != 0;
          a.duration_p25_ns = n.next();
          a.duration_median_ns = n.next();
          a.duration_p75_ns = n.next();
          a.scheduled_work_share_ppm = n.next();
          a.scheduled_work_denominator_body_task_sum_ns = n.next();
          // size() is read before the push, so the first aggregate is replay-cost-aggregate-0 and
          // the second -1.
          aggregate_rows.push_back(
              {{"aggregate_id", stored("replay-cost-aggregate-" + std::to_string(aggregate_rows.size()))},
               {"db_idx", stored(db_idx)},
               {"device_id", stored(a.device_id)},
               {"graph_template_id", stored(a.graph_template_id.value)},
               {"slot_role", stored("tail")},
               {"aggregation_scope", stored("role_collapsed")},
               {"replay_body_template_id", stored(a.replay_body_template_id.value)},
               {"stream_id", stored(a.stream_id)},
               {"task_ordinal", stored(a.task_ordinal)},
               {"identity", stored(identity_text)},
               {"kind", stored(kind_text)},
               {"member_occurrence_count", stored(a.member_occurrence_count)},
               {"replay_unit_count", stored(a.replay_unit_count)},
               {"launch_member_count", stored(a.launch_member_count)},
               {"kind_consistent", stored(a.kind_consistent ? 1 : 0)},
               {"lane_consistent", stored(a.lane_consistent ? 1 : 0)},
               {"distribution_supported", stored(a.distribution_supported ? 1 : 0)},
               {"duration_p25_ns", stored(a.duration_p25_ns)},
               {"duration_median_ns", stored(a.duration_median_ns)},
               {"duration_p75_ns", stored(a.duration_p75_ns)},
               {"scheduled_work_share_ppm", stored(a.scheduled_work_share_ppm)},
               {"scheduled_work_share_supported", stored(a.scheduled_work_share_supported ? 1 : 0)},
               {"scheduled_work_denominator_body_task_sum_ns", stored(a.scheduled_work_denominator_body_task_sum_ns)}});
        };
        // Added first, so aggregate 0 is the one with the member's identity.
        add_aggregate(identity, "member-identity", WorkKind::data_move, "data_move", 0b1010);
        add_aggregate(other_identity, "other-identity", WorkKind::compute, "compute", 0b1100);
        // Only aggregate 0 shares the member's identity, so the contributor table holds one row;
        // contributor_order 0 marks its first contributor.
        const ExpectedRow contributor_row{{"aggregate_id", stored("replay-cost-aggregate-0")},
                                          {"member_id", stored(member_id)},
                                          {"db_idx", stored(db_idx)},
                                          {"device_id", stored(member.device_id)},
                                          {"contributor_order", stored(0)}};

        // The expected device is the unit's and launch_id is the launch's text id, both found from
        // the unit and launch ids given.
        analysis.add_issue("launch_issue", ReplayUnitId{0}, launch.launch_member_id, "launch issue detail");
        // Default-constructed ids name no unit and no launch. For such an issue the case expects
        // replay_unit_id -1, device_id 0 and launch_id NULL.
        analysis.add_issue("run_issue", ReplayUnitId{}, ReplayUnitLaunchMemberId{}, "run issue detail");
        const std::vector<ExpectedRow> issue_rows{{{"issue_id", stored("replay-cost-issue-0")},
                                                   {"db_idx", stored(db_idx)},
                                                   {"device_id", stored(unit_device)},
                                                   {"code", stored("launch_issue")},
                                                   {"replay_unit_id", stored(0)},
                                                   {"launch_id", stored(launch_id)},
                                                   {"detail", stored("launch issue detail")}},
                                                  {{"issue_id", stored("replay-cost-issue-1")},
                                                   {"db_idx", stored(db_idx)},
                                                   {"device_id", stored(0)},
                                                   {"code", stored("run_issue")},
                                                   {"replay_unit_id", stored(-1)},
                                                   {"launch_id", kNull},
                                                   {"detail", stored("run issue detail")}}};

        // Called only once the analysis is complete. db_idx is passed on its own and must land in
        // every table's db_idx column.
        write_replay_cost_tables(path, profile, analysis, db_idx);
        // Issue rows come in add_issue order and aggregate rows in the order added.
        return ExpectedTables{{"quillmoth_replay_cost_unit", {unit_row}},
                              {"quillmoth_replay_cost_launch", {launch_row}},
                              {"quillmoth_replay_cost_stream", {stream_row}},
                              {"quillmoth_replay_cost_member", {member_row}},
                              {"quillmoth_replay_cost_aggregate", aggregate_rows},
                              {"quillmoth_replay_cost_aggregate_member", {contributor_row}},
                              {"quillmoth_replay_cost_issue", issue_rows}};
      }};
}

// The replay-body tables bind by position too. One supported domain whose
// graph is a root sequence over two occurrences of one atom (two Positions,
// each a different aggregate) and one rejected domain give every table rows;
// a run-level code and the rejected domain's issue give both issue forms.
// The graph's own numbers (orders, spans, ordinals) are small and repeat;
// every other value is the bundle's own, and each derived column (ids from
// prefixes, span sizes, the cost sums of a span, the description ratio) is
// checked against its inputs. A sequence's slots count from 1, an atom's
// token fills slot 0. The supported domain is on the bundle's first device,
// the rejected one on its second.
RoundTripCase replay_body_pattern_case(const BundleIds& ids) {
  return {bundle_case_name("quillmoth_replay_body_pattern", ids), [ids](const std::string& path) {
            BundleNumbers n;
            NativeIr profile;
            // Each identity text appears once, in its Position's row.
            const SymbolId first_identity = profile.symbols.intern("first-position-identity");
            const SymbolId second_identity = profile.symbols.intern("second-position-identity");
            const std::uint32_t db_idx = ids.db_idx;

            ExactReplayAnalysis analysis;
            // Returns a copy: the second emplace_back can reallocate aggregates and leave a
            // reference to the first dangling. The copies feed the expected rows.
            const auto add_aggregate = [&](SymbolId identity, WorkKind kind, bool share_supported) {
              ReplayCostAggregate& a = analysis.aggregates.emplace_back();
              a.identity = identity;
              a.kind = kind;
              a.member_occurrence_count = n.next();
              a.replay_unit_count = n.next();
              a.launch_member_count = n.next();
              a.duration_p25_ns = n.next();
              a.duration_median_ns = n.next();
              a.duration_p75_ns = n.next();
              a.scheduled_work_share_ppm = n.next();
              a.scheduled_work_share_supported = share_supported;
              return a;
            };
            // Position 0 is aggregate 1, Position 1 aggregate 0.
            const ReplayCostAggregate second = add_aggregate(second_identity, WorkKind::data_move, false);
            const ReplayCostAggregate first = add_aggregate(first_identity, WorkKind::communication, true);

            ReplayBodyRecovery recovery;
            // run_code is expected as the run's reason_codes and as the code of issue 0.
            recovery.reason_codes = {"run_code"};
            recovery.supported_domain_count = n.next();
            recovery.rejected_domain_count = n.next();
            // Each domain draws six numbers in order: graph template, body template, stream, live
            // node count, macro definition count and step count.
            const auto add_domain = [&](ReplayBodyDomainStatus status, std::string reason,
                                        std::uint32_t device_id) -> ReplayBodyDomainResult& {
              ReplayBodyDomainResult& d = recovery.domains.emplace_back();
              d.graph_template_id = n.next();
              d.device_id = device_id;
              // Both domains share slot role head and the grammar settings below; only their
              // numbers differ.
              d.slot_role = static_cast<std::uint8_t>(SlotRole::head);
              d.replay_body_template_id = n.next();
              d.stream_id = n.next();
              d.support_status = status;
              d.reason_code = std::move(reason);
              // The domain's grammar mode differs from the config's python_compat_full, so a
              // mix-up between the run's and the domain's grammar_mode shows.
              d.grammar_mode = GrammarProfile::python_compat_without_repeated_block;
              d.grammar_stop_reason = GrammarStopReason::round_limit_exceeded;
              d.grammar_live_node_count = n.next();
              d.grammar_macro_def_count = n.next();
              d.grammar_step_count = n.next();
              return d;
            };
            // For the first bundle this domain sits on device 2147483648. positions holds, in
            // ordinal order, each Position's aggregate index.
            ReplayBodyDomainResult& supported = add_domain(ReplayBodyDomainStatus::supported, "supported_reason", ids.device_id);
            supported.positions = {1, 0};
            StructuralOccurrenceGraph& graph = supported.graph;
            // Definition depths come from the bundle numbers, cast to the int32 the graph takes.
            // The two calls in one argument list run in an unspecified order, so the expected rows
            // read both depths back from the stored definitions.
            const auto depth = [&n] { return static_cast<std::int32_t>(n.next()); };
            const StructuralNodeDefId root_def =
                graph.add_node_def(StructuralNodeKind::sequence, "root-label", "root-category", SymbolId{}, 0, depth(),
                                   depth(), "root-origin");
            const StructuralNodeDefId atom_def =
                graph.add_atom_def("atom-label", "atom-category", first_identity, depth(), depth(), "atom-origin");
            // The root occurrence has no parent. As the expected occurrence rows take them, the
            // next arguments are edge order 0, first Position 0 and end Position 2, so the root
            // spans both Positions.
            const StructuralNodeOccurrenceId root = graph.add_covered_occurrence(root_def, {}, 0, 0, 2, 0);
            // The atom's two occurrences sit under the root with edge orders 1 and 2, spanning
            // Positions 0 to 1 and 1 to 2.
            graph.add_covered_occurrence(atom_def, root, 1, 0, 1, 0);
            graph.add_covered_occurrence(atom_def, root, 2, 1, 2, 0);
            ReplayBodyDomainResult& rejected = add_domain(ReplayBodyDomainStatus::rejected, "rejected_reason", ids.other_device_id);
            // An issue of domain index 1, the rejected domain, so its expected domain_id and
            // device are that domain's.
            recovery.issues.push_back({"domain_code", 1, "domain issue detail"});
            // Read back through the vector: adding the rejected domain may have reallocated
            // domains, so `supported` and `graph` are not used past that point.
            const ReplayBodyDomainResult& domain = recovery.domains[0];
            const StructuralNodeDef& root_row = domain.graph.node_defs[0];
            const StructuralNodeDef& atom_row = domain.graph.node_defs[1];

            ReplayBodyRecoveryConfig config;
            // The mode is passed as an integer; the run row expects this profile's name.
            config.mode = static_cast<std::uint32_t>(GrammarProfile::python_compat_full);
            write_replay_body_recovery_tables(path, profile, analysis, recovery, db_idx, config);

            // The run id embeds db_idx, e.g. replay-body-pattern-run-4294967295 for the first
            // bundle.
            const std::string run_id = "replay-body-pattern-run-" + std::to_string(db_idx);
            const std::string domain_id = "replay-body-domain-0";
            // Pattern, occurrence and Position ids all extend the supported domain's id, e.g.
            // replay-body-domain-0-pattern-1.
            const auto pattern = [&](int def) { return stored(domain_id + "-pattern-" + std::to_string(def)); };
            const auto occurrence = [&](int o) { return stored(domain_id + "-occurrence-" + std::to_string(o)); };
            const auto position = [&](int k) { return stored(domain_id + "-position-" + std::to_string(k)); };
            const ExpectedRow run_row{
                {"run_id", stored(run_id)},
                {"db_idx", stored(db_idx)},
                {"support_status", stored("partial")},
                {"reason_codes", stored("run_code")},
                {"grammar_mode", stored(grammar_profile_name(GrammarProfile::python_compat_full))},
                {"source_relation", stored("quillmoth_replay_cost_aggregate")},
                {"position_count", stored(2)},
                {"supported_domain_count", stored(static_cast<std::int64_t>(recovery.supported_domain_count))},
                {"rejected_domain_count", stored(static_cast<std::int64_t>(recovery.rejected_domain_count))}};

            const auto domain_row = [&](const ReplayBodyDomainResult& d, int index, std::string_view status,
                                        std::int64_t definitions, std::int64_t occurrences) {
              // For the supported domain the live node and macro counts are 1020 and 1021, so
              // elements is 2041 and the ratio is 2 / 2041. The rejected domain has 1030 + 1031 =
              // 2061 elements and no Positions, so it expects real 0, not NULL.
              const auto elements = static_cast<std::int64_t>(d.grammar_live_node_count + d.grammar_macro_def_count);
              return ExpectedRow{
                  {"domain_id", stored("replay-body-domain-" + std::to_string(index))},
                  {"run_id", stored(run_id)},
                  {"db_idx", stored(db_idx)},
                  {"device_id", stored(d.device_id)},
                  {"graph_template_id", stored(d.graph_template_id)},
                  {"slot_role", stored("head")},
                  {"aggregation_scope", stored("role_collapsed")},
                  {"replay_body_template_id", stored(d.replay_body_template_id)},
                  {"stream_id", stored(d.stream_id)},
                  {"support_status", stored(status)},
                  {"reason_code", stored(d.reason_code)},
                  {"position_count", stored(static_cast<std::int64_t>(d.positions.size()))},
                  {"grammar_mode", stored(grammar_profile_name(d.grammar_mode))},
                  {"grammar_stop_reason", stored("round_limit_exceeded")},
                  {"grammar_live_node_count", stored(static_cast<std::int64_t>(d.grammar_live_node_count))},
                  {"grammar_macro_def_count", stored(static_cast<std::int64_t>(d.grammar_macro_def_count))},
                  {"grammar_description_element_count", stored(elements)},
                  {"grammar_description_ratio",
                   real_value(static_cast<double>(d.positions.size()) / static_cast<double>(elements))},
                  {"grammar_step_count", stored(static_cast<std::int64_t>(d.grammar_step_count))},
                  {"pattern_definition_count", stored(definitions)},
                  {"pattern_occurrence_count", stored(occurrences)}};
            };

            // A Position row carries its aggregate's counts and quantiles. `aggregate` is that
            // aggregate's index in the analysis, which differs from k.
            const auto position_row = [&](int k, int aggregate, const ReplayCostAggregate& a, std::string_view identity,
                                          std::string_view kind) {
              return ExpectedRow{{"position_id", position(k)},
                                 {"domain_id", stored(domain_id)},
                                 {"db_idx", stored(db_idx)},
                                 {"device_id", stored(domain.device_id)},
                                 {"position_ordinal", stored(k)},
                                 {"aggregate_id", stored("replay-cost-aggregate-" + std::to_string(aggregate))},
                                 {"identity", stored(identity)},
                                 {"kind", stored(kind)},
                                 {"member_occurrence_count", stored(a.member_occurrence_count)},
                                 {"replay_unit_count", stored(a.replay_unit_count)},
                                 {"launch_member_count", stored(a.launch_member_count)},
                                 {"duration_p25_ns", stored(a.duration_p25_ns)},
                                 {"duration_median_ns", stored(a.duration_median_ns)},
                                 {"duration_p75_ns", stored(a.duration_p75_ns)},
                                 {"scheduled_work_share_ppm", stored(a.scheduled_work_share_ppm)},
                                 {"scheduled_work_share_supported", stored(a.scheduled_work_share_supported ? 1 : 0)}};
            };

            // repeat_count is expected NULL for both definitions. span is the number of Positions
            // one occurrence covers: 2 for the root, 1 for the atom.
            const auto definition_row = [&](int def, const StructuralNodeDef& d, std::string_view kind,
                                            std::int64_t occurrences, std::int64_t span) {
              return ExpectedRow{{"pattern_id", pattern(def)},
                                 {"domain_id", stored(domain_id)},
                                 {"db_idx", stored(db_idx)},
                                 {"device_id", stored(domain.device_id)},
                                 {"local_pattern_id", stored(d.key_text)},
                                 {"node_kind", stored(kind)},
                                 {"label", stored(d.label)},
                                 {"category", stored(d.category)},
                                 {"repeat_count", kNull},
                                 {"display_depth", stored(d.depth)},
                                 {"loop_depth", stored(d.repeat_depth)},
                                 {"occurrence_count", stored(occurrences)},
                                 {"positions_per_occurrence", stored(span)},
                                 {"visibility_reason", stored(d.origin)}};
            };

            // The cost sums of a span are those of its Positions' aggregates.
            const auto occurrence_row = [&](int o, int def, std::string parent, int index, int order, int begin,
                                            int end, const std::vector<const ReplayCostAggregate*>& spanned) {
              // Sums over the spanned aggregates, and the share is supported only if every one of
              // them supports it. The root spans both, so its p25 is 1011 + 1004 = 2015 and its
              // share support is false, since aggregate 0 does not support its share.
              std::int64_t p25 = 0, median = 0, p75 = 0, share = 0;
              bool share_supported = true;
              for (const ReplayCostAggregate* a : spanned) {
                p25 += a->duration_p25_ns;
                median += a->duration_median_ns;
                p75 += a->duration_p75_ns;
                share += a->scheduled_work_share_ppm;
                share_supported = share_supported && a->scheduled_work_share_supported;
              }
              // repeat_iteration is 0 for all three occurrences, and position_count is end minus
              // start.
              return ExpectedRow{{"occurrence_id", occurrence(o)},
                                 {"pattern_id", pattern(def)},
                                 {"domain_id", stored(domain_id)},
                                 {"parent_occurrence_id", parent},
                                 {"db_idx", stored(db_idx)},
                                 {"device_id", stored(domain.device_id)},
                                 {"occurrence_index", stored(index)},
                                 {"edge_order", stored(order)},
                                 {"repeat_iteration", stored(0)},
                                 {"position_start", stored(begin)},
                                 {"position_end_exclusive", stored(end)},
                                 {"position_count", stored(end - begin)},
                                 {"duration_p25_sum_ns", stored(p25)},
                                 {"duration_median_sum_ns", stored(median)},
                                 {"duration_p75_sum_ns", stored(p75)},
                                 {"scheduled_work_share_ppm_sum", stored(share)},
                                 {"scheduled_work_share_supported", stored(share_supported ? 1 : 0)}};
            };

            // Both refinements link the root's pattern to the atom's, one per slot of the
            // sequence; the Position-id columns here take pattern ids.
            const auto refinement_row = [&](int slot) {
              return ExpectedRow{{"parent_position_id", pattern(0)}, {"slot_ordinal", stored(slot)},
                                 {"child_position_id", pattern(1)},  {"domain_id", stored(domain_id)},
                                 {"db_idx", stored(db_idx)},         {"device_id", stored(domain.device_id)}};
            };
            // Every member starts with member_order 1 and all child and terminal columns NULL;
            // each member kind then fills only its own columns.
            const auto member_row = [&](int def, int parent, int slot, std::string_view kind) {
              return ExpectedRow{{"parent_position_id", pattern(def)},   {"parent_occurrence_id", occurrence(parent)},
                                 {"slot_ordinal", stored(slot)},         {"member_order", stored(1)},
                                 {"member_kind", stored(kind)},          {"child_position_id", kNull},
                                 {"child_occurrence_id", kNull},         {"terminal_position_id", kNull},
                                 {"terminal_position_ordinal", kNull},   {"terminal_aggregate_id", kNull},
                                 {"domain_id", stored(domain_id)},       {"db_idx", stored(db_idx)},
                                 {"device_id", stored(domain.device_id)}};
            };
            // Root occurrence 0 holds atom occurrences 1 and 2 in slots 1 and 2.
            const auto child_member = [&](int slot, int child) {
              ExpectedRow row = member_row(0, 0, slot, "child_occurrence");
              row["child_position_id"] = pattern(1);
              row["child_occurrence_id"] = occurrence(child);
              return row;
            };
            // Each atom occurrence holds one token in slot 0, naming its Position and that
            // Position's aggregate. Occurrence 1 holds Position 0 (aggregate 1) and occurrence 2
            // holds Position 1 (aggregate 0).
            const auto terminal_member = [&](int parent, int k, int aggregate) {
              ExpectedRow row = member_row(1, parent, 0, "terminal_token");
              row["terminal_position_id"] = position(k);
              row["terminal_position_ordinal"] = stored(k);
              row["terminal_aggregate_id"] = stored("replay-cost-aggregate-" + std::to_string(aggregate));
              return row;
            };

            // The run-level issue has no domain and no device, so both are NULL. Its detail is a
            // text the writer supplies, not one the case passed.
            const std::vector<ExpectedRow> issue_rows{
                {{"issue_id", stored("replay-body-pattern-issue-0")},
                 {"run_id", stored(run_id)},
                 {"domain_id", kNull},
                 {"db_idx", stored(db_idx)},
                 {"device_id", kNull},
                 {"code", stored("run_code")},
                 {"detail", stored("replay-body pattern recovery has no supported domain")}},
                {{"issue_id", stored("replay-body-pattern-issue-1")},
                 {"run_id", stored(run_id)},
                 {"domain_id", stored("replay-body-domain-1")},
                 {"db_idx", stored(db_idx)},
                 {"device_id", stored(rejected.device_id)},
                 {"code", stored("domain_code")},
                 {"detail", stored("domain issue detail")}}};

            // The supported domain expects 2 definitions and 3 occurrences. The rejected domain
            // writes no pattern rows and expects 0 for both.
            return ExpectedTables{
                {"quillmoth_replay_body_pattern_run", {run_row}},
                {"quillmoth_replay_body_pattern_domain",
                 {domain_row(domain, 0, "supported", 2, 3), domain_row(rejected, 1, "rejected", 0, 0)}},
                {"quillmoth_replay_body_pattern_definition",
                 {definition_row(0, root_row, "seq", 1, 2), definition_row(1, atom_row, "atom", 2, 1)}},
                {"quillmoth_replay_body_pattern_occurrence",
                 {occurrence_row(0, 0, kNull, 0, 0, 0, 2, {&first, &second}),
                  occurrence_row(1, 1, occurrence(0), 0, 1, 0, 1, {&first}),
                  occurrence_row(2, 1, occurrence(0), 1, 2, 1, 2, {&second})}},
                {"quillmoth_replay_body_position",
                 {position_row(0, 1, first, "first-position-identity", "communication"),
                  position_row(1, 0, second, "second-position-identity", "data_move")}},
                {"quillmoth_replay_body_position_refinement", {refinement_row(1), refinement_row(2)}},
                {"quillmoth_replay_body_position_member",
                 {child_member(1, 1), child_member(2, 2), terminal_member(1, 0, 1), terminal_member(2, 1, 0)}},
                {"quillmoth_replay_body_pattern_issue", issue_rows}};
          }};
}

// The decision table derives every column from a decision, its task's
// classification and the bundle's policy texts. The first decision has a
// classification whose every text is its own; the second has neither task
// nor classification (and ends before it starts), so each column falls back
// to its fixed word, NULL or 0. The first decision is on the bundle's first
// device, the second on its second.
RoundTripCase evidence_role_decision_case(const BundleIds& ids) {
  return {bundle_case_name("quillmoth_evidence_role_decision", ids), [ids](const std::string& path) {
            // classified numbers from 1001 and unclassified from 1501. Empty mode changes only
            // optional and marker fields, so set() still numbers the unclassified decision's start
            // and end.
            RowFiller classified(0, false);
            RowFiller unclassified(500, true);
            EvidenceRoleRows rows;
            // The bundle-wide fields below land in every decision row.
            rows.db_idx = ids.db_idx;
            rows.policy_id = "bundle-policy-id";
            rows.policy_version = "bundle-policy-version";
            rows.manifest_sha256 = "bundle-manifest-sha256";
            // Indexed by a decision's source_ref_id: ref 1 gives "second-source-table" and ref 0
            // "first-source-table".
            rows.source_tables = {"first-source-table", "second-source-table"};
            EvidenceClassification& entry = rows.classifications.emplace_back();
            // The classification's texts and numbers are expected only in the classified row; the
            // unclassified row takes the fallbacks listed below.
            classified.set(entry.input_provider_scope, "input_provider_scope");
            SignalClassification& c = entry.classification;
            classified.set(c.rule_id, "rule_id");
            classified.set(c.required_fields, "required_fields");
            classified.set(c.available_fields, "available_fields");
            classified.set(c.missing_required_fields, "missing_required_fields");
            classified.set(c.missing_capability_rule_ids, "missing_capability_rule_ids");
            classified.set(c.support_state, "support_state");
            classified.set(c.reason_code, "reason_code");
            classified.set(c.priority, "priority");
            classified.set(c.declaration_order, "declaration_order");
            // The enumerations are set directly; their words are expected below, once the decision
            // is added.
            c.role = SignalRole::auxiliary;
            c.structural_participation = StructuralParticipation::excluded;
            c.cost_treatment = CostTreatment::retained_as_evidence;
            c.matched_rule = true;

            // A decision's ids are drawn from its own filler after the set() calls already made on
            // it, so they cannot equal a classification value.
            const auto add_decision = [&](RowFiller& f, bool with_task, std::uint32_t device_id) -> EvidenceRoleDecision& {
              EvidenceRoleDecision& d = rows.decisions.emplace_back();
              // decision_id and event_id are both formatted from this number, as role-decision-N
              // and event-N with the same N.
              d.event_id = TraceEventId{static_cast<std::uint32_t>(1000 + f.next_number())};
              f.expect("decision_id", text_value("role-decision-" + std::to_string(d.event_id.value)));
              f.expect("event_id", text_value("event-" + std::to_string(d.event_id.value)));
              d.device_id = device_id;
              f.expect("device_id", integer_value(device_id));
              if (with_task) {
                d.task_id = TaskId{static_cast<std::uint32_t>(1000 + f.next_number())};
                f.expect("task_id", integer_value(d.task_id.value));
              } else {
                f.expect("task_id", kNull);
              }
              // The ref is 1 for the classified decision and 0 for the other, so source_table has
              // to be looked up through the ref.
              d.source_ref_id = SourceRefId{with_task ? 1u : 0u};
              f.expect("source_ref_id", integer_value(d.source_ref_id.value));
              f.expect("source_table", text_value(rows.source_tables[d.source_ref_id.value]));
              d.source_row_id = 1000 + f.next_number();
              // source_key is the decimal text of the row id, stored as text rather than integer.
              f.expect("source_key", text_value(std::to_string(d.source_row_id)));
              // Start and end take consecutive numbers, so the classified decision's expected
              // duration is 1.
              f.set(d.start_ns, "start_ns");
              f.set(d.end_ns, "end_ns");
              f.expect("db_idx", integer_value(rows.db_idx));
              f.expect("policy_id", text_value("bundle-policy-id"));
              f.expect("policy_version", text_value("bundle-policy-version"));
              f.expect("manifest_sha256", text_value("bundle-manifest-sha256"));
              return d;
            };

            EvidenceRoleDecision& first = add_decision(classified, true, ids.device_id);
            // The classified decision names classification 0, the only entry.
            first.classification = 0;
            first.source_domain = EvidenceSourceDomain::task;
            first.final_role = EvidenceRole::transparent;
            classified.expect("duration_ns", integer_value(first.end_ns - first.start_ns));
            classified.expect("source_domain", text_value("task"));
            classified.expect("final_role", text_value("transparent"));
            classified.expect("policy_role", text_value("auxiliary"));
            classified.expect("rule_class", text_value("positive_policy"));
            classified.expect("matched_rule", integer_value(1));
            classified.expect("policy_structural_participation", text_value("excluded"));
            classified.expect("effective_structural_participation", text_value("excluded"));
            classified.expect("cost_treatment", text_value("retained_as_evidence"));
            classified.expect("context_treatment", text_value("retained"));
            classified.expect("provenance_treatment", text_value("retained"));

            EvidenceRoleDecision& second = add_decision(unclassified, false, ids.other_device_id);
            // After the swap, end falls before start: the unclassified decision's start becomes
            // 1504 and its end 1503. The new values replace what set() recorded, and the fallbacks
            // expect duration 0.
            std::swap(second.start_ns, second.end_ns);
            unclassified.expect("start_ns", integer_value(second.start_ns));
            unclassified.expect("end_ns", integer_value(second.end_ns));
            second.source_domain = EvidenceSourceDomain::event;
            second.final_role = EvidenceRole::protected_boundary;
            // Unset text fields fall back to '' and not NULL; only policy_role falls back to NULL,
            // so the two forms must not be mixed up.
            const std::pair<const char*, std::string> fallbacks[] = {
                {"duration_ns", integer_value(0)},
                {"source_domain", text_value("event")},
                {"final_role", text_value("protected_boundary")},
                {"input_provider_scope", text_value("any")},
                {"policy_role", kNull},
                {"rule_id", text_value("")},
                {"rule_class", text_value("fallback")},
                {"matched_rule", integer_value(0)},
                {"priority", integer_value(0)},
                {"declaration_order", integer_value(0)},
                {"policy_structural_participation", text_value("not_applicable")},
                {"effective_structural_participation", text_value("not_applicable")},
                {"support_state", text_value("")},
                {"reason_code", text_value("")},
                {"available_fields", text_value("provider_scope,source_domain")},
                {"required_fields", text_value("")},
                {"missing_required_fields", text_value("")},
                {"missing_capability_rule_ids", text_value("")},
                {"cost_treatment", text_value("retained_for_attribution")},
                {"context_treatment", text_value("retained")},
                {"provenance_treatment", text_value("retained")},
            };
            for (const auto& [column, value] : fallbacks) unclassified.expect(column, value);

            // The decision rows go through the generic insert_row, each with a reference that
            // pairs the bundle with one decision.
            const ColumnList<EvidenceRoleDecisionRef>& list = evidence_role_decision_columns();
            rewrite_table_family(path, {table_schema_of(list)}, [&](sqlite3* db) {
              SidecarStatement statement(db, render_insert(list));
              // Decisions go in vector order, classified first, matching the order of the returned
              // expectations.
              for (const EvidenceRoleDecision& decision : rows.decisions) {
                insert_row(statement, list, EvidenceRoleDecisionRef{&rows, &decision});
              }
            });
            return ExpectedTables{{list.table, {classified.expected(), unclassified.expected()}}};
          }};
}

// The placement and issue tables derive their rows from a decision's ranges
// of the bundle's flat lists. One decision holds three placements (one
// with an owner by id, one owned through an auxiliary anchor, one without
// owner) and two issues (one naming its related ids, one falling back to
// the event).
RoundTripCase evidence_role_placement_case() {
  return {"quillmoth_evidence_role_placement_and_issue", [](const std::string& path) {
            BundleNumbers n;
            EvidenceRoleRows rows;
            // Numbers here come from n in order: anchor 1001, event 1002, then interval 1003, unit
            // 1004, aux order 1005 and placement event 1006.
            rows.aux_anchor_ids = {"anchor-" + std::to_string(n.next())};
            rows.related_ids = {"related-id-set"};
            EvidenceRoleDecision& decision = rows.decisions.emplace_back();
            decision.event_id = TraceEventId{n.next()};
            const std::string decision_id = "role-decision-" + std::to_string(decision.event_id.value);

            const std::uint32_t interval = n.next();
            const std::uint32_t unit = n.next();
            const std::uint32_t aux_order = n.next();
            const std::uint32_t event = n.next();
            // The case expects protected-interval-1003 owned by replay-unit-1004, then
            // anchor-1001/aux-1005 owned by anchor-1001, then event-1006 with owner NULL.
            rows.placements = {{EvidencePlacementKind::protected_interval, 0, interval, unit},
                               {EvidencePlacementKind::auxiliary_link, 0, 0, aux_order},
                               {EvidencePlacementKind::normalized_event, 0, event, 0}};
            // The decision's ranges cover all three placements and, below, both issues.
            decision.placement_count = 3;
            // The second issue has no related ids, so its related_ids falls back to the decision's
            // event, event-1002.
            rows.issues = {{EvidenceIssueCode::multiple_direct_anchors, 0},
                           {EvidenceIssueCode::identity_event_without_anchor, kNoEvidenceText}};
            decision.issue_count = 2;

            const auto placement_row = [&](int order, std::string_view kind, std::string id, std::string owner,
                                           std::string_view relation, std::string_view reason) {
              return ExpectedRow{{"decision_id", stored(decision_id)},
                                 {"placement_order", stored(order)},
                                 {"placement_kind", stored(kind)},
                                 {"placement_id", stored(id)},
                                 {"owner_id", owner},
                                 {"relation_name", stored(relation)},
                                 {"support_state", stored("supported")},
                                 {"reason_code", stored(reason)}};
            };
            const std::vector<ExpectedRow> placement_rows{
                placement_row(0, "protected_interval", "protected-interval-" + std::to_string(interval),
                              stored("replay-unit-" + std::to_string(unit)), "quillmoth_protected_interval",
                              "generic_discovery_no_cross_boundary"),
                placement_row(1, "auxiliary_link", rows.aux_anchor_ids[0] + "/aux-" + std::to_string(aux_order),
                              stored(rows.aux_anchor_ids[0]), "quillmoth_aux_link", "retained_between_anchor_evidence"),
                placement_row(2, "normalized_event", "event-" + std::to_string(event), kNull, "quillmoth_event",
                              "normalized_event_retained")};
            const std::vector<ExpectedRow> issue_rows{
                {{"issue_id", stored("role-issue-0")},
                 {"decision_id", stored(decision_id)},
                 {"code", stored("multiple_direct_anchors")},
                 {"support_state", stored("conflict")},
                 {"related_ids", stored("related-id-set")}},
                {{"issue_id", stored("role-issue-1")},
                 {"decision_id", stored(decision_id)},
                 {"code", stored("identity_event_without_anchor")},
                 {"support_state", stored("orphan")},
                 {"related_ids", stored("event-" + std::to_string(decision.event_id.value))}}};

            const ColumnList<EvidenceRolePlacementRef>& placements = evidence_role_placement_columns();
            const ColumnList<EvidenceRoleIssueRef>& issues = evidence_role_issue_columns();
            // Both tables are created in one family write. Placements are inserted first and then
            // issues, each through its own statement.
            rewrite_table_family(path, {table_schema_of(placements), table_schema_of(issues)}, [&](sqlite3* db) {
              SidecarStatement placement_insert(db, render_insert(placements));
              // p picks the decision's p-th placement, and placement_order stores it.
              for (std::uint32_t p = 0; p < decision.placement_count; ++p) {
                insert_row(placement_insert, placements, EvidenceRolePlacementRef{&rows, &decision, p});
              }
              SidecarStatement issue_insert(db, render_insert(issues));
              for (std::uint32_t i = 0; i < decision.issue_count; ++i) {
                // issue_id is expected as role-issue- followed by the loop index.
                insert_row(issue_insert, issues, EvidenceRoleIssueRef{&rows, &decision, i, i});
              }
            });
            return ExpectedTables{{placements.table, placement_rows}, {issues.table, issue_rows}};
          }};
}

// The link and member tables hold the same row type.
void fill_collective_member(GlobalCollectiveMemberRow& r, RowFiller& f) {
  // Used for two tables, which must both store every field under the same column names.
  f.set(r.candidate_collective_key, "candidate_collective_key");
  f.set(r.db_name, "db_name");
  // In the full row the member stores db_idx 4294967295 and device 2147483648; in the empty row
  // the other way round.
  f.db_idx(r.db_idx);
  f.device_id(r.device_id);
  f.set(r.member_id, "member_id");
  f.set(r.pair_id, "pair_id");
  f.set(r.local_node_id, "local_node_id");
  f.set(r.occurrence_idx, "occurrence_idx");
  f.set(r.idx_in_occurrence, "idx_in_occurrence");
  f.set(r.op_type, "op_type");
  f.set(r.anchor_id, "anchor_id");
  f.set(r.event_id, "event_id");
  f.set(r.source_table, "source_table");
  f.set(r.source_key, "source_key");
  f.set(r.connection_id, "connection_id");
  f.set(r.op_id, "op_id");
  f.set(r.start_ns, "start_ns");
  f.set(r.end_ns, "end_ns");
  f.set(r.dur_us, "dur_us");
  f.set(r.validation_status, "validation_status");
  f.set(r.confidence, "confidence");
}

// Each listed case writes one full and one empty row into one table; cases given no row writer go
// through insert_row.
std::vector<RoundTripCase> listed_cases() {
  return {
      listed(event_reconciliation_policy_columns(),
             [](EventReconciliationPolicyRecord& r, RowFiller& f) {
               f.set(r.policy_id, "policy_id");
               f.set(r.policy_version, "policy_version");
               f.set(r.manifest_schema, "manifest_schema");
               f.set(r.source_manifest, "source_manifest");
               f.set(r.manifest_sha256, "manifest_sha256");
               f.set(r.unmatched_behavior, "unmatched_behavior");
               // A fixed text the writer stores in the policy row; no field of the record fills
               // it.
               f.expect("description", text_value("Sparse identity reconciliation for duplicate profiler observations; "
                                                  "unmatched and uncertain events stay independent"));
             }),
      listed(event_reconciliation_rule_columns(),
             [](EventReconciliationRuleRow& r, RowFiller& f) {
               // The row holds only pointers, so the records they point to are kept in the filler
               // until the write is done. The fields of both are expected under their own column
               // names.
               auto& policy = f.keep_object(EventReconciliationPolicyRecord{});
               auto& rule = f.keep_object(EventReconciliationRule{});
               f.set(policy.policy_id, "policy_id");
               f.set(policy.policy_version, "policy_version");
               f.set(rule.rule_id, "rule_id");
               f.set(rule.priority, "priority");
               f.set(rule.provider_scope, "provider_scope");
               f.set(rule.source_domain, "source_domain");
               f.set(rule.task_type, "task_type");
               f.set(rule.generic_context_id, "generic_context_id");
               f.set(rule.concrete_context_id, "concrete_context_id");
               f.set(rule.min_contained_fraction, "min_contained_fraction");
               f.set(rule.task_op_type, "task_op_type");
               f.set(rule.communication_op_name_prefix, "communication_op_name_prefix");
               f.set(rule.identity_policy, "identity_policy");
               f.set(rule.rule_origin, "rule_origin");
               f.set(rule.rule_origin_sha256, "rule_origin_sha256");
               f.set(rule.source_line, "source_line");
               f.set(rule.note, "note");
               r.policy = &policy;
               r.rule = &rule;
             }),
      listed(event_reconciliation_decision_columns(),
             [](EventReconciliationDecisionRow& r, RowFiller& f) {
               f.set(r.decision_id, "decision_id");
               f.db_idx(r.db_idx);
               f.set(r.policy_id, "policy_id");
               f.set(r.policy_version, "policy_version");
               f.set(r.rule_id, "rule_id");
               f.set(r.status, "status");
               f.set(r.reason_code, "reason_code");
               // In the empty row these three ids are empty, and their columns must hold NULL.
               f.null_if_empty(r.canonical_event_id, "canonical_event_id");
               f.null_if_empty(r.envelope_event_id, "envelope_event_id");
               f.null_if_empty(r.canonical_anchor_id, "canonical_anchor_id");
               f.set(r.canonical_start_ns, "canonical_start_ns");
               f.set(r.canonical_end_ns, "canonical_end_ns");
               f.set(r.contained_fraction, "contained_fraction");
               f.set(r.member_count, "member_count");
             }),
      listed(event_reconciliation_member_columns(),
             [](EventReconciliationMemberRow& r, RowFiller& f) {
               f.set(r.decision_id, "decision_id");
               f.set(r.member_order, "member_order");
               // db_idx draws no number, so event_id takes the number right after member_order.
               f.db_idx(r.db_idx);
               f.set(r.event_id, "event_id");
               f.set(r.source_domain, "source_domain");
               f.set(r.task_id, "task_id");
               f.set(r.communication_op_id, "communication_op_id");
               f.set(r.source_path, "source_path");
               f.set(r.source_table, "source_table");
               f.set(r.source_key, "source_key");
               f.device_id(r.device_id);
               f.set(r.stream_id, "stream_id");
               f.set(r.raw_task_id, "raw_task_id");
               // The empty row sets these raw ids to -1, which must be stored as NULL.
               f.null_if_negative(r.raw_global_task_id, "raw_global_task_id");
               f.null_if_negative(r.raw_connection_id, "raw_connection_id");
               f.null_if_negative(r.raw_context_id, "raw_context_id");
               f.set(r.member_role, "member_role");
               f.set(r.contributes_timing, "contributes_timing");
               f.set(r.contributes_symbol, "contributes_symbol");
               f.set(r.contributes_cost, "contributes_cost");
               f.set(r.retained_as_normalized_evidence, "retained_as_normalized_evidence");
             }),
      listed(
          semantic_tree_columns(),
          [](SemanticTreeRow& r, RowFiller& f) {
            // This table and most below go through their own row writer, named last in the call.
            f.set(r.tree_id, "tree_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.tree_kind, "tree_kind");
            f.set(r.stem, "stem");
            f.set(r.root_node_id, "root_node_id");
            f.set(r.schema_version, "schema_version");
            f.set(r.semantic_projection, "semantic_projection");
            f.set(r.macro_discovery, "macro_discovery");
            f.set(r.readable_macro_mode, "readable_macro_mode");
            f.set(r.auxiliary_attribution, "auxiliary_attribution");
            f.set(r.raw_json, "raw_json");
          },
          &insert_semantic_tree_row),
      listed(
          semantic_node_columns(),
          [](SemanticNodeRow& r, RowFiller& f) {
            f.set(r.node_id, "node_id");
            f.set(r.tree_id, "tree_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.tree_kind, "tree_kind");
            f.set(r.local_node_id, "local_node_id");
            f.set(r.parent_node_id, "parent_node_id");
            f.set(r.parent_local_node_id, "parent_local_node_id");
            f.set(r.preorder_idx, "preorder_idx");
            f.set(r.sibling_order, "sibling_order");
            f.set(r.path, "path");
            f.set(r.depth, "depth");
            f.set(r.display_depth, "display_depth");
            f.set(r.loop_depth, "loop_depth");
            f.set(r.node_type, "node_type");
            f.set(r.semantic_kind, "semantic_kind");
            f.set(r.symbol, "symbol");
            f.set(r.label, "label");
            f.set(r.category, "category");
            // The empty row's repeat_count of 0 must be stored as NULL.
            f.null_if_zero(r.repeat_count, "repeat_count");
            f.set(r.occurrence_count, "occurrence_count");
            f.set(r.anchor_count, "anchor_count");
            f.set(r.first_anchor_idx, "first_anchor_idx");
            f.set(r.last_anchor_idx, "last_anchor_idx");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.compute_us, "compute_us");
            f.set(r.comm_us, "comm_us");
            f.set(r.idle_us, "idle_us");
            f.set(r.total_us, "total_us");
            f.set(r.avg_compute_us, "avg_compute_us");
            f.set(r.avg_comm_us, "avg_comm_us");
            f.set(r.avg_idle_us, "avg_idle_us");
            f.set(r.avg_total_us, "avg_total_us");
            f.set(r.self_us, "self_us");
            f.set(r.aux_event_count, "aux_event_count");
            f.set(r.aux_us, "aux_us");
            f.set(r.hidden_aux_event_count, "hidden_aux_event_count");
            f.set(r.hidden_aux_us, "hidden_aux_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_semantic_node_row),
      listed(
          semantic_edge_columns(),
          [](SemanticEdgeRow& r, RowFiller& f) {
            f.set(r.parent_node_id, "parent_node_id");
            f.set(r.child_node_id, "child_node_id");
            f.set(r.tree_id, "tree_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.tree_kind, "tree_kind");
            f.set(r.edge_order, "edge_order");
            f.set(r.edge_kind, "edge_kind");
            f.set(r.raw_json, "raw_json");
          },
          &insert_semantic_edge_row),
      listed(
          viz_node_columns(),
          [](VizNodeRow& r, RowFiller& f) {
            f.set(r.node_id, "node_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.local_node_id, "local_node_id");
            f.set(r.path, "path");
            f.set(r.node_type, "node_type");
            f.set(r.kind, "kind");
            f.set(r.symbol, "symbol");
            f.set(r.label, "label");
            f.set(r.category, "category");
            f.set(r.depth, "depth");
            f.set(r.level, "level");
            f.set(r.repeat_label, "repeat_label");
            f.null_if_zero(r.repeat_count, "repeat_count");
            f.set(r.occurrence_count, "occurrence_count");
            f.set(r.anchor_count, "anchor_count");
            f.set(r.anchors_per_occurrence, "anchors_per_occurrence");
            f.set(r.first_anchor_idx, "first_anchor_idx");
            f.set(r.last_anchor_idx, "last_anchor_idx");
            f.set(r.compute_us, "compute_us");
            f.set(r.comm_us, "comm_us");
            f.set(r.idle_us, "idle_us");
            f.set(r.total_us, "total_us");
            f.set(r.avg_compute_us, "avg_compute_us");
            f.set(r.avg_comm_us, "avg_comm_us");
            f.set(r.avg_idle_us, "avg_idle_us");
            f.set(r.avg_total_us, "avg_total_us");
            f.set(r.self_us, "self_us");
            f.set(r.aux_events, "aux_events");
            f.set(r.aux_us, "aux_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_viz_node_row),
      listed(
          viz_edge_columns(),
          [](VizEdgeRow& r, RowFiller& f) {
            f.set(r.parent_node_id, "parent_node_id");
            f.set(r.child_node_id, "child_node_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.edge_order, "edge_order");
            f.set(r.edge_kind, "edge_kind");
            f.set(r.raw_json, "raw_json");
          },
          &insert_viz_edge_row),
      listed(
          loop_node_columns(),
          [](LoopNodeRow& r, RowFiller& f) {
            f.set(r.node_id, "node_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.loop_rank, "loop_rank");
            f.set(r.repeat_label, "repeat_label");
            f.null_if_zero(r.repeat_count, "repeat_count");
            f.set(r.occurrence_count, "occurrence_count");
            f.set(r.anchor_count, "anchor_count");
            f.set(r.total_us, "total_us");
            f.set(r.avg_total_us, "avg_total_us");
            f.set(r.compute_us, "compute_us");
            f.set(r.comm_us, "comm_us");
            f.set(r.idle_us, "idle_us");
            f.set(r.loop_total_pct, "loop_total_pct");
            f.set(r.raw_json, "raw_json");
          },
          &insert_loop_node_row),
      listed(
          viz_node_anchor_columns(),
          [](VizNodeAnchorRow& r, RowFiller& f) {
            f.set(r.node_id, "node_id");
            f.set(r.anchor_id, "anchor_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.occurrence_idx, "occurrence_idx");
            f.set(r.anchor_order, "anchor_order");
            f.set(r.coverage_kind, "coverage_kind");
            f.set(r.repeat_context, "repeat_context");
            f.set(r.compute_us, "compute_us");
            f.set(r.comm_us, "comm_us");
            f.set(r.idle_us, "idle_us");
            f.set(r.total_us, "total_us");
            f.set(r.self_us, "self_us");
            f.set(r.aux_events, "aux_events");
            f.set(r.aux_us, "aux_us");
          },
          &insert_viz_node_anchor_row),
      listed(
          anchor_primary_node_columns(),
          [](AnchorPrimaryNodeRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.set(r.node_id, "node_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.view_name, "view_name");
            f.set(r.reason, "reason");
          },
          &insert_anchor_primary_node_row),
      listed(
          anchor_cost_breakdown_columns(),
          [](AnchorCostBreakdownRow& r, RowFiller& f) {
            // This table has no db index or device column, so no wide id is checked here.
            f.set(r.anchor_idx, "anchor_idx");
            f.set(r.symbol, "symbol");
            f.set(r.anchor_kind, "anchor_kind");
            f.set(r.total_us, "total_us");
            f.set(r.self_us, "self_us");
            f.set(r.aux_us, "aux_us");
            f.set(r.graph_child_us, "graph_child_us");
            f.set(r.residual_us, "residual_us");
            f.set(r.raw_child_task_count, "raw_child_task_count");
            f.set(r.top_ops, "top_ops");
            f.set(r.diagnostic_flags, "diagnostic_flags");
          },
          &insert_anchor_cost_breakdown_row),
      listed(
          metadata_columns(),
          [](MetadataEntry& r, RowFiller& f) {
            f.set(r.key, "key");
            f.set(r.value, "value");
          },
          &insert_metadata_row),
      listed(structural_order_columns(),
             [](StructuralOrderRow& r, RowFiller& f) {
               f.set(r.structural_idx, "structural_idx");
               f.set(r.anchor_id, "anchor_id");
               f.set(r.order_basis, "order_basis");
               // In the empty row both source names must be stored as NULL.
               f.null_if_empty(r.runtime_source_path, "runtime_source_path");
               f.null_if_empty(r.runtime_source_table, "runtime_source_table");
               f.set(r.runtime_source_row, "runtime_source_row");
               f.set(r.host_launch_start_ns, "host_launch_start_ns");
             }),
      listed(
          event_columns(),
          [](SidecarEventRow& r, RowFiller& f) {
            f.set(r.event_id, "event_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.step_idx, "step_idx");
            f.set(r.source_table, "source_table");
            f.set(r.source_key, "source_key");
            f.set(r.stream_id, "stream_id");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.set(r.category, "category");
            f.set(r.role, "role");
            f.set(r.semantic_role, "semantic_role");
            f.set(r.semantic_role_reason, "semantic_role_reason");
            f.set(r.symbol, "symbol");
            f.set(r.label, "label");
            f.set(r.raw_label, "raw_label");
            f.set(r.op_type, "op_type");
            f.set(r.compute_task_type, "compute_task_type");
            f.set(r.family, "family");
            f.set(r.task_type, "task_type");
            f.set(r.raw_json, "raw_json");
          },
          &insert_event_row),
      listed(
          event_source_columns(),
          [](EventSourceRow& r, RowFiller& f) {
            f.set(r.event_id, "event_id");
            f.set(r.source_ordinal, "source_ordinal");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.source_table, "source_table");
            f.set(r.source_key, "source_key");
            f.set(r.source_role, "source_role");
            f.set(r.raw_json, "raw_json");
          },
          &insert_event_source_row),
      listed(
          anchor_columns(),
          [](SidecarAnchorRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.anchor_idx, "anchor_idx");
            f.set(r.event_id, "event_id");
            f.set(r.step_idx, "step_idx");
            f.set(r.symbol, "symbol");
            f.set(r.role, "role");
            f.set(r.label, "label");
            f.set(r.family, "family");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
          },
          &insert_anchor_row),
      listed(
          anchor_aux_slot_columns(),
          [](AnchorAuxSlotRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.anchor_idx, "anchor_idx");
            f.set(r.anchor_step_idx, "anchor_step_idx");
            f.set(r.aux_start_step_idx, "aux_start_step_idx");
            f.set(r.aux_end_step_idx, "aux_end_step_idx");
            f.set(r.aux_event_count, "aux_event_count");
            f.set(r.aux_dur_us, "aux_dur_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_anchor_aux_slot_row),
      listed(
          aux_link_columns(),
          [](AuxLinkRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.set(r.aux_event_id, "aux_event_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.aux_order, "aux_order");
            f.set(r.aux_step_idx, "aux_step_idx");
            f.set(r.link_type, "link_type");
            f.set(r.reason, "reason");
            f.set(r.aux_kind, "aux_kind");
            f.set(r.aux_dur_us, "aux_dur_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_aux_link_row),
      listed(evidence_role_policy_columns(),
             [](SignalPolicyMetadata& r, RowFiller& f) {
               f.set(r.policy_id, "policy_id");
               f.set(r.policy_version, "policy_version");
               f.set(r.manifest_schema, "manifest_schema");
               f.set(r.manifest_sha256, "manifest_sha256");
               f.set(r.provider_scopes, "provider_scopes");
               // Every enumeration away from its default where it has a second value.
               r.fallback_identity_role = f.empty() ? SignalRole::transparent : SignalRole::auxiliary;
               f.expect("fallback_identity_role", text_value(f.empty() ? "transparent" : "auxiliary"));
               // The same value in both rows, away from its default.
               r.fallback_cost_treatment = CostTreatment::retained_as_evidence;
               f.expect("fallback_cost_treatment", text_value("retained_as_evidence"));
               // The context, provenance and missing-evidence fallbacks are set on no field; both
               // rows expect the same fixed words.
               f.expect("fallback_context_treatment", text_value("retained"));
               f.expect("fallback_provenance_treatment", text_value("retained"));
               f.expect("missing_evidence_behavior", text_value("continue_or_fallback"));
               f.set(r.input_format, "input_format");
               f.set(r.input_sources, "input_sources");
               f.set(r.effective_config_sha256, "effective_config_sha256");
               f.set(r.config_overrides, "config_overrides");
               // A fixed text the writer stores whatever the row holds.
               f.expect("config_override_contract", text_value(kConfigOverrideContract));
             }),
      listed(evidence_role_rule_columns(),
             [](EvidenceRoleRuleRow& r, RowFiller& f) {
               f.set(r.policy_id, "policy_id");
               f.set(r.rule_id, "rule_id");
               f.set(r.rule_class, "rule_class");
               f.set(r.priority, "priority");
               f.set(r.declaration_order, "declaration_order");
               f.set(r.provider_scope, "provider_scope");
               f.set(r.source_domain, "source_domain");
               f.set(r.match_field, "match_field");
               f.set(r.match_kind, "match_kind");
               f.set(r.pattern, "pattern");
               f.set(r.role, "role");
               f.set(r.required_fields, "required_fields");
               f.set(r.structural_participation, "structural_participation");
               f.set(r.cost_treatment, "cost_treatment");
               f.set(r.context_treatment, "context_treatment");
               f.set(r.provenance_treatment, "provenance_treatment");
               f.set(r.missing_evidence_behavior, "missing_evidence_behavior");
               f.set(r.concrete_identity_behavior, "concrete_identity_behavior");
               f.set(r.note, "note");
               f.set(r.source_line, "source_line");
             }),
      listed(replay_unit_anchor_columns(),
             [](ReplayUnitAnchorRow& r, RowFiller& f) {
               f.set(r.replay_unit_id, "replay_unit_id");
               f.set(r.anchor_id, "anchor_id");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
             }),
      listed(protected_interval_columns(),
             [](SidecarProtectedIntervalRow& r, RowFiller& f) {
               f.set(r.protected_interval_id, "protected_interval_id");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.kind, "kind");
               f.set(r.boundary_policy, "boundary_policy");
               f.set(r.first_anchor_id, "first_anchor_id");
               f.set(r.last_anchor_id, "last_anchor_id");
               f.null_if_empty(r.replay_unit_id, "replay_unit_id");
               f.set(r.evidence_source_ref_id, "evidence_source_ref_id");
               f.set(r.start_ns, "start_ns");
               f.set(r.end_ns, "end_ns");
               f.set(r.support_state, "support_state");
               f.set(r.reason_code, "reason_code");
             }),
      listed(
          runtime_call_columns(),
          [](SidecarRuntimeCallRow& r, RowFiller& f) {
            f.set(r.runtime_call_id, "runtime_call_id");
            f.db_idx(r.db_idx);
            f.set(r.provider, "provider");
            f.set(r.clock_domain, "clock_domain");
            f.set(r.source_table, "source_table");
            f.set(r.source_key, "source_key");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.null_if_empty(r.api_name, "api_name");
            f.null_if_empty(r.api_type, "api_type");
            f.null_if_empty(r.process_id, "process_id");
            f.null_if_empty(r.thread_id, "thread_id");
            f.null_if_empty(r.global_tid, "global_tid");
            f.null_if_empty(r.context_id, "context_id");
            // Here device_id is set like any other nullable field, not through the wide
            // device_id() values.
            f.null_if_empty(r.device_id, "device_id");
            f.null_if_empty(r.correlation_id, "correlation_id");
            f.set(r.match_policy, "match_policy");
            f.null_if_empty(r.raw_json, "raw_json");
          },
          &insert_runtime_call_row),
      listed(
          device_work_columns(),
          [](DeviceWorkRow& r, RowFiller& f) {
            f.set(r.device_work_id, "device_work_id");
            f.db_idx(r.db_idx);
            f.set(r.provider, "provider");
            f.device_id(r.device_id);
            f.set(r.work_kind, "work_kind");
            f.null_if_empty(r.event_id, "event_id");
            f.null_if_empty(r.task_id, "task_id");
            f.null_if_negative(r.graph_launch_occurrence_id, "graph_launch_occurrence_id");
            f.set(r.source_table, "source_table");
            f.set(r.source_key, "source_key");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.null_if_empty(r.symbol, "symbol");
            f.null_if_empty(r.raw_json, "raw_json");
          },
          &insert_device_work_row),
      listed(
          runtime_device_relation_columns(),
          [](RuntimeDeviceRelationRow& r, RowFiller& f) {
            f.set(r.relation_id, "relation_id");
            f.db_idx(r.db_idx);
            f.null_if_empty(r.runtime_call_id, "runtime_call_id");
            f.null_if_empty(r.device_work_id, "device_work_id");
            f.set(r.relation_kind, "relation_kind");
            f.set(r.match_policy, "match_policy");
            f.set(r.evidence_level, "evidence_level");
            f.set(r.support_state, "support_state");
            f.set(r.cardinality, "cardinality");
            f.set(r.runtime_candidate_count, "runtime_candidate_count");
            f.set(r.device_candidate_count, "device_candidate_count");
            f.null_if_empty(r.correlation_id, "correlation_id");
            f.null_if_empty(r.raw_json, "raw_json");
          },
          &insert_runtime_device_relation_row),
      listed(
          anchor_runtime_relation_columns(),
          [](AnchorRuntimeRelationRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.set(r.relation_id, "relation_id");
            f.null_if_empty(r.runtime_call_id, "runtime_call_id");
            f.set(r.device_work_id, "device_work_id");
            f.set(r.endpoint_kind, "endpoint_kind");
          },
          &insert_anchor_runtime_relation_row),
      listed(
          anchor_host_interval_columns(),
          [](AnchorHostIntervalRow& r, RowFiller& f) {
            f.set(r.interval_id, "interval_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.left_anchor_id, "left_anchor_id");
            f.set(r.right_anchor_id, "right_anchor_id");
            f.null_if_empty(r.left_runtime_call_id, "left_runtime_call_id");
            f.null_if_empty(r.right_runtime_call_id, "right_runtime_call_id");
            f.set(r.left_endpoint_count, "left_endpoint_count");
            f.set(r.right_endpoint_count, "right_endpoint_count");
            f.null_if_empty(r.provider, "provider");
            f.null_if_empty(r.clock_domain, "clock_domain");
            // Host times are held as decimal text and stored as integers; in the empty row both
            // columns must be NULL.
            f.integer_text(r.host_start_ns, "host_start_ns");
            f.integer_text(r.host_end_ns, "host_end_ns");
            f.set(r.scope_policy, "scope_policy");
            f.null_if_empty(r.process_id, "process_id");
            f.null_if_empty(r.thread_id, "thread_id");
            f.set(r.support_state, "support_state");
          },
          &insert_anchor_host_interval_row),
      listed(
          collective_global_link_columns(),
          fill_collective_member,
          &insert_collective_link_row),
      listed(
          global_collective_member_columns(),
          fill_collective_member,
          &insert_global_collective_member_row),
      listed(
          global_collective_summary_columns(),
          [](GlobalCollectiveSummaryRow& r, RowFiller& f) {
            // The summary table has no db index or device column.
            f.set(r.candidate_collective_key, "candidate_collective_key");
            f.set(r.pair_id, "pair_id");
            f.set(r.occurrence_idx, "occurrence_idx");
            f.set(r.op_type, "op_type");
            f.set(r.idx_in_occurrence, "idx_in_occurrence");
            f.set(r.member_count, "member_count");
            f.set(r.expected_world_size, "expected_world_size");
            f.set(r.start_skew_us, "start_skew_us");
            f.set(r.duration_skew_us, "duration_skew_us");
            f.set(r.connection_ids, "connection_ids");
            f.set(r.op_ids, "op_ids");
            f.set(r.members, "members");
            f.set(r.missing_members, "missing_members");
            f.set(r.validation_status, "validation_status");
            f.set(r.confidence, "confidence");
          },
          &insert_global_collective_summary_row),
      listed(position_refinement_columns(),
             [](PositionRefinementRow& r, RowFiller& f) {
               f.set(r.parent_position_id, "parent_position_id");
               f.set(r.slot_ordinal, "slot_ordinal");
               f.set(r.child_position_id, "child_position_id");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.tree_id, "tree_id");
               f.set(r.view_name, "view_name");
             }),
      listed(position_occurrence_columns(),
             [](PositionOccurrenceRow& r, RowFiller& f) {
               f.set(r.occurrence_id, "occurrence_id");
               f.set(r.position_id, "position_id");
               f.null_if_empty(r.parent_occurrence_id, "parent_occurrence_id");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.tree_id, "tree_id");
               f.set(r.view_name, "view_name");
               f.set(r.occurrence_idx, "occurrence_idx");
               f.set(r.repeat_iteration, "repeat_iteration");
               f.set(r.token_start_ordinal, "token_start_ordinal");
               f.set(r.token_end_exclusive, "token_end_exclusive");
               f.set(r.rooted_position_path, "rooted_position_path");
               f.set(r.occurrence_path, "occurrence_path");
             }),
      listed(position_member_columns(),
             [](PositionMemberRow& r, RowFiller& f) {
               f.set(r.parent_position_id, "parent_position_id");
               f.set(r.parent_occurrence_id, "parent_occurrence_id");
               f.set(r.slot_ordinal, "slot_ordinal");
               f.set(r.member_order, "member_order");
               f.set(r.member_kind, "member_kind");
               f.null_if_empty(r.child_position_id, "child_position_id");
               f.null_if_empty(r.child_occurrence_id, "child_occurrence_id");
               // The empty row's -1 ordinal must be stored as NULL.
               f.null_if_negative(r.terminal_token_ordinal, "terminal_token_ordinal");
               f.null_if_empty(r.terminal_anchor_id, "terminal_anchor_id");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.tree_id, "tree_id");
               f.set(r.view_name, "view_name");
               f.set(r.member_path, "member_path");
             }),
      listed(execution_tree_edge_role_columns(),
             [](ExecutionTreeEdgeRoleRow& r, RowFiller& f) {
               f.set(r.edge_role_id, "edge_role_id");
               f.set(r.parent_position_id, "parent_position_id");
               f.set(r.parent_tree_path, "parent_tree_path");
               f.set(r.child_position_id, "child_position_id");
               f.set(r.parent_occurrence_count, "parent_occurrence_count");
               f.set(r.concrete_edge_count, "concrete_edge_count");
               f.set(r.edges_per_parent_min, "edges_per_parent_min");
               f.set(r.edges_per_parent_max, "edges_per_parent_max");
               f.set(r.population_support, "population_support");
               f.set(r.first_edge_order, "first_edge_order");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.tree_id, "tree_id");
               f.set(r.view_name, "view_name");
             }),
      listed(execution_tree_edge_columns(),
             [](ExecutionTreeEdgeRow& r, RowFiller& f) {
               // Parent and child occurrence fields repeat under distinct column names, so each
               // value must reach its own column.
               f.set(r.edge_id, "edge_id");
               f.set(r.edge_role_id, "edge_role_id");
               f.set(r.edge_order, "edge_order");
               f.set(r.edge_ordinal_in_role, "edge_ordinal_in_role");
               f.set(r.parent_position_id, "parent_position_id");
               f.set(r.parent_tree_path, "parent_tree_path");
               f.set(r.parent_occurrence_id, "parent_occurrence_id");
               f.set(r.parent_occurrence_idx, "parent_occurrence_idx");
               f.set(r.parent_repeat_iteration, "parent_repeat_iteration");
               f.set(r.parent_occurrence_path, "parent_occurrence_path");
               f.set(r.child_position_id, "child_position_id");
               f.set(r.child_occurrence_id, "child_occurrence_id");
               f.set(r.child_occurrence_idx, "child_occurrence_idx");
               f.set(r.child_repeat_iteration, "child_repeat_iteration");
               f.set(r.child_token_start_ordinal, "child_token_start_ordinal");
               f.set(r.child_token_end_exclusive, "child_token_end_exclusive");
               f.set(r.child_occurrence_path, "child_occurrence_path");
               f.db_idx(r.db_idx);
               f.device_id(r.device_id);
               f.set(r.tree_id, "tree_id");
               f.set(r.view_name, "view_name");
             }),
      listed(
          symbol_normalization_policy_columns(),
          [](SymbolNormalizationPolicyRow& r, RowFiller& f) {
            f.set(r.policy_id, "policy_id");
            f.set(r.policy_version, "policy_version");
            f.set(r.policy_kind, "policy_kind");
            f.set(r.source_manifest, "source_manifest");
            f.set(r.manifest_sha256, "manifest_sha256");
            f.set(r.description, "description");
          },
          &symbol_normalization_tables_detail::insert_policy_row),
      listed(
          symbol_normalization_rule_columns(),
          [](SymbolNormalizationRuleRow& r, RowFiller& f) {
            f.set(r.policy_id, "policy_id");
            f.set(r.policy_version, "policy_version");
            f.set(r.rule_id, "rule_id");
            f.set(r.precedence, "precedence");
            f.set(r.provider_scope, "provider_scope");
            f.set(r.source_domain, "source_domain");
            f.set(r.match_mode, "match_mode");
            f.set(r.match_expression, "match_expression");
            f.set(r.structural_symbol, "structural_symbol");
            f.set(r.required_fields, "required_fields");
            f.set(r.rule_origin, "rule_origin");
            f.set(r.rule_origin_sha256, "rule_origin_sha256");
            f.set(r.source_line, "source_line");
            f.set(r.description, "description");
          },
          &symbol_normalization_tables_detail::insert_rule_row),
      listed(
          anchor_symbol_normalization_columns(),
          [](AnchorSymbolNormalizationRow& r, RowFiller& f) {
            f.set(r.anchor_id, "anchor_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.anchor_idx, "anchor_idx");
            f.null_if_empty(r.event_id, "event_id");
            f.set(r.source_path, "source_path");
            f.set(r.source_table, "source_table");
            f.set(r.source_key, "source_key");
            f.null_if_empty(r.observed_symbol, "observed_symbol");
            f.set(r.observed_symbol_source, "observed_symbol_source");
            f.null_if_empty(r.structural_symbol, "structural_symbol");
            f.set(r.policy_id, "policy_id");
            f.set(r.policy_version, "policy_version");
            f.set(r.rule_id, "rule_id");
            f.set(r.outcome, "outcome");
            f.null_if_empty(r.candidate_rule_ids, "candidate_rule_ids");
            f.set(r.reason_code, "reason_code");
          },
          &symbol_normalization_tables_detail::insert_anchor_row),
      listed(
          graph_replay_columns(),
          [](GraphReplayRow& r, RowFiller& f) {
            f.set(r.graph_event_id, "graph_event_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.graph_provider, "graph_provider");
            f.set(r.graph_kind, "graph_kind");
            f.set(r.graph_event_idx, "graph_event_idx");
            f.set(r.event_id, "event_id");
            f.set(r.step_idx, "step_idx");
            f.set(r.stream_id, "stream_id");
            f.set(r.correlation_id, "correlation_id");
            f.set(r.graph_id, "graph_id");
            f.set(r.graph_exec_id, "graph_exec_id");
            f.set(r.context_id, "context_id");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.set(r.enclosed_event_count, "enclosed_event_count");
            f.set(r.enclosed_event_us, "enclosed_event_us");
            f.set(r.enclosed_kernel_count, "enclosed_kernel_count");
            f.set(r.enclosed_kernel_us, "enclosed_kernel_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_graph_replay_row),
      listed(
          graph_envelope_columns(),
          [](GraphEnvelopeRow& r, RowFiller& f) {
            f.set(r.envelope_id, "envelope_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.graph_provider, "graph_provider");
            f.set(r.graph_kind, "graph_kind");
            f.set(r.envelope_idx, "envelope_idx");
            f.set(r.graph_event_id, "graph_event_id");
            f.set(r.child_event_id, "child_event_id");
            f.set(r.graph_step_idx, "graph_step_idx");
            f.set(r.child_step_idx, "child_step_idx");
            f.set(r.relation, "relation");
            f.set(r.stream_relation, "stream_relation");
            f.set(r.graph_id, "graph_id");
            f.set(r.graph_exec_id, "graph_exec_id");
            f.set(r.graph_correlation_id, "graph_correlation_id");
            f.set(r.graph_start_ns, "graph_start_ns");
            f.set(r.graph_end_ns, "graph_end_ns");
            f.set(r.child_start_ns, "child_start_ns");
            f.set(r.child_end_ns, "child_end_ns");
            f.set(r.start_offset_us, "start_offset_us");
            f.set(r.end_offset_us, "end_offset_us");
            f.set(r.child_dur_us, "child_dur_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_graph_envelope_row),
      listed(
          aclgraph_reconstruction_region_columns(),
          [](AclGraphReconstructionRegionRow& r, RowFiller& f) {
            f.set(r.region_id, "region_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.graph_provider, "graph_provider");
            f.set(r.candidate_id, "candidate_id");
            f.set(r.region_order, "region_order");
            f.set(r.status, "status");
            f.set(r.boundary_policy, "boundary_policy");
            f.set(r.order_policy, "order_policy");
            f.set(r.identity_policy, "identity_policy");
            f.set(r.shape_policy, "shape_policy");
            f.set(r.first_launch_occurrence_id, "first_launch_occurrence_id");
            f.set(r.last_launch_occurrence_id, "last_launch_occurrence_id");
            f.set(r.observed_launch_count, "observed_launch_count");
            f.set(r.expected_launch_count, "expected_launch_count");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.set(r.raw_json, "raw_json");
          },
          &insert_aclgraph_reconstruction_region_row),
      listed(
          exact_graph_launch_columns(),
          [](ExactGraphLaunchRow& r, RowFiller& f) {
            f.set(r.launch_id, "launch_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.graph_provider, "graph_provider");
            f.set(r.graph_event_id, "graph_event_id");
            // In the empty row a missing anchor must be stored as NULL.
            f.null_if_empty(r.anchor_id, "anchor_id");
            f.set(r.replay_unit_id, "replay_unit_id");
            f.set(r.graph_template_id, "graph_template_id");
            f.set(r.graph_launch_occurrence_id, "graph_launch_occurrence_id");
            f.set(r.replay_body_template_id, "replay_body_template_id");
            f.set(r.body_id, "body_id");
            f.set(r.member_order, "member_order");
            // The empty row's -1 slot order must be stored as NULL.
            f.null_if_negative(r.slot_order, "slot_order");
            f.null_if_empty(r.correlation_id, "correlation_id");
            f.set(r.match_policy, "match_policy");
            f.set(r.association_policy, "association_policy");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.set(r.evidence_level, "evidence_level");
          },
          &insert_exact_graph_launch_row),
      listed(
          exact_graph_body_member_columns(),
          [](ExactGraphBodyMemberRow& r, RowFiller& f) {
            f.set(r.member_id, "member_id");
            f.set(r.launch_id, "launch_id");
            f.db_idx(r.db_idx);
            f.device_id(r.device_id);
            f.set(r.graph_provider, "graph_provider");
            f.set(r.graph_event_id, "graph_event_id");
            f.set(r.replay_unit_id, "replay_unit_id");
            f.set(r.graph_template_id, "graph_template_id");
            f.set(r.graph_launch_occurrence_id, "graph_launch_occurrence_id");
            f.set(r.body_id, "body_id");
            f.set(r.replay_body_template_id, "replay_body_template_id");
            f.set(r.member_order, "member_order");
            f.null_if_negative(r.slot_order, "slot_order");
            f.set(r.lane_ordinal, "lane_ordinal");
            f.set(r.task_ordinal, "task_ordinal");
            f.set(r.kind, "kind");
            f.set(r.event_id, "event_id");
            f.set(r.task_id, "task_id");
            f.set(r.source_table, "source_table");
            f.set(r.source_row_id, "source_row_id");
            f.set(r.raw_task_id, "raw_task_id");
            f.set(r.start_ns, "start_ns");
            f.set(r.end_ns, "end_ns");
            f.set(r.dur_us, "dur_us");
            f.null_if_empty(r.correlation_id, "correlation_id");
            // The empty row sets both graph node ids to -1, which must be stored as NULL.
            f.null_if_negative(r.graph_node_id, "graph_node_id");
            f.null_if_negative(r.original_graph_node_id, "original_graph_node_id");
            f.set(r.match_policy, "match_policy");
            f.set(r.association_policy, "association_policy");
            f.set(r.evidence_level, "evidence_level");
          },
          &insert_exact_graph_body_member_row),
      evidence_role_placement_case(),
  };
}

// Built once on the first call, as a function-local static. Listed cases come first, then three
// bundle cases per bundle.
const std::vector<RoundTripCase>& round_trip_cases() {
  static const std::vector<RoundTripCase> cases = [] {
    std::vector<RoundTripCase> all = listed_cases();
    for (const BundleIds& ids : kBundleIds) {
      // Each bundle adds a decision, a replay cost and a replay-body case, with names suffixed by
      // the bundle: six cases in all.
      all.push_back(evidence_role_decision_case(ids));
      all.push_back(replay_cost_case(ids));
      all.push_back(replay_body_pattern_case(ids));
    }
    return all;
  }();
  return cases;
}

class ColumnRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Each case writes its own file in a fresh temporary directory, so no case sees another case's
// tables.
TEST_P(ColumnRoundTrip, EveryColumnStoresTheFieldItNames) {
  const TempDir dir;
  const std::string path = dir.file("round_trip.db");
  // The expectations come back only after write() has finished; each table is then read back in
  // the order the case lists them.
  for (const auto& [table, rows] : GetParam().write(path)) expect_rows_stored(path, table, rows);
}

// ValuesIn copies the cases. The name generator uses each case's name, which must be unique across
// the suite.
INSTANTIATE_TEST_SUITE_P(WrittenTables, ColumnRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillmoth
