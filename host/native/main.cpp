// vyk-host: the native-messaging host as a program of its own, for browsers that are pointed at
// it. It starts the "vyk" beside it when the application is not running.
#include "host/native/native_host.h"

int main() {
  return vyk::host::run_native_host();
}
