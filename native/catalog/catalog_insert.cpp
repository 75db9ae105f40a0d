/*
 * Wraps one prepared INSERT: text() and integer() bind the next column in turn, and insert() steps
 * the row and starts again at column 1.
 */
#include "catalog/catalog_insert.hpp"

namespace quillmoth {

// Members initialize in declaration order, so context_ must come before error_prefix_, which
// preparing the statement already uses.
CatalogInsert::CatalogInsert(const SqliteConnection& db, const std::string& sql, std::string_view context)
    : context_(context), error_prefix_(context_ + ": "), statement_(db.handle(), sql, error_prefix_) {}

CatalogInsert& CatalogInsert::text(std::string_view value) {
  statement_.bind_borrowed_text(next_++, value, error_prefix_);
  return *this;
}

CatalogInsert& CatalogInsert::integer(std::int64_t value) {
  statement_.bind_int64(next_++, value, error_prefix_);
  return *this;
}

void CatalogInsert::insert() {
  statement_.step_done(context_);
  next_ = 1;
}

}  // namespace quillmoth
