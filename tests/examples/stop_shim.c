// Test shim, loaded with LD_PRELOAD into a program under test: sends the
// process a signal at a chosen rename, so a test stops a run at a file step
// it names rather than at a random moment.
//
//   KOVRA_STOP_RENAME  a part of the target path of the rename to stop at
//   KOVRA_STOP_SIGNAL  the signal's number (2 SIGINT, 15 SIGTERM, 9 SIGKILL,
//                      19 SIGSTOP)
//   KOVRA_STOP_AFTER   "1": after the rename is done; else before it
//   KOVRA_STOP_MARK    a file written when the signal is sent
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int gSent = 0;

static void Stop(const char* to) {
  const char* match = getenv("KOVRA_STOP_RENAME");
  const char* signal = getenv("KOVRA_STOP_SIGNAL");
  if (gSent || !match || !signal || !strstr(to, match)) return;
  gSent = 1;
  const char* mark = getenv("KOVRA_STOP_MARK");
  if (mark) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!write(fd, to, strlen(to));
      close(fd);
    }
  }
  raise(atoi(signal));
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* after = getenv("KOVRA_STOP_AFTER");
  const int late = after && after[0] == '1';
  if (!late) Stop(to);
  const int result = real(from, to);
  if (late) Stop(to);
  return result;
}
