/* slow_exec: an LD_PRELOAD shim for tests. Every execve of a process that
 * loaded it, and of a fork of one (a child between fork and exec), waits
 * KIV_TEST_EXEC_DELAY_MS milliseconds (read when the shim is loaded; 0 when
 * unset) before the exec, so that a test can act while a child is known not
 * to have exec'd yet. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long delayMs;

__attribute__((constructor)) static void readDelay(void) {
  const char* text = getenv("KIV_TEST_EXEC_DELAY_MS");
  delayMs = text != NULL ? atol(text) : 0;
}

/* It may run in the fork of a process of many threads: system calls only. */
int execve(const char* path, char* const argv[], char* const envp[]) {
  struct timespec left = {delayMs / 1000, (delayMs % 1000) * 1000000L};
  while (delayMs > 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return (int)syscall(SYS_execve, path, argv, envp);
}
