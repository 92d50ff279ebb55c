// Test shim, loaded with LD_PRELOAD into a program under test: sends the
// process a signal at a chosen file step (a rename, unlink, rmdir or mkdir),
// so a test stops a run at a step it names rather than at a random moment.
//
//   KOVRA_STOP_CALL    the call to stop at: "rename" (the default), "unlink",
//                      "rmdir", "mkdir" or "any" (each of the four)
//   KOVRA_STOP_RENAME  a part of the path to stop at (for a rename, of its
//                      target)
//   KOVRA_STOP_SIGNAL  the signal's number (2 SIGINT, 15 SIGTERM, 9 SIGKILL,
//                      19 SIGSTOP)
//   KOVRA_STOP_COUNT   stop at the n-th call that matches (default 1): a test
//                      walks a run's file steps one by one
//   KOVRA_STOP_AFTER   "1": after the call is done; else before it
//   KOVRA_STOP_MARK    a file written when the signal is sent
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int gSent = 0;
static int gMatched = 0;

static void Stop(const char* call, const char* path) {
  const char* wanted = getenv("KOVRA_STOP_CALL");
  const char* match = getenv("KOVRA_STOP_RENAME");
  const char* signal = getenv("KOVRA_STOP_SIGNAL");
  if (gSent || !match || !signal || !strstr(path, match)) return;
  wanted = wanted && *wanted ? wanted : "rename";
  if (strcmp(wanted, "any") != 0 && strcmp(wanted, call) != 0) return;
  const char* count = getenv("KOVRA_STOP_COUNT");
  if (++gMatched < (count && *count ? atoi(count) : 1)) return;
  gSent = 1;
  const char* mark = getenv("KOVRA_STOP_MARK");
  if (mark) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!write(fd, path, strlen(path));
      close(fd);
    }
  }
  raise(atoi(signal));
}

static int Late(void) {
  const char* after = getenv("KOVRA_STOP_AFTER");
  return after && after[0] == '1';
}

typedef int (*TPathCall)(const char*);
typedef int (*TRenameCall)(const char*, const char*);
typedef int (*TMkdirCall)(const char*, mode_t);

#define NEXT(name, type) \
  static type real = NULL; \
  if (!real) real = (type)dlsym(RTLD_NEXT, name)

int rename(const char* from, const char* to) {
  NEXT("rename", TRenameCall);
  if (!Late()) Stop("rename", to);
  const int result = real(from, to);
  if (Late()) Stop("rename", to);
  return result;
}

int unlink(const char* path) {
  NEXT("unlink", TPathCall);
  if (!Late()) Stop("unlink", path);
  const int result = real(path);
  if (Late()) Stop("unlink", path);
  return result;
}

int rmdir(const char* path) {
  NEXT("rmdir", TPathCall);
  if (!Late()) Stop("rmdir", path);
  const int result = real(path);
  if (Late()) Stop("rmdir", path);
  return result;
}

int mkdir(const char* path, mode_t mode) {
  NEXT("mkdir", TMkdirCall);
  if (!Late()) Stop("mkdir", path);
  const int result = real(path, mode);
  if (Late()) Stop("mkdir", path);
  return result;
}
