// Many reads of one file at known places, handed to the kernel at once:
// through an io_uring where the system allows one (a single system call
// for a batch of records, each copied from the page cache as the kernel
// takes it), else one pread() each. A stream reading one band of a scene
// uses it to fetch that band's records, a third of a three-band file,
// without the other bands' bytes or a system call per record. Where a
// second processor is ours, half of each large batch is read there, on a
// ring of its own: the kernel's copying takes as long as the rest of the
// run, and two processors copy nearly twice as fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class batch_read {
 public:
  // Reads from `fd`, which stays the caller's.
  explicit batch_read(int fd);
  ~batch_read();
  batch_read(const batch_read&) = delete;
  batch_read& operator=(const batch_read&) = delete;

  // True where reads go through an io_uring (a batch costs about one read):
  // false where the system refuses one (old kernels, sandboxes), and reads
  // are one pread() each.
  bool batched() const { return ring_ != nullptr; }

  // Reads `count` pieces of `length` bytes, the k-th at file offset
  // `first + k * stride`, into `to + k * length`. Returns how many pieces
  // from the first were read whole; a piece the file does not hold whole
  // (its end, a read error) and every piece after it are not counted.
  std::size_t read(std::uint64_t first, std::uint64_t stride, std::size_t length, std::size_t count,
                   unsigned char* to);

 private:
  struct ring;
  struct helper;
  static std::unique_ptr<ring> make_ring();
  static void close_ring(std::unique_ptr<ring>& r);
  static bool read_one(int fd, std::uint64_t offset, std::size_t length, unsigned char* to, std::size_t done);
  // read() on one ring (nullptr: by pread()); a ring that fails is closed
  static std::size_t read_on(int fd, std::unique_ptr<ring>& r, std::uint64_t first, std::uint64_t stride,
                             std::size_t length, std::size_t count, unsigned char* to);
  bool start_helper();

  int fd_;
  std::unique_ptr<ring> ring_;
  bool two_processors_;
  std::unique_ptr<helper> helper_;  // made at the first batch worth halving
};
