// Runs files through the fuzz check without libFuzzer: the regression
// corpus in the normal test suite, or one crash file by hand.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_convert.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::ostringstream bytes;
    if (!f || (f.peek() != std::ifstream::traits_type::eof() && !(bytes << f.rdbuf()))) {
      std::cerr << "cannot read " << argv[i] << '\n';
      return 2;
    }
    // Every command line, with output that can be mended and output that
    // cannot, whatever the file's last byte picks.
    for (int pick : {0, 1, 2, 3, 4, 5, 6, 7, 128, 129, 130, 131, 132, 133, 134, 135}) {
      const std::string input = bytes.str() + static_cast<char>(pick);
      fuzz_convert(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
  }
  std::cout << "replayed " << argc - 1 << " files\n";
  return 0;
}
