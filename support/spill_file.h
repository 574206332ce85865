// A temporary file that bytes wait in until they can be written where they
// belong: made in $TMPDIR (else /tmp) and unlinked at once, so nothing is
// left behind whatever way the run ends. Bytes are appended through a
// buffer and copied out whole, in the order they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/output_stream.h"

class spill_file {
 public:
  spill_file();
  ~spill_file();
  spill_file(const spill_file&) = delete;
  spill_file& operator=(const spill_file&) = delete;

  void append(const void* data, std::size_t n);
  // Every byte appended, in order, onto `out`.
  void copy_to(output_stream& out);
  std::uint64_t size() const { return size_; }

 private:
  void drain();

  int fd_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;  // not cleared: a page is touched when used
  std::size_t held_ = 0;
  std::uint64_t size_ = 0;
};
