// One secret line from standard input, without echo at a terminal.
#ifndef DORVEK_TOOLS_CONFIG_TOOL_SECRET_INPUT_H_
#define DORVEK_TOOLS_CONFIG_TOOL_SECRET_INPUT_H_

#include <string>

#include "platform/secret_text.h"
#include "platform/status.h"

namespace dorvek::tool {

// One value from standard input: at a terminal, one line typed after prompt
// (on standard error) without echo; otherwise all of the input, less one
// trailing LF or CR LF. Fails with the errno when the input cannot be read,
// its context kInputName.
// value grows by appendWiped, so that no partial copy is left behind; wipe
// it when done (Secret). SIGINT, SIGTERM, SIGHUP or SIGQUIT while the echo
// is off switch it back on before the signal takes its default course.
Status readSecretLine(const char* prompt, std::string& value);
constexpr const char* kInputName = "standard input";

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_CONFIG_TOOL_SECRET_INPUT_H_
