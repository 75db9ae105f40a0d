#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillmoth {

// A complete list of output rows in id order whose rows are made when they
// are read, from the profile and the few indexes the builder kept. A profile
// of millions of events then holds no row copies of its names and times:
// the writer reads each row once, binds it and lets it go. `Maker` provides
// `size()` and `row(i)`; the builder has checked every reference, so making
// a row cannot fail. A list stays valid while the profile it was built from
// is unchanged (the builders refuse a temporary profile); copies share the
// maker.
template <class Maker>
class RowList {
 public:
  using value_type = decltype(std::declval<const Maker&>().row(std::size_t{}));

  class Iterator {
   public:
    using value_type = RowList::value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    Iterator() = default;
    Iterator(const Maker* maker, std::size_t index) : maker_(maker), index_(index) {}
    value_type operator*() const { return maker_->row(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const Maker* maker_ = nullptr;
    std::size_t index_ = 0;
  };

  RowList() = default;
  explicit RowList(std::shared_ptr<const Maker> maker) : maker_(std::move(maker)) {}

  std::size_t size() const { return maker_ ? maker_->size() : 0; }
  bool empty() const { return size() == 0; }
  value_type operator[](std::size_t index) const { return maker_->row(index); }
  // Throws std::out_of_range "row index is out of range" past the end.
  value_type at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("row index is out of range");
    return maker_->row(index);
  }
  Iterator begin() const { return Iterator(maker_.get(), 0); }
  Iterator end() const { return Iterator(maker_.get(), size()); }

 private:
  std::shared_ptr<const Maker> maker_;
};

// Rows of one type read by position, whoever makes them: a RowList of a
// profile (shared, so the rows are still made when read) or a vector that
// the caller keeps alive and unchanged for as long as the list is read.
template <class Row>
class AnyRowList {
 public:
  AnyRowList() = default;
  template <class Maker>
    requires std::same_as<typename RowList<Maker>::value_type, Row>
  AnyRowList(RowList<Maker> list)  // NOLINT(google-explicit-constructor): a RowList is one
      : size_(list.size()), row_([list = std::move(list)](std::size_t i) { return list[i]; }) {}
  AnyRowList(const std::vector<Row>& rows)  // NOLINT(google-explicit-constructor)
      : size_(rows.size()), row_([&rows](std::size_t i) { return rows[i]; }) {}
  AnyRowList(std::vector<Row>&& rows) = delete;

  std::size_t size() const { return size_; }
  Row operator[](std::size_t index) const { return row_(index); }

 private:
  std::size_t size_ = 0;
  std::function<Row(std::size_t)> row_;
};

}  // namespace quillmoth
