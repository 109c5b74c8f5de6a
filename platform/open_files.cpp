/*
 * Lifts the soft descriptor limit to the hard one and reports both readings; when the limit cannot
 * even be read, both stay 0.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

namespace vyk::platform {

OpenFileLimit raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  OpenFileLimit out{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur == limit.rlim_max) return out;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) out.now = raised.rlim_cur;
  return out;
}

}  // namespace vyk::platform
