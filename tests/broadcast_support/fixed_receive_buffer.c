// Loaded into a server started for a test (LD_PRELOAD): every socket it listens on gets the receive
// buffer named by VZ_TEST_RECEIVE_BUFFER (bytes), which its accepted connections inherit. A fixed
// buffer is not grown by the system, so a halted server's kernel stops taking data once it holds that
// much instead of after the megabytes an automatically tuned buffer grows to.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>

int listen(int fd, int backlog) {
  static int (*next_listen)(int, int);
  if (next_listen == NULL) next_listen = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
  if (next_listen == NULL) return -1;
  const char* bytes = getenv("VZ_TEST_RECEIVE_BUFFER");
  if (bytes != NULL) {
    int size = atoi(bytes);
    if (size > 0) (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return next_listen(fd, backlog);
}
