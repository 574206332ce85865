// Records kept on disk: given back whole (any bytes, any length) and, from
// the sorter, in byte order whether they fit in one run or need merges of
// merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "catalog/spill.h"
#include "support/fatal_error.h"
#include "tests/harness.h"

namespace {

// Records of every kind a catalogue spills: empty, with NULs, long enough
// for a length of two and three bytes, and repeated.
std::vector<std::string> records(std::size_t n) {
  std::mt19937 random(41);
  std::vector<std::string> r;
  for (std::size_t k = 0; k < n; ++k) {
    std::string s(random() % 7 == 0 ? random() % 20000 : random() % 40, '\0');
    for (char& c : s) c = static_cast<char>(random() % 4 == 0 ? 0 : 'a' + random() % 26);
    r.push_back(s);
    if (k % 9 == 0) r.push_back(s);
  }
  return r;
}

TEST(Spill, RecordsComeBackWhole) {
  const std::string path = temp_path("records");
  const auto written = records(500);
  spill_writer w(path);
  for (const auto& r : written) w.add(r);
  w.close();
  spill_reader reader(path);
  std::vector<std::string> read;
  for (std::string r; reader.next(r);) read.push_back(r);
  EXPECT_EQ(read, written);
  // cut inside its last record: an error, never a short record
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 3));
  spill_reader cut(path);
  std::string r;
  EXPECT_THROW(
      while (cut.next(r)) {}, fatal_error);
}

TEST(Spill, SortedInOneRunOrInMergesOfMerges) {
  // a quarter megabyte: one run in memory; 64 bytes: a run a record or two,
  // more than sixteen runs, merged in groups and then together
  for (const std::size_t run_bytes : {std::size_t{1} << 18, std::size_t{64}}) {
    SCOPED_TRACE(run_bytes);
    auto given = records(800);
    std::shuffle(given.begin(), given.end(), std::mt19937(7));
    record_sorter sorter(temp_path("sorted"), run_bytes);
    for (const auto& r : given) sorter.add(r);
    std::vector<std::string> got;
    for (std::string r; sorter.next(r);) got.push_back(r);
    std::sort(given.begin(), given.end());
    EXPECT_EQ(got, given);
  }
}

}  // namespace
