/*
 * Searches this process's writable anonymous and [heap] mappings for a masked needle. It reads
 * /proc/self/maps into a Scratch buffer, then reads each matching mapping through /proc/self/mem
 * in overlapping chunks. Each chunk is compared against the needle byte by byte, with the mask
 * applied during the comparison. Both buffers are mmap'd rather than allocated, and the scan skips
 * them by their start address.
 */
#include "support/memory_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace dorvek::test {
namespace {

constexpr unsigned char kMask = 0x5A;
// The sanitizers' allocators reserve terabytes; a search through them
// would read zero pages for hours.
constexpr unsigned long kLargestMapping = 1UL << 30;
constexpr size_t kMapsBytes = 1 << 20;
constexpr size_t kChunk = 1 << 20;

// Memory of the search's own, outside the heap: an allocation would take
// the very blocks the search is about and overwrite what they hold.
class Scratch {
 public:
  explicit Scratch(size_t size)
      : size_(size),
        data_(static_cast<char*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~Scratch() {
    if (ok()) munmap(data_, size_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return data_ != MAP_FAILED; }
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  char* data_;
};

size_t readAll(const char* path, char* out, size_t cap) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  // One byte is kept for the terminator, so at most cap - 1 bytes are read; a longer maps file is
  // cut short.
  for (ssize_t n; used + 1 < cap && (n = read(fd, out + used, cap - 1 - used)) > 0;) {
    used += static_cast<size_t>(n);
  }
  close(fd);
  out[used] = '\0';
  return used;
}

// Each memory byte is XORed with the mask before it is compared, so the clear needle is never
// built anywhere.
bool holds(const unsigned char* data, size_t size, std::string_view maskedNeedle) {
  const size_t n = maskedNeedle.size();
  for (size_t i = 0; i + n <= size; ++i) {
    size_t k = 0;
    while (k < n && (data[i + k] ^ kMask) == static_cast<unsigned char>(maskedNeedle[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

std::string memoryScanUnsupported() {
#if defined(__SANITIZE_ADDRESS__)
  return "the sanitizer's allocator keeps freed memory in a quarantine of its own";
#else
  return access("/proc/self/mem", R_OK) == 0 ? "" : "/proc/self/mem cannot be read";
#endif
}

void fillUnique(char* out, size_t size) {
  static unsigned calls = 0;
  // The process id and a per-call counter feed the seed, so two calls or two processes get
  // different bytes; the xorshift steps below stir it.
  unsigned long x = (static_cast<unsigned long>(getpid()) << 20) ^ ++calls ^ 0x9E3779B97F4A7C15UL;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // x % 26 keeps each byte between 'A' and 'Z'.
    out[i] = static_cast<char>('A' + x % 26);
  }
}

std::string masked(std::string_view clear) {
  std::string out(clear);
  for (char& c : out) c = static_cast<char>(c ^ kMask);
  return out;
}

bool heapHolds(std::string_view maskedNeedle) {
  const size_t n = maskedNeedle.size();
  Scratch maps(kMapsBytes), chunk(kChunk + n);
  // An empty needle is reported as not found.
  if (n == 0 || !maps.ok() || !chunk.ok()) return false;
  readAll("/proc/self/maps", maps.data(), maps.size());
  // Read through /proc/self/mem, so a freed page is read like any other.
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  bool found = false;
  for (char* line = maps.data(); !found && line != nullptr && *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) *next++ = '\0';
    unsigned long begin = 0, end = 0;
    char perms[8] = "";
    int pathAt = -1;
    // "begin-end perms offset dev inode   path"
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &begin, &end, perms, &pathAt) >= 3) {
      const char* path = pathAt >= 0 ? line + pathAt : "";
      // An empty path marks an anonymous mapping.
      const bool heap = *path == '\0' || std::strcmp(path, "[heap]") == 0;
      // The chunk buffer holds copies of memory it has already read, and could match those copies
      // itself, so both scratch mappings are skipped.
      const bool own = begin == reinterpret_cast<unsigned long>(maps.data()) ||
                       begin == reinterpret_cast<unsigned long>(chunk.data());
      if (perms[0] == 'r' && perms[1] == 'w' && heap && !own && end - begin <= kLargestMapping) {
        for (unsigned long at = begin; at < end && !found; at += kChunk) {
          // Reads overlap by n - 1 bytes so a match across a chunk boundary is still seen; with n
          // = 16, 1,048,591 bytes are read and the next read starts 1,048,576 further on.
          const size_t want = std::min<unsigned long>(kChunk + n - 1, end - at);
          const ssize_t got = pread(mem, chunk.data(), want, static_cast<off_t>(at));
          // A failed or empty read ends the scan of that mapping only.
          if (got <= 0) break;
          found = holds(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<size_t>(got),
                        maskedNeedle);
        }
      }
    }
    line = next;
  }
  close(mem);
  return found;
}

}  // namespace dorvek::test
