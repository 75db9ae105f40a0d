#pragma once

#include <memory>
#include <utility>

namespace quillmoth {

// A value shared by a grammar state, its copies and its snapshots. The parts
// that rewriting never changes (token segments, marker maps, protected
// intervals, configuration) and the append-only macro definitions are
// token-sized, while a compressed grammar may hold only a few live nodes;
// sharing them keeps a snapshot or a state copy proportional to the live
// grammar. Reading never copies; edit() copies first when another holder
// shares the value, so no holder ever sees another's change.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : value_(std::make_shared<T>(std::move(value))) {}

  const T& get() const { return value_ ? *value_ : empty(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value for changing in place, unshared first.
  T& edit() {
    if (!value_) {
      value_ = std::make_shared<T>();
    } else if (value_.use_count() > 1) {
      value_ = std::make_shared<T>(*value_);
    }
    return *value_;
  }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }

  std::shared_ptr<T> value_;
};

}  // namespace quillmoth
