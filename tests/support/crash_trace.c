/* Preloaded into a program under test (LD_PRELOAD): records every call
 * that changes files, and the points where the program tells the world
 * something (a booking echoed, a statement sent), to the trace file named
 * by DORVEK_CRASH_TRACE. The crash checker (crash_states.h) replays it into
 * the states a power cut could leave, the way the file system research
 * records and replays traces (ALICE, OSDI 2014).
 *
 * Each call is recorded after it succeeded, as one record written with one
 * raw writev(2) to a descriptor opened O_APPEND: a program and the children
 * it starts share the file without mixing records, and the shim never calls
 * what it intercepts. Objects are named by device and inode as fstat sees
 * them right after the call, so a directory renamed while open, or a
 * descriptor inherited from the parent, is still the same object. Failed
 * calls change nothing and are left out. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "support/crash_trace_format.h"

static int trace_fd = -1;

/* The bytes of a statement are enough to tell which booking it inserts. */
enum { kSentBytes = 1024 };

static int raw_fstat(int fd, struct stat* st) {
  return (int)syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH);
}

static int raw_fstatat(int dirfd, const char* path, struct stat* st) {
  return (int)syscall(SYS_newfstatat, dirfd, path, st, AT_SYMLINK_NOFOLLOW);
}

static void emit(struct crash_record* r, const char* a, size_t alen, const char* b, size_t blen,
                 const void* data, size_t dlen) {
  if (trace_fd < 0) return;
  const int saved = errno;
  r->pid = (int32_t)syscall(SYS_getpid);
  r->len1 = (uint32_t)alen;
  r->len2 = (uint32_t)blen;
  r->len3 = (uint32_t)dlen;
  r->size = (uint32_t)(sizeof *r + alen + blen + dlen);
  struct iovec parts[4] = {{r, sizeof *r}, {(void*)a, alen}, {(void*)b, blen}, {(void*)data, dlen}};
  size_t total = r->size;
  /* A record larger than one write would interleave: never the case for
   * the files of these tests, but refused loudly rather than mixed. */
  const long n = syscall(SYS_writev, trace_fd, parts, 4);
  if (n != (long)total) {
    static const char message[] = "crash_trace: a record could not be written whole\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    syscall(SYS_exit_group, 99);
  }
  errno = saved;
}

static void object_of_fd(struct crash_record* r, int fd) {
  struct stat st;
  if (raw_fstat(fd, &st) == 0) {
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    r->mode = st.st_mode;
  }
}

static void object_at(struct crash_record* r, int dirfd, const char* path) {
  struct stat st;
  if (raw_fstatat(dirfd, path, &st) == 0) {
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    r->mode = st.st_mode;
  }
}

/* Where a relative path starts: a directory descriptor's object, or
 * nothing for the working directory (the process's START record names
 * it). */
static void base_of(int dirfd, uint64_t* dev, uint64_t* ino) {
  struct stat st;
  *dev = *ino = 0;
  if (dirfd != AT_FDCWD && raw_fstat(dirfd, &st) == 0) {
    *dev = st.st_dev;
    *ino = st.st_ino;
  }
}

static void record_cwd(uint16_t kind) {
  char cwd[4096];
  const long n = syscall(SYS_getcwd, cwd, sizeof cwd);
  struct crash_record r = {0};
  r.kind = kind;
  r.result = (int64_t)syscall(SYS_getppid);
  emit(&r, cwd, n > 0 ? strlen(cwd) : 0, NULL, 0, NULL, 0);
}

__attribute__((constructor)) static void start_trace(void) {
  const char* path = getenv("DORVEK_CRASH_TRACE");
  if (path == NULL || *path == '\0') return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  /* Out of the way of the numbers the program expects to get. */
  const int high = (int)syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 900);
  syscall(SYS_close, fd);
  trace_fd = high;
  record_cwd(kCrashStart);
}

