// Preloaded into vidreld by a test: while the file VIDREL_TEST_NO_SPARE names exists, opening
// /dev/null fails with EMFILE, as when another thread has just taken the one free descriptor.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Refuses only the exact path "/dev/null", and only while the file named by the variable exists;
// the test switches the failure on and off by creating or removing that file.
static int Denied(const char* path) {
  if (path == NULL || strcmp(path, "/dev/null") != 0) return 0;
  const char* flag = getenv("VIDREL_TEST_NO_SPARE");
  return flag != NULL && access(flag, F_OK) == 0;
}

// The mode argument is read only with O_CREAT or a full O_TMPFILE, the cases where open takes a
// third argument; O_TMPFILE shares bits with O_DIRECTORY, hence the equality test.
static mode_t ModeOf(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

// Defines a replacement that fails refused opens with EMFILE and hands every other call to the
// next definition, found with dlsym(RTLD_NEXT).
#define SHIM(name)                                                     \
  int name(const char* path, int flags, ...) {                         \
    va_list ap;                                                        \
    va_start(ap, flags);                                               \
    const mode_t mode = ModeOf(flags, ap);                             \
    va_end(ap);                                                        \
    if (Denied(path)) {                                                \
      errno = EMFILE;                                                  \
      return -1;                                                       \
    }                                                                  \
    int (*real)(const char*, int, ...);                                \
    *(void**)&real = dlsym(RTLD_NEXT, #name); /* the POSIX idiom */    \
    return real(path, flags, mode);                                    \
  }

// Both names are wrapped, so callers built with large-file support are intercepted too.
SHIM(open)
SHIM(open64)

int __open_2(const char* path, int flags) { return open(path, flags); }
// The fortified entry points __open_2 and __open64_2 go through the wrapped open and open64, so
// calls compiled to them are refused as well.
int __open64_2(const char* path, int flags) { return open64(path, flags); }
