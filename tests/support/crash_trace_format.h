/* The records of the crash trace: written by crash_trace.c, preloaded into
 * the program under test, read back by crash_states.cc. One record is this
 * header followed by len1 bytes of a path, len2 bytes of a second path (or
 * a link's target, or the working directory) and len3 bytes of data. */
#ifndef DORVEK_TESTS_SUPPORT_CRASH_TRACE_FORMAT_H_
#define DORVEK_TESTS_SUPPORT_CRASH_TRACE_FORMAT_H_

#include <stdint.h>

enum crash_kind {
  kCrashStart = 1,  /* a process began: path 1 its working directory, result its parent */
  kCrashChdir,      /* the working directory changed: path 1 */
  kCrashOpen,       /* an open with O_CREAT or O_TRUNC: path 1 from base 1, the object opened */
  kCrashWrite,      /* data at offset to the object */
  kCrashTruncate,   /* the object cut (or grown) to offset bytes */
  kCrashSync,       /* fsync or fdatasync of the object */
  kCrashClose,      /* a file or directory closed */
  kCrashRename,     /* path 1 from base 1 renamed to path 2 from base 2; the object moved */
  kCrashMkdir,      /* path 1 from base 1, the object made */
  kCrashSymlink,    /* path 1 from base 1, pointing to path 2 */
  kCrashLink,       /* path 2 from base 2 made a link to path 1 from base 1 */
  kCrashUnlink,     /* path 1 from base 1 removed; flags AT_REMOVEDIR for a directory */
  kCrashSent,       /* data sent on a socket (its first bytes) */
  kCrashEcho        /* data handed to standard output */
};

struct crash_record {
  uint32_t size; /* the whole record */
  uint16_t kind;
  uint16_t unused;
  int32_t pid;
  uint32_t mode; /* of the object */
  int64_t result;
  int64_t offset;
  int64_t flags;
  uint64_t dev, ino;             /* the object; 0 when none */
  uint64_t base1_dev, base1_ino; /* a directory descriptor's object; 0: the working directory */
  uint64_t base2_dev, base2_ino;
  uint32_t len1, len2, len3;
  uint32_t unused2;
};

#endif /* DORVEK_TESTS_SUPPORT_CRASH_TRACE_FORMAT_H_ */
