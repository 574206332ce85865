// Records kept on disk rather than in memory, so that a catalogue's memory
// stays the same whatever the number of scenes: a file of records written
// and read back in order, and records sorted in runs of bounded size and
// merged.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The buffer of each file of records.
inline constexpr std::size_t spill_buffer = std::size_t{1} << 16;

// Records appended to a file, each any bytes (a length before it).
class spill_writer {
 public:
  // Creates `path`; throws fatal_error when it cannot.
  explicit spill_writer(std::string path);
  ~spill_writer();
  spill_writer(const spill_writer&) = delete;
  spill_writer& operator=(const spill_writer&) = delete;
  void add(std::string_view record);
  // Bytes as they are, no record around them: the writer of a plain file.
  void add_bytes(std::string_view bytes);
  // Flushes and closes; throws fatal_error when the file cannot be written.
  void close();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::FILE* f_ = nullptr;
};

// A record as spill_writer writes it, its length before it.
std::string spill_record(std::string_view record);

// The records of a file spill_writer wrote, in order.
class spill_reader {
 public:
  // `buffer`: bytes read ahead (a merge of many runs reads each with a small one).
  explicit spill_reader(const std::string& path, std::size_t buffer = spill_buffer);
  ~spill_reader();
  spill_reader(const spill_reader&) = delete;
  spill_reader& operator=(const spill_reader&) = delete;
  // The next record into `record`; false at the end. Throws fatal_error on
  // a file cut short.
  bool next(std::string& record);

 private:
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::FILE* f_ = nullptr;
};

// Records given in any order, given back in byte order (duplicates kept).
// At most about `run_bytes` of them are held at once; the rest wait in
// sorted runs, files named `prefix`.N, merged as they are read.
class record_sorter {
 public:
  explicit record_sorter(std::string prefix, std::size_t run_bytes = std::size_t{1} << 18);
  ~record_sorter();
  record_sorter(const record_sorter&) = delete;
  record_sorter& operator=(const record_sorter&) = delete;
  void add(std::string_view record);
  // The next record in order (the first call ends the adding); false at
  // the end.
  bool next(std::string& record);

 private:
  void write_run();
  void start();
  std::string prefix_;
  std::size_t run_bytes_, held_ = 0;
  std::vector<std::string> records_;
  std::vector<std::string> runs_;  // the runs' files
  bool reading_ = false;
  std::size_t at_ = 0;  // the next of records_ when they are all in memory
  struct merge;
  std::unique_ptr<merge> merge_;
};
