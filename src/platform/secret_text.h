// Plain secrets in memory: the password, and the value texts, which the
// fixed key makes as good as the password. A std::string leaves bytes behind
// where it keeps no size: past its end after a shrink or a move out of a
// short string, and in the storage it gave up when it grew. These helpers
// wipe all of it.
#ifndef DORVEK_PLATFORM_SECRET_TEXT_H_
#define DORVEK_PLATFORM_SECRET_TEXT_H_

#include <string>
#include <string_view>

namespace dorvek {

// Overwrites the whole storage of text, up to its capacity, and empties it.
void wipeString(std::string& text);

// Appends more to text; when text has to grow, its old storage is wiped
// before it is freed.
void appendWiped(std::string& text, std::string_view more);

// Keeps the process's memory, and the secrets in it, to itself: not
// dumpable (no core file, no other user's ptrace or /proc/PID/mem, its
// /proc entries root's) and a core file size of 0. First thing in main of
// every program that reads the password.
void keepMemoryPrivate();

// A string wiped when it goes.
struct Secret {
  Secret() = default;
  ~Secret() { wipeString(text); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string text;
};

}  // namespace dorvek

#endif  // DORVEK_PLATFORM_SECRET_TEXT_H_
