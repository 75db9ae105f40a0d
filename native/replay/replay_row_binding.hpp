#pragma once

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "schema/sidecar_connection.hpp"

namespace quillmoth::replay_detail {

// Binds one row's values to consecutive parameters of an INSERT rendered
// from the table's schema, then steps it. A row that binds fewer or more
// values than the INSERT has parameters is a fault of the writer and throws
// std::logic_error before anything is stored.
class RowBinding {
 public:
  explicit RowBinding(SidecarStatement& statement) : statement_(statement) {}

  RowBinding& integer(std::int64_t value) {
    statement_.bind_int64(++index_, value);
    return *this;
  }
  RowBinding& text(std::string_view value) {
    statement_.bind_text(++index_, value);
    return *this;
  }
  RowBinding& real(double value) {
    statement_.bind_real(++index_, value);
    return *this;
  }
  RowBinding& null() {
    statement_.bind_null(++index_);
    return *this;
  }

  // Throws SqliteError "<what>: <SQLite's message>" for a row SQLite refuses.
  void insert(std::string_view what) {
    if (index_ != sqlite3_bind_parameter_count(statement_.handle())) {
      throw std::logic_error("replay row binds " + std::to_string(index_) + " values for " +
                             std::to_string(sqlite3_bind_parameter_count(statement_.handle())) + " columns");
    }
    statement_.step_done(what);
  }

 private:
  SidecarStatement& statement_;
  int index_ = 0;
};

// A text id of a fixed prefix and a decimal number (kGraphLaunchIdPrefix + 12),
// formatted in place so that writing millions of rows allocates nothing.
// The view lasts until the next call.
class PrefixedId {
 public:
  explicit PrefixedId(std::string_view prefix) : text_(prefix), prefix_size_(prefix.size()) {}

  std::string_view of(std::uint64_t number) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    text_.resize(prefix_size_);
    text_.append(digits, end);
    return text_;
  }

 private:
  std::string text_;
  std::size_t prefix_size_;
};

}  // namespace quillmoth::replay_detail
