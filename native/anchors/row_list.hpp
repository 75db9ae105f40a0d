#pragma once

#include <algorithm>
#include <cstddef>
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

// The rows of a list behind an interface, for a bundle whose lists come
// either from a builder's compact records or from rows given whole.
template <class Row>
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual std::size_t size() const = 0;
  virtual Row row(std::size_t index) const = 0;
};

template <class Row>
using SourcedRowList = RowList<RowSource<Row>>;

// A list of rows given whole, read in their order.
template <class Row>
SourcedRowList<Row> held_rows(std::vector<Row> rows) {
  class Held final : public RowSource<Row> {
   public:
    explicit Held(std::vector<Row> rows) : rows_(std::move(rows)) {}
    std::size_t size() const override { return rows_.size(); }
    Row row(std::size_t index) const override { return rows_[index]; }

   private:
    std::vector<Row> rows_;
  };
  return SourcedRowList<Row>(std::make_shared<const Held>(std::move(rows)));
}

// A list whose rows are made when read, behind the same interface.
template <class Maker>
SourcedRowList<typename RowList<Maker>::value_type> sourced_rows(RowList<Maker> list) {
  using Row = typename RowList<Maker>::value_type;
  class Made final : public RowSource<Row> {
   public:
    explicit Made(RowList<Maker> list) : list_(std::move(list)) {}
    std::size_t size() const override { return list_.size(); }
    Row row(std::size_t index) const override { return list_[index]; }

   private:
    RowList<Maker> list_;
  };
  return SourcedRowList<Row>(std::make_shared<const Made>(std::move(list)));
}

// The rows of `parts`, one list after another.
template <class Row>
SourcedRowList<Row> concatenated_rows(std::vector<SourcedRowList<Row>> parts) {
  if (parts.size() == 1) return std::move(parts.front());
  class Chained final : public RowSource<Row> {
   public:
    explicit Chained(std::vector<SourcedRowList<Row>> parts) : parts_(std::move(parts)) {
      ends_.reserve(parts_.size());
      std::size_t end = 0;
      for (const SourcedRowList<Row>& part : parts_) ends_.push_back(end += part.size());
    }
    std::size_t size() const override { return ends_.empty() ? 0 : ends_.back(); }
    Row row(std::size_t index) const override {
      const std::size_t part = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), index) - ends_.begin());
      return parts_[part][index - (part == 0 ? 0 : ends_[part - 1])];
    }

   private:
    std::vector<SourcedRowList<Row>> parts_;
    std::vector<std::size_t> ends_;  // one past each part's last row
  };
  return SourcedRowList<Row>(std::make_shared<const Chained>(std::move(parts)));
}

}  // namespace quillmoth
