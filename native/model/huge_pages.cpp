/*
 * Passes the page-aligned interior of a large block to madvise, with huge-page advice or
 * populate-write advice where the headers define them; elsewhere both calls do nothing.
 */
#include "model/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quillmoth {

namespace {

constexpr std::size_t kSmallestAdvisedBlock = std::size_t{8} << 20;

// Gives `advice` for the whole `unit`-aligned units inside a block of at
// least kSmallestAdvisedBlock bytes.
void advise_aligned_interior(void* data, std::size_t bytes, std::uintptr_t unit, int advice) noexcept {
  if (data == nullptr || bytes < kSmallestAdvisedBlock) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down to a multiple of a power-of-two unit: a 10 MiB
  // block starting 1 MiB past a 2 MiB boundary has its middle 8 MiB advised.
  const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1);
  const std::uintptr_t last = (begin + bytes) & ~(unit - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  advise_aligned_interior(data, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void prefault_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  advise_aligned_interior(data, bytes, 4096, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quillmoth
