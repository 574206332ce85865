/*
 * Writes, reads back and sorts byte records through buffered files, with the length before each
 * record letting it hold any bytes. The sorter gathers records in memory and spills them as sorted
 * runs once its limit is reached. The first read ends the adding and either sorts what is in
 * memory or opens a merge over the runs. A writer's errors surface only in close(), so the call
 * must come before its file is relied on.
 */
#include "catalog/spill.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <queue>

#include "support/fatal_error.h"

namespace {

std::FILE* open_file(const std::string& path, const char* how, std::unique_ptr<char[]>& buffer,
                     std::size_t size = spill_buffer) {
  std::FILE* f = std::fopen(path.c_str(), how);
  if (f == nullptr) pm_error("cannot " + std::string(how[0] == 'r' ? "read " : "write ") + path + ": " + std::strerror(errno));
  buffer = std::make_unique_for_overwrite<char[]>(size);
  // The stream uses this buffer until fclose, so the owner must keep it alive that long; setvbuf
  // must also come before any reading or writing.
  std::setvbuf(f, buffer.get(), _IOFBF, size);
  return f;
}

// Runs merged at once, and the buffer each is read through: memory for a
// merge stays under a few hundred kilobytes whatever the number of runs.
constexpr std::size_t merge_fan_in = 16;
constexpr std::size_t merge_buffer = 8192;

// A record's length, as 1 to 5 bytes of 7 bits, low first.
void put_length(std::FILE* f, std::size_t n) {
  // The high bit marks that more bytes follow: 300 goes out as AC 02, read back as 44 + (2 << 7).
  while (n >= 0x80) {
    std::fputc(static_cast<int>((n & 0x7F) | 0x80), f);
    n >>= 7;
  }
  std::fputc(static_cast<int>(n), f);
}

}  // namespace

std::string spill_record(std::string_view record) {
  std::string s;
  for (std::size_t n = record.size(); ; n >>= 7) {
    if (n < 0x80) {
      s += static_cast<char>(n);
      break;
    }
    s += static_cast<char>((n & 0x7F) | 0x80);
  }
  s.append(record);
  return s;
}

// path_ and buffer_ must be declared before f_: open_file reads the one and fills the other while
// f_ is being initialised.
spill_writer::spill_writer(std::string path) : path_(std::move(path)), f_(open_file(path_, "wb", buffer_)) {}

spill_writer::~spill_writer() {
  if (f_ != nullptr) std::fclose(f_);
}

void spill_writer::add_bytes(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), f_); }

void spill_writer::add(std::string_view record) {
  put_length(f_, record.size());
  std::fwrite(record.data(), 1, record.size(), f_);
}

