/*
 * Picks malloc or aligned_alloc by size; only owned_block() makes a null fatal.
 */
#include "support/huge_block.h"

#include <sys/mman.h>

#include "support/fatal_error.h"

unsigned char* huge_block(std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  // malloc(0) may return null, which owned_block() would report as out of memory.
  if (bytes < huge_page / 2) return static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
  // 3 MiB becomes 4 MiB, a multiple of the alignment.
  const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
  void* p = std::aligned_alloc(huge_page, rounded);
  if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);  // advice only: nothing to do if refused
  return static_cast<unsigned char*>(p);
}

block_ptr owned_block(std::size_t bytes) {
  block_ptr p(huge_block(bytes));
  if (!p) pm_error("out of memory");
  return p;
}
