/*
 * Puts /dev/null on descriptors 0 and 2 where closed.
 */
#include "support/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

void open_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || null == fd) continue;
    // With 1 and 2 closed, open returns 1, which is copied to 2.
    dup2(null, fd);
    close(null);
  }
}
