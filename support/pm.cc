/*
 * Compacts argv in place; kept never passes i, so no argument is overwritten before it is read.
 */
#include "support/pm.h"

#include <cstring>

pgm_init_result pgm_init(int* argc, char** argv) {
  if (*argc < 1) return pgm_init_result::convert;
  int kept = 1;
  int i = 1;
  for (; i < *argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    // Returns with *argc unchanged, so the arguments are not for further parsing.
    if (std::strcmp(arg, "--help") == 0) return pgm_init_result::show_help;
    if (std::strcmp(arg, "--version") == 0) return pgm_init_result::show_version;
    argv[kept++] = argv[i];
  }
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  argv[kept] = nullptr;
  *argc = kept;
  return pgm_init_result::convert;
}
