// One run at a time on a catalogue: two runs writing one folder would
// remove each other's files half written. A run holds a lock on
// OUT/.bandpeel-lock while it lasts; the file itself is never written, so
// the catalogue's files stay as a run leaves them.
#pragma once

#include <string>

class catalog_lock {
 public:
  // Takes the lock, making OUT where it is missing. Throws fatal_error
  // naming the process that holds it, or why the lock cannot be had.
  explicit catalog_lock(const std::string& out);
  ~catalog_lock() { release(); }
  // Lets the lock go before the end of the object's life.
  void release();
  catalog_lock(const catalog_lock&) = delete;
  catalog_lock& operator=(const catalog_lock&) = delete;

 private:
  int fd_ = -1;
};
