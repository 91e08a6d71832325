/*
 * Labels the calling thread for system tools through pthread.
 */
#include "audio/capture_worker.h"

#include <pthread.h>

#include <cstring>

namespace vz {

void name_capture_thread(const char* name) {
  char buf[16] = {};
  // The zeroed last byte still terminates a longer name.
  std::strncpy(buf, name, 15);
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace vz
