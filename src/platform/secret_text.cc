#include "platform/secret_text.h"

#include <string.h>  // explicit_bzero

namespace dorvek {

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
