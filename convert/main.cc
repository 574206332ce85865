// bandpeel: writes one band of a SPOT scene as a binary PGM image.
#include <unistd.h>

#include "convert/run.h"

int main(int argc, char** argv) {
  output_stream out(STDOUT_FILENO, 256 * 1024);
  output_stream err(STDERR_FILENO, 0);
  return run(argc, argv, out, err);
}