void spill_writer::close() {
  if (f_ == nullptr) return;
  // The error flag must be read before fclose, which ends the stream; it also holds failures of
  // earlier writes, which add() does not check.
  const bool failed = std::ferror(f_) != 0;
  const int closed = std::fclose(f_);
  // Cleared before the error is raised, so that the destructor does not close the stream twice.
  f_ = nullptr;
  if (failed || closed != 0) pm_error("cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO));
}

spill_reader::spill_reader(const std::string& path, std::size_t buffer)
    : path_(path), f_(open_file(path, "rb", buffer_, buffer)) {}

spill_reader::~spill_reader() {
  if (f_ != nullptr) std::fclose(f_);
}

bool spill_reader::next(std::string& record) {
  std::size_t n = 0;
  int shift = 0;
  for (;;) {
    const int c = std::getc(f_);
    if (c == EOF) {
      // The end of the file is a proper end only before a length's first byte; after one, the
      // record is cut short.
      if (shift == 0 && !std::ferror(f_)) return false;
      pm_error("cannot read " + path_ + ": cut short");
    }
    if (shift > 35) pm_error("cannot read " + path_ + ": not a file of records");
    n |= static_cast<std::size_t>(c & 0x7F) << shift;
    shift += 7;
    if ((c & 0x80) == 0) break;
  }
  record.resize(n);
  if (n != 0 && std::fread(record.data(), 1, n, f_) != n) pm_error("cannot read " + path_ + ": cut short");
  return true;
}

// The runs' next records, the least first.
struct record_sorter::merge {
  std::vector<std::unique_ptr<spill_reader>> readers;
  std::vector<std::string> heads;
  using entry = std::pair<const std::string*, std::size_t>;
  struct later {
    bool operator()(const entry& a, const entry& b) const {
      const int c = a.first->compare(*b.first);
      // A priority_queue keeps its greatest entry on top, so the comparison is reversed to bring
      // up the least record.
      return c != 0 ? c > 0 : a.second > b.second;  // equal records: the earlier run first
    }
  };
  std::priority_queue<entry, std::vector<entry>, later> queue;
};

record_sorter::record_sorter(std::string prefix, std::size_t run_bytes)
    : prefix_(std::move(prefix)), run_bytes_(run_bytes) {}

record_sorter::~record_sorter() {
  merge_.reset();
  for (const std::string& r : runs_) unlink(r.c_str());
}

void record_sorter::add(std::string_view record) {
  if (reading_) pm_error("internal: a record added to a sorter being read");
  records_.emplace_back(record);
  // The string object is counted too, so that even empty records fill a run in the end.
  held_ += record.size() + sizeof(std::string);
  if (held_ >= run_bytes_) write_run();
}

void record_sorter::write_run() {
  std::stable_sort(records_.begin(), records_.end());
  // Listed before the file is opened, so that the destructor removes it even when writing fails.
  runs_.push_back(prefix_ + "." + std::to_string(runs_.size()));
  spill_writer w(runs_.back());
  for (const std::string& r : records_) w.add(r);
  w.close();
  records_.clear();
  records_.shrink_to_fit();
  held_ = 0;
}

void record_sorter::start() {
  reading_ = true;
  if (runs_.empty()) {
    std::stable_sort(records_.begin(), records_.end());
    return;
  }
  if (!records_.empty()) write_run();
  // at most merge_fan_in runs open at once: the first of them merged
  // into one, again while there are more
  while (runs_.size() > merge_fan_in) {
    // The group takes over the 16 oldest runs and its destructor deletes their files once they are
    // merged. Each round leaves 15 fewer: 40 runs become 25, then 10.
    record_sorter group(prefix_ + "m" + std::to_string(runs_.size()), run_bytes_);
    group.runs_.assign(runs_.begin(), runs_.begin() + merge_fan_in);
    const std::string merged = prefix_ + "." + std::to_string(runs_.size()) + "m";
    {
      spill_writer w(merged);
      std::string r;
      while (group.next(r)) w.add(r);
      w.close();
    }
    runs_.erase(runs_.begin(), runs_.begin() + merge_fan_in);
    runs_.push_back(merged);
  }
  merge_ = std::make_unique<merge>();
  // Sized once, before any push, because the queue holds pointers to these strings.
  merge_->heads.resize(runs_.size());
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    merge_->readers.push_back(std::make_unique<spill_reader>(runs_[k], merge_buffer));
    if (merge_->readers[k]->next(merge_->heads[k])) merge_->queue.push({&merge_->heads[k], k});
  }
}

bool record_sorter::next(std::string& record) {
  if (!reading_) start();
  if (!merge_) {
    if (at_ >= records_.size()) {
      records_.clear();
      records_.shrink_to_fit();
      return false;
    }
    record = std::move(records_[at_++]);
    return true;
  }
  if (merge_->queue.empty()) return false;
  const std::size_t k = merge_->queue.top().second;
  // The entry leaves the queue before its head changes, since the queue's ordering reads the heads
  // through pointers.
  merge_->queue.pop();
  record = std::move(merge_->heads[k]);
  if (merge_->readers[k]->next(merge_->heads[k])) merge_->queue.push({&merge_->heads[k], k});
  return true;
}