/* The next definition of the call: the C library's, or a sanitizer's. */
#define NEXT(name)                           \
  static __typeof__(&name) next_##name;      \
  if (next_##name == NULL) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static void record_open(int dirfd, const char* path, int flags, int fd) {
  /* Only an open that may create or empty a file changes anything. */
  if (fd < 0 || (flags & (O_CREAT | O_TRUNC)) == 0) return;
  struct crash_record r = {0};
  r.kind = kCrashOpen;
  r.flags = flags;
  r.result = fd;
  base_of(dirfd, &r.base1_dev, &r.base1_ino);
  object_of_fd(&r, fd);
  emit(&r, path, strlen(path), NULL, 0, NULL, 0);
}

/* The mode argument, there only when the call may create a file. */
#define MODE_OF(flags)                                                  \
  __extension__({                                                       \
    va_list ap;                                                         \
    va_start(ap, flags);                                                \
    const mode_t m = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0; \
    va_end(ap);                                                         \
    m;                                                                  \
  })

int open(const char* path, int flags, ...) {
  const mode_t mode = MODE_OF(flags);
  NEXT(open);
  const int fd = next_open(path, flags, mode);
  record_open(AT_FDCWD, path, flags, fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  const mode_t mode = MODE_OF(flags);
  NEXT(open64);
  const int fd = next_open64(path, flags, mode);
  record_open(AT_FDCWD, path, flags, fd);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  const mode_t mode = MODE_OF(flags);
  NEXT(openat);
  const int fd = next_openat(dirfd, path, flags, mode);
  record_open(dirfd, path, flags, fd);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  const mode_t mode = MODE_OF(flags);
  NEXT(openat64);
  const int fd = next_openat64(dirfd, path, flags, mode);
  record_open(dirfd, path, flags, fd);
  return fd;
}

/* mkstemp opens inside the C library, past the interposed open. */
int mkstemp(char* name) {
  NEXT(mkstemp);
  const int fd = next_mkstemp(name);
  record_open(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL, fd);
  return fd;
}

int mkostemp(char* name, int flags) {
  NEXT(mkostemp);
  const int fd = next_mkostemp(name, flags);
  record_open(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL | flags, fd);
  return fd;
}

/* What _FORTIFY_SOURCE builds call instead. */
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

/* Bytes that reached a regular file at offset; anything else written (a
 * pipe, a socket, a terminal) is not the file system's. */
static void record_write(int fd, const void* buf, ssize_t n, int64_t offset, int positioned) {
  if (n <= 0) return;
  struct crash_record r = {0};
  object_of_fd(&r, fd);
  if (!S_ISREG(r.mode)) return;
  r.kind = kCrashWrite;
  r.result = fd;
  if (positioned) {
    r.offset = offset;
  } else {
    /* The position after the write, less what it wrote: right for O_APPEND
     * too. */
    r.offset = (int64_t)syscall(SYS_lseek, fd, 0, SEEK_CUR) - n;
  }
  emit(&r, NULL, 0, NULL, 0, buf, (size_t)n);
}

ssize_t write(int fd, const void* buf, size_t count) {
  NEXT(write);
  const ssize_t n = next_write(fd, buf, count);
  record_write(fd, buf, n, 0, 0);
  return n;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  NEXT(pwrite);
  const ssize_t n = next_pwrite(fd, buf, count, offset);
  record_write(fd, buf, n, offset, 1);
  return n;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  NEXT(pwrite64);
  const ssize_t n = next_pwrite64(fd, buf, count, offset);
  record_write(fd, buf, n, offset, 1);
  return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  /* Gathered into one buffer so the record holds what reached the file. */
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  NEXT(writev);
  const ssize_t n = next_writev(fd, iov, count);
  if (n > 0) {
    char* joined = malloc(total);
    if (joined != NULL) {
      size_t at = 0;
      for (int i = 0; i < count; ++i) {
        memcpy(joined + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
      }
      record_write(fd, joined, n, 0, 0);
      free(joined);
    }
  }
  return n;
}

static void record_fd_call(uint16_t kind, int fd, int64_t offset) {
  struct crash_record r = {0};
  r.kind = kind;
  r.result = fd;
  r.offset = offset;
  object_of_fd(&r, fd);
  emit(&r, NULL, 0, NULL, 0, NULL, 0);
}

int ftruncate(int fd, off_t length) {
  NEXT(ftruncate);
  const int result = next_ftruncate(fd, length);
  if (result == 0) record_fd_call(kCrashTruncate, fd, length);
  return result;
}

int ftruncate64(int fd, off_t length) {
  NEXT(ftruncate64);
  const int result = next_ftruncate64(fd, length);
  if (result == 0) record_fd_call(kCrashTruncate, fd, length);
  return result;
}

int truncate(const char* path, off_t length) {
  NEXT(truncate);
  const int result = next_truncate(path, length);
  if (result == 0) {
    struct crash_record r = {0};
    r.kind = kCrashTruncate;
    r.offset = length;
    r.result = -1;
    object_at(&r, AT_FDCWD, path);
    emit(&r, NULL, 0, NULL, 0, NULL, 0);
  }
  return result;
}

int fsync(int fd) {
  NEXT(fsync);
  const int result = next_fsync(fd);
  if (result == 0) record_fd_call(kCrashSync, fd, 0);
  return result;
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  const int result = next_fdatasync(fd);
  if (result == 0) record_fd_call(kCrashSync, fd, 0);
  return result;
}

int close(int fd) {
  struct crash_record r = {0};
  object_of_fd(&r, fd);
  NEXT(close);
  const int result = next_close(fd);
  if (result == 0 && (S_ISREG(r.mode) || S_ISDIR(r.mode))) {
    r.kind = kCrashClose;
    r.result = fd;
    emit(&r, NULL, 0, NULL, 0, NULL, 0);
  }
  return result;
}

static void record_rename(int olddir, const char* from, int newdir, const char* to, unsigned flags) {
  struct crash_record r = {0};
  r.kind = kCrashRename;
  r.flags = flags;
  base_of(olddir, &r.base1_dev, &r.base1_ino);
  base_of(newdir, &r.base2_dev, &r.base2_ino);
  object_at(&r, newdir, to);
  emit(&r, from, strlen(from), to, strlen(to), NULL, 0);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  const int result = next_rename(from, to);
  if (result == 0) record_rename(AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

int renameat(int olddir, const char* from, int newdir, const char* to) {
  NEXT(renameat);
  const int result = next_renameat(olddir, from, newdir, to);
  if (result == 0) record_rename(olddir, from, newdir, to, 0);
  return result;
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags) {
  NEXT(renameat2);
  const int result = next_renameat2(olddir, from, newdir, to, flags);
  if (result == 0) record_rename(olddir, from, newdir, to, flags);
  return result;
}

static void record_made(uint16_t kind, int dirfd, const char* path, const char* target) {
  struct crash_record r = {0};
  r.kind = kind;
  base_of(dirfd, &r.base1_dev, &r.base1_ino);
  object_at(&r, dirfd, path);
  emit(&r, path, strlen(path), target, target ? strlen(target) : 0, NULL, 0);
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  const int result = next_mkdir(path, mode);
  if (result == 0) record_made(kCrashMkdir, AT_FDCWD, path, NULL);
  return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  NEXT(mkdirat);
  const int result = next_mkdirat(dirfd, path, mode);
  if (result == 0) record_made(kCrashMkdir, dirfd, path, NULL);
  return result;
}

int symlink(const char* target, const char* path) {
  NEXT(symlink);
  const int result = next_symlink(target, path);
  if (result == 0) record_made(kCrashSymlink, AT_FDCWD, path, target);
  return result;
}

int symlinkat(const char* target, int dirfd, const char* path) {
  NEXT(symlinkat);
  const int result = next_symlinkat(target, dirfd, path);
  if (result == 0) record_made(kCrashSymlink, dirfd, path, target);
  return result;
}

static void record_link(int olddir, const char* from, int newdir, const char* to) {
  struct crash_record r = {0};
  r.kind = kCrashLink;
  base_of(olddir, &r.base1_dev, &r.base1_ino);
  base_of(newdir, &r.base2_dev, &r.base2_ino);
  object_at(&r, newdir, to);
  emit(&r, from, strlen(from), to, strlen(to), NULL, 0);
}

int link(const char* from, const char* to) {
  NEXT(link);
  const int result = next_link(from, to);
  if (result == 0) record_link(AT_FDCWD, from, AT_FDCWD, to);
  return result;
}

int linkat(int olddir, const char* from, int newdir, const char* to, int flags) {
  NEXT(linkat);
  const int result = next_linkat(olddir, from, newdir, to, flags);
  if (result == 0) record_link(olddir, from, newdir, to);
  return result;
}

static void record_removed(int dirfd, const char* path, int flags) {
  struct crash_record r = {0};
  r.kind = kCrashUnlink;
  r.flags = flags;
  base_of(dirfd, &r.base1_dev, &r.base1_ino);
  emit(&r, path, strlen(path), NULL, 0, NULL, 0);
}

int unlink(const char* path) {
  NEXT(unlink);
  const int result = next_unlink(path);
  if (result == 0) record_removed(AT_FDCWD, path, 0);
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
  NEXT(unlinkat);
  const int result = next_unlinkat(dirfd, path, flags);
  if (result == 0) record_removed(dirfd, path, flags);
  return result;
}

int rmdir(const char* path) {
  NEXT(rmdir);
  const int result = next_rmdir(path);
  if (result == 0) record_removed(AT_FDCWD, path, AT_REMOVEDIR);
  return result;
}

int chdir(const char* path) {
  NEXT(chdir);
  const int result = next_chdir(path);
  if (result == 0) record_cwd(kCrashChdir);
  return result;
}

int fchdir(int fd) {
  NEXT(fchdir);
  const int result = next_fchdir(fd);
  if (result == 0) record_cwd(kCrashChdir);
  return result;
}

/* What a program sends to a server: the checker tells from it when a
 * statement left the program. */
static void record_sent(int fd, const void* buf, ssize_t n) {
  if (n <= 0) return;
  struct crash_record r = {0};
  r.kind = kCrashSent;
  r.result = fd;
  emit(&r, NULL, 0, NULL, 0, buf, (size_t)n < kSentBytes ? (size_t)n : kSentBytes);
}

ssize_t send(int fd, const void* buf, size_t count, int flags) {
  NEXT(send);
  const ssize_t n = next_send(fd, buf, count, flags);
  record_sent(fd, buf, n);
  return n;
}

ssize_t sendto(int fd, const void* buf, size_t count, int flags, const struct sockaddr* to, socklen_t len) {
  NEXT(sendto);
  const ssize_t n = next_sendto(fd, buf, count, flags, to, len);
  record_sent(fd, buf, n);
  return n;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  NEXT(sendmsg);
  const ssize_t n = next_sendmsg(fd, message, flags);
  if (n > 0 && message->msg_iovlen > 0) {
    record_sent(fd, message->msg_iov[0].iov_base, (ssize_t)message->msg_iov[0].iov_len);
  }
  return n;
}

/* A line handed to standard output: a booking's echo. */
#undef fwrite_unlocked
size_t fwrite_unlocked(const void* buf, size_t size, size_t count, FILE* stream) {
  NEXT(fwrite_unlocked);
  const size_t n = next_fwrite_unlocked(buf, size, count, stream);
  if (stream == stdout && n > 0) {
    struct crash_record r = {0};
    r.kind = kCrashEcho;
    emit(&r, NULL, 0, NULL, 0, buf, n * size);
  }
  return n;
}
