// read_floor FILE: reads FILE with read() in the converter's block size and
// does nothing else: the least time any mode of the converter can take.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/input_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: read_floor FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // as the converter asks
  std::vector<char> block(input_stream::read_bytes);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  return 0;
}
