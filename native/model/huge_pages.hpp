#pragma once

#include <cstddef>
#include <vector>

namespace quillmoth {

// Asks the kernel to back the 2 MiB-aligned interior of a large, freshly
// allocated block with huge pages. Loading a profile writes hundreds of MiB
// of new rows, and faulting them in 4 KiB at a time costs more than reading
// them from SQLite; a huge page is one fault for 512 of those. Blocks under
// a few huge pages are left alone; a refusal (no THP support) changes
// nothing but speed.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Faults in the whole pages of a large block with one call instead of one
// fault per page as it is first written. On virtual machines whose page
// faults cost as much as clearing the page, this halves the cost of fresh
// memory. Only for blocks the caller writes in full right away; small
// blocks and a refusal (an older kernel) are left to fault as usual.
void prefault_pages(void* data, std::size_t bytes) noexcept;

// reserve(n), with the new block advised to use huge pages.
template <class T>
void reserve_with_huge_pages(std::vector<T>& rows, std::size_t n) {
  if (n <= rows.capacity()) return;
  rows.reserve(n);
  advise_huge_pages(rows.data(), rows.capacity() * sizeof(T));
}

// reserve_with_huge_pages(n) for a vector about to be filled to n rows at
// once: the first n rows' pages are faulted in up front.
template <class T>
void reserve_prefaulted(std::vector<T>& rows, std::size_t n) {
  if (n <= rows.capacity()) return;
  reserve_with_huge_pages(rows, n);
  prefault_pages(rows.data(), n * sizeof(T));
}

}  // namespace quillmoth
