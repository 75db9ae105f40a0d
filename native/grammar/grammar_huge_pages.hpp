#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmoth {

// Asks the kernel to back the whole 2 MiB pages inside a buffer with huge
// pages. The grammar's per-node arrays are written once, front to back, right
// after they are sized, so on a profile of millions of tokens first touching
// them costs more than the work done in them; huge pages take one fault per
// 2 MiB instead of one per 4 KiB. Only advice: a kernel that declines it
// changes nothing.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  if (data == nullptr || bytes < kHugePage) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (address + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reserves room for `count` elements, advised onto huge pages before any of
// it is touched.
template <class T>
void reserve_on_huge_pages(std::vector<T>& values, std::size_t count) {
  values.reserve(count);
  advise_huge_pages(values.data(), values.capacity() * sizeof(T));
}

}  // namespace quillmoth
