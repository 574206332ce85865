// Large blocks of memory in huge pages, where the system gives them on
// request (transparent huge pages in "madvise" mode): a fresh block of a
// few MiB then costs a few page faults instead of hundreds, which shows
// beside the cost of reading a scene. Blocks are not cleared.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// A block of `bytes`, in huge pages from 1 MiB up (rounded up to whole
// ones); null when there is no memory. std::free() frees it either way.
unsigned char* huge_block(std::size_t bytes);

struct free_block {
  void operator()(unsigned char* p) const { std::free(p); }
};
using block_ptr = std::unique_ptr<unsigned char[], free_block>;

// The same, owned; a fatal "out of memory" when there is none.
block_ptr owned_block(std::size_t bytes);
