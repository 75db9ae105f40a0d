#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/ids.hpp"
#include "model/typed_table.hpp"

namespace quillmoth {

// Texts interned to dense ids: an equal text (byte for byte) returns its id.
// Each text is stored once; the lookup keys view the stored texts, which a
// deque keeps at stable addresses while it grows and when it is moved.
template <class IdT>
class InternTable {
 public:
  InternTable() = default;
  InternTable(InternTable&& other) noexcept { swap(other); }
  InternTable& operator=(InternTable&& other) noexcept {
    InternTable fresh;
    fresh.swap(other);
    swap(fresh);
    return *this;
  }
  InternTable(const InternTable&) = delete;
  InternTable& operator=(const InternTable&) = delete;

  // A copy with the same ids, made only where one is asked for: the lookup
  // keys must view the copy's own texts.
  InternTable clone() const {
    InternTable copy;
    copy.texts_ = texts_;
    copy.index_.reserve(texts_.size());
    for (std::size_t i = 0; i < copy.texts_.size(); ++i) {
      copy.index_.emplace(std::string_view(copy.texts_[i]), static_cast<std::uint32_t>(i));
    }
    copy.capacity_ = capacity_;
    return copy;
  }

  IdT intern(const std::string& text) { return intern_impl(std::string_view(text), nullptr); }
  IdT intern(std::string&& text) { return intern_impl(std::string_view(text), &text); }
  IdT intern(std::string_view text) { return intern_impl(text, nullptr); }
  IdT intern(const char* text) { return intern_impl(std::string_view(text), nullptr); }

  // The id of a text already present; the invalid id otherwise.
  IdT find(std::string_view text) const {
    const auto it = index_.find(text);
    return it == index_.end() ? IdT{} : IdT{it->second};
  }

  const std::string& at(IdT id) const {
    if (!id.valid() || id.value >= texts_.size()) typed_table_detail::throw_out_of_range<IdT>();
    return texts_[id.value];
  }

  // The text of an id, or an empty text for the absent id (an optional name
  // a row does not have); a valid id past the table throws as at() does.
  const std::string& text_or_empty(IdT id) const {
    static const std::string kEmpty;
    return id.valid() ? at(id) : kEmpty;
  }

  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  const std::deque<std::string>& texts() const { return texts_; }

  void set_capacity_for_testing(std::uint64_t capacity) { capacity_ = capacity; }

 private:
  void swap(InternTable& other) noexcept {
    texts_.swap(other.texts_);
    index_.swap(other.index_);
    std::swap(capacity_, other.capacity_);
  }

  IdT intern_impl(std::string_view text, std::string* movable) {
    if (const auto it = index_.find(text); it != index_.end()) return IdT{it->second};
    if (texts_.size() >= capacity_) typed_table_detail::throw_exhausted();
    const auto value = static_cast<std::uint32_t>(texts_.size());
    if (movable != nullptr) {
      texts_.push_back(std::move(*movable));
      movable->clear();
    } else {
      texts_.emplace_back(text);
    }
    try {
      index_.emplace(std::string_view(texts_.back()), value);
    } catch (...) {
      texts_.pop_back();
      throw;
    }
    return IdT{value};
  }

  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::uint64_t capacity_ = typed_table_detail::kMaxRows;
};

}  // namespace quillmoth
