/* Preloaded into the runner by the spool's neighbour tests: a collector's
 * swap at the one moment no real neighbour hits on demand, between the
 * runner's look at a folder and its move of an entry out of it.
 *
 *   DORVEK_SWAP_NAME    the entry's name (no '/')
 *   DORVEK_SWAP_WITH    a name beside it, the collector's own (hidden, so
 *                       the look passes it over)
 *   DORVEK_SWAP_MARKER  a file made once the swap is done
 *   DORVEK_SWAP_BACK    set: when the move then fails, the two are
 *                       exchanged again at once (the collector swapping on
 *                       and on, caught between the move and the next look)
 *
 * The first call that would move or link DORVEK_SWAP_NAME away exchanges
 * the two names first (renameat2 RENAME_EXCHANGE, what the collector may do
 * with two entries of its own), then goes on as called. Once per process.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int swapped;

/* Swaps when path (relative to dir) names the entry: in path's folder.
 * 1 when it swapped. */
static int swapIfNamed(int dir, const char* path) {
  const char* name = getenv("DORVEK_SWAP_NAME");
  const char* with = getenv("DORVEK_SWAP_WITH");
  if (swapped || !name || !with || !path) return 0;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  if (strcmp(base, name) != 0) return 0;
  swapped = 1;
  int folder = dir;
  if (slash) {
    char parent[4096];
    const size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof parent) return 0;
    memcpy(parent, path, length);
    parent[length] = '\0';
    folder = openat(dir, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
  }
  const long done = syscall(SYS_renameat2, folder, with, folder, name, 2 /* RENAME_EXCHANGE */);
  if (slash) close(folder);
  const char* marker = getenv("DORVEK_SWAP_MARKER");
  if (done == 0 && marker) {
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  return done == 0;
}

/* After a move that swapped first and then failed, with DORVEK_SWAP_BACK:
 * the two exchanged again, the call's errno kept. */
static long swapBackIfFailed(int swappedNow, long result, int dir, const char* path) {
  if (!swappedNow || result == 0 || !getenv("DORVEK_SWAP_BACK")) return result;
  const int saved = errno;
  const char* with = getenv("DORVEK_SWAP_WITH");
  const char* slash = strrchr(path, '/');
  char other[4096];
  if (slash) {
    snprintf(other, sizeof other, "%.*s/%s", (int)(slash - path), path, with);
  } else {
    snprintf(other, sizeof other, "%s", with);
  }
  (void)syscall(SYS_renameat2, dir, other, dir, path, 2 /* RENAME_EXCHANGE */);
  errno = saved;
  return result;
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned int flags) {
  const int now = swapIfNamed(olddir, oldpath);
  return (int)swapBackIfFailed(now, syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags), olddir, oldpath);
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  const int now = swapIfNamed(olddir, oldpath);
  return (int)swapBackIfFailed(now, syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, 0), olddir, oldpath);
}

int rename(const char* oldpath, const char* newpath) {
  const int now = swapIfNamed(AT_FDCWD, oldpath);
  return (int)swapBackIfFailed(now, syscall(SYS_renameat2, AT_FDCWD, oldpath, AT_FDCWD, newpath, 0), AT_FDCWD, oldpath);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  swapIfNamed(olddir, oldpath);
  return (int)syscall(SYS_linkat, olddir, oldpath, newdir, newpath, flags);
}
