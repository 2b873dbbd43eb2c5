#include "platform/secret_text.h"

#include <string.h>  // explicit_bzero
#include <sys/prctl.h>
#include <sys/resource.h>

namespace dorvek {

void keepMemoryPrivate() {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A system that dumps even what is not dumpable (suid_dumpable 2) still
  // writes no file for a limit of 0.
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
}

void wipeString(std::string& text) {
  // Growing to the capacity never reallocates and makes every owned byte
  // part of the string.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void appendWiped(std::string& text, std::string_view more) {
  if (text.size() + more.size() > text.capacity()) {
    std::string bigger;
    bigger.reserve(2 * (text.size() + more.size()));
    bigger.append(text);
    wipeString(text);
    text.swap(bigger);  // bigger now holds the wiped old storage
  }
  text.append(more);
}

}  // namespace dorvek
