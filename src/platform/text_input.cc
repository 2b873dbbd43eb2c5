/*
 * Reads a file descriptor or a memory block through one 64 KiB heap buffer. fill() moves the
 * unread bytes to the front and appends more. get() takes single characters and falls back to
 * getSlow() for CR and 0x1A, while plainSize(), plainData() and consume() hand out runs that
 * contain neither. special_ caches where such a run ends, and fill() clears it because moving the
 * bytes makes it stale. Every open first calls close(), which zeroes and frees the buffer.
 */
#include "platform/text_input.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/owned_path.h"

namespace dorvek {

TextInput::~TextInput() { close(); }

bool TextInput::open(const char* path) {
  close();
  errorCode_ = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode_ = errno;
    return false;
  }
  // A directory opens; only its first read would fail.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    errorCode_ = errno;
  } else if (S_ISDIR(st.st_mode)) {
    // open() succeeds on a directory, so EISDIR is set here and the descriptor is closed.
    errorCode_ = EISDIR;
  }
  if (errorCode_ != 0) {
    ::close(fd);
    return false;
  }
  return take(fd);
}

bool TextInput::openOwned(const char* path, FileFault& fault) {
  close();
  const int fd = openOwnedFile(path, fault);
  errorCode_ = fault.errnum;
  return fd >= 0 && take(fd);
}

bool TextInput::take(int fd) {
  buf_ = new (std::nothrow) unsigned char[kBufferSize];
  if (buf_ == nullptr) {
    errorCode_ = ENOMEM;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  ended_ = error_ = false;
  pos_ = end_ = 0;
  return true;
}

bool TextInput::openMemory(const void* data, size_t size) {
  close();
  buf_ = new (std::nothrow) unsigned char[kBufferSize];
  if (buf_ == nullptr) return false;
  memory_ = static_cast<const unsigned char*>(data);
  memoryLeft_ = size;
  ended_ = error_ = false;
  errorCode_ = 0;
  pos_ = end_ = 0;
  return true;
}

void TextInput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = nullptr;
  memoryLeft_ = 0;
  // It may have held the configuration file, whose PASS value is as good as
  // the password.
  if (buf_ != nullptr) explicit_bzero(buf_, kBufferSize);
  delete[] buf_;
  buf_ = nullptr;
  pos_ = end_ = 0;
}

bool TextInput::fill() {
  if (ended_ || !isOpen()) return false;
  specialValid_ = false;
  if (pos_ > 0) {
    // Compaction keeps a CR at the end of the buffer next to the byte read after it: with pos_
    // 65535 and end_ 65536, one byte moves and up to 65535 more are read.
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (memory_ != nullptr) {
    size_t n = std::min(memoryLeft_, kBufferSize - end_);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    std::memcpy(buf_ + end_, memory_, n);
    memory_ += n;
    memoryLeft_ -= n;
    end_ += n;
    return true;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_ + end_, kBufferSize - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    // EINTR retries the read; a read of 0 is the end of the file and sets ended_ without error_.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = true;
      errorCode_ = errno;
    }
    ended_ = true;
    return false;
  }
}

int TextInput::getSlow() {
  if (pos_ >= end_ && !fill()) return kEof;
  unsigned char c = buf_[pos_];
  // Clearing pos_ and end_ with ended_ set makes every later get() and plainSize() see the end.
  if (c == 0x1A) {
    ended_ = true;
    pos_ = end_ = 0;
    specialValid_ = false;
    return kEof;
  }
  if (c == '\r') {
    // When no byte follows even after fill(), the CR is returned as itself.
    if (pos_ + 1 >= end_) fill();  // need the next byte to decide
    if (pos_ + 1 < end_ && buf_[pos_ + 1] == '\n') {
      pos_ += 2;
      return '\n';
    }
  }
  ++pos_;
  return c;
}

size_t TextInput::plainSize() {
  if (pos_ >= end_ && !fill()) return 0;
  if (!specialValid_ || special_ <= pos_) {
    // A window, not the whole buffer: with CR LF line ends this runs once a
    // line, and must not rescan the rest of the buffer each time.
    size_t window = end_ - pos_ < kScanWindow ? end_ - pos_ : kScanWindow;
    const void* cr = std::memchr(buf_ + pos_, '\r', window);
    // 0x1A is sought only before the first CR: with a CR at 6 and 0x1A at 8 in ten buffered bytes,
    // special_ is 6 and plainSize gives 6.
    size_t limit = cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - buf_) : pos_ + window;
    const void* sub = std::memchr(buf_ + pos_, 0x1A, limit - pos_);
    special_ = sub ? static_cast<size_t>(static_cast<const unsigned char*>(sub) - buf_) : limit;
    specialValid_ = true;
  }
  return special_ - pos_;
}

size_t TextInput::read(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    // A run of 0 means the next character is a CR or 0x1A, which get() handles one at a time.
    if (size_t run = plainSize()) {
      size_t take = run < n - got ? run : n - got;
      std::memcpy(dst + got, plainData(), take);
      consume(take);
      got += take;
      continue;
    }
    int c = get();
    if (c == kEof) break;
    dst[got++] = static_cast<char>(c);
  }
  return got;
}

size_t TextInput::readLine(char* dst, size_t cap) {
  size_t got = 0;
  while (got + 1 < cap) {
    int c = get();
    if (c == kEof) break;
    dst[got++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  dst[got] = '\0';
  return got;
}

}  // namespace dorvek
