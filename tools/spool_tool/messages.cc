#include "spool_tool/messages.h"

namespace dorvek::spool_tool {

void complain(FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", kProgram, message.c_str());
}

}  // namespace dorvek::spool_tool
