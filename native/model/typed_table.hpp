#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/huge_pages.hpp"
#include "model/ids.hpp"

namespace quillmoth {

namespace typed_table_detail {

inline constexpr std::uint64_t kMaxRows = 0xFFFFFFFFull;

[[noreturn]] inline void throw_exhausted() { throw std::overflow_error("typed id space exhausted"); }

template <class IdT>
[[noreturn]] void throw_out_of_range() {
  throw std::out_of_range(std::string(IdT::type_name()) + " is out of range");
}

}  // namespace typed_table_detail

// Hook run on a fully built row before the capacity check of its append.
// Row kinds that validate their fields overload it next to the row type.
template <class Row>
void check_row_before_append(const Row&) {}

// The id field of a row: `id` unless the row kind overloads this next to its
// type for a differently named first field.
template <class Row>
auto& row_id_field(Row& row) {
  return row.id;
}

namespace typed_table_detail {

// Converts to any field type, to count a row's fields by aggregate initialization.
struct AnyField {
  template <class T>
  operator T() const;
};

// A row with more than four fields is built by field name, never by position.
template <class Row>
concept HasMoreThanFourFields = requires { Row{AnyField{}, AnyField{}, AnyField{}, AnyField{}, AnyField{}}; };

}  // namespace typed_table_detail

// A vector of rows addressed by one id type: the row with id n is element n,
// and its first field is n. Rows are only ever appended.
template <class IdT, class Row>
class TypedTable {
 public:
  using id_type = IdT;
  using row_type = Row;
  using const_iterator = typename std::vector<Row>::const_iterator;

  // Takes the row's fields after its id, in field order; only for rows of at
  // most four fields, which read plainly by position.
  template <class... Fields>
    requires(!typed_table_detail::HasMoreThanFourFields<Row>)
  IdT append(Fields&&... fields) {
    const IdT id{static_cast<std::uint32_t>(rows_.size())};
    // Trailing fields left out keep their defaults (absent ids, -1 numbers).
    Row row{id, std::forward<Fields>(fields)...};
    return store(id, std::move(row));
  }

  // Takes a whole row, built by field name where it has many:
  // `append({.source_ref_id = source, .start_ns = start, ...})`. Its id
  // becomes the table's next id whatever it held.
  IdT append(Row row) {
    const IdT id{static_cast<std::uint32_t>(rows_.size())};
    row_id_field(row) = id;
    return store(id, std::move(row));
  }

  // Grows the table by `n` rows, each default but for its id, and hands
  // them out to be filled in place: a loader sizes its table once and lets
  // several threads fill disjoint parts of the span. The rows skip the
  // append-time check; whoever fills them checks them.
  std::span<Row> append_default_rows(std::size_t n) {
    const std::size_t first = rows_.size();
    if (first + n > capacity_) typed_table_detail::throw_exhausted();
    reserve(first + n);
    rows_.resize(first + n);
    for (std::size_t i = first; i < rows_.size(); ++i) row_id_field(rows_[i]) = IdT{static_cast<std::uint32_t>(i)};
    return std::span<Row>(rows_.data() + first, n);
  }

  // Drops the rows from `size` on; for a loader that sized its table with
  // append_default_rows and filled fewer rows than it made room for.
  void truncate(std::size_t size) {
    if (size < rows_.size()) rows_.resize(size);
  }

  const Row& at(IdT id) const {
    check(id);
    return rows_[id.value];
  }
  Row& at(IdT id) {
    check(id);
    return rows_[id.value];
  }

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void reserve(std::size_t n) { reserve_with_huge_pages(rows_, n); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  const Row& operator[](std::size_t index) const { return rows_[index]; }
  const std::vector<Row>& rows() const { return rows_; }

  // Lowers the row limit so that exhaustion can be shown without 2^32 rows.
  void set_capacity_for_testing(std::uint64_t capacity) { capacity_ = capacity; }

 protected:
  IdT store(IdT id, Row&& row) {
    check_row_before_append(row);
    ensure_room();
    rows_.push_back(std::move(row));
    return id;
  }
  void ensure_room() const {
    if (rows_.size() >= capacity_) typed_table_detail::throw_exhausted();
  }
  void check(IdT id) const {
    if (!id.valid() || id.value >= rows_.size()) typed_table_detail::throw_out_of_range<IdT>();
  }
  std::vector<Row> rows_;
  std::uint64_t capacity_ = typed_table_detail::kMaxRows;
};

}  // namespace quillmoth
