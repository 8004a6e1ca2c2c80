/*
 * Cuts the name first, because Linux refuses longer names instead of shortening them.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace quillmar::platform {

void set_current_thread_name(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace quillmar::platform
