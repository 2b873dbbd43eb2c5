// Secrets of the tool: a text wiped when it goes, and one line read from
// standard input without echo at a terminal.
#ifndef DORVEK_TOOLS_SECRET_INPUT_H_
#define DORVEK_TOOLS_SECRET_INPUT_H_

#include <string>

#include "platform/status.h"

namespace dorvek::tool {

// A password or plain value: wiped when it goes.
struct Secret {
  Secret() = default;
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string text;
};

// One value from standard input: at a terminal, one line typed after prompt
// (on standard error) without echo; otherwise all of the input, less one
// trailing LF or CR LF. Fails with the errno when the input cannot be read.
Status readSecretLine(const char* prompt, std::string& value);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_SECRET_INPUT_H_
