/*
 * Reads one secret value from standard input. At a terminal, readFromTerminal turns echo off for a
 * single typed line and then puts the saved settings back. Otherwise readSecretLine takes every
 * byte up to end of input, wipes its read buffer and drops one trailing LF or CR LF. Secret's
 * destructor zeroes its text in place.
 */
#include "secret_input.h"

#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dorvek::tool {
namespace {

std::string readFromTerminal(const char* prompt) {
  std::fputs(prompt, stderr);
  termios saved{};
  // Echo is changed only when the current settings could be read, so the restore afterwards never
  // writes settings that were not saved.
  const bool restore = tcgetattr(0, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c;
  while (read(0, &c, 1) == 1 && c != '\n') line += c;
  if (restore) tcsetattr(0, TCSAFLUSH, &saved);
  std::fputs("\n", stderr);
  return line;
}

}  // namespace

Secret::~Secret() { explicit_bzero(text.data(), text.size()); }

Status readSecretLine(const char* prompt, std::string& value) {
  if (isatty(0)) {
    value = readFromTerminal(prompt);
    return Status::ok();
  }
  value.clear();
  char buf[4096];
  Status result;
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      value.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result = Status::failure(errno, "Standardeingabe nicht lesbar");
      break;
    }
  }
  explicit_bzero(buf, sizeof buf);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return result;
}

}  // namespace dorvek::tool
