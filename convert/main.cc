// bandpeel: writes one band of a SPOT scene as a binary PGM image.
#include <unistd.h>

#include "convert/run.h"
#include "support/standard_descriptors.h"

int main(int argc, char** argv) {
  open_standard_descriptors();
  output_stream out(STDOUT_FILENO, 256 * 1024);
  output_stream err(STDERR_FILENO, 0, output_stream::on_failure::drop);
  return run(argc, argv, out, err);
}
