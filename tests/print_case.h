// Test tables show each case by its name in test listings.
#pragma once

#include <ostream>

namespace {
// Shows a table's case by its name in test listings. (The tables live in
// each file's unnamed namespace, which this shares, so the printer finds it.)
template <typename T>
  requires requires(const T& c) { c.name; }
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}
}  // namespace
