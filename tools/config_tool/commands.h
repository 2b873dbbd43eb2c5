// The commands of dorVek-config. Each takes the arguments after its command
// word and returns the exit status (exit_codes.h).
#ifndef DORVEK_TOOLS_CONFIG_TOOL_COMMANDS_H_
#define DORVEK_TOOLS_CONFIG_TOOL_COMMANDS_H_

namespace dorvek::tool {

int commandWrite(int argc, char** argv);
int commandShow(int argc, char** argv);
int commandEncrypt(int argc, char** argv);
int commandDecrypt(int argc, char** argv);
// Connects as a run would and checks the tables, the privileges and, when
// a booking file is given, every booking: kExitOk only when a run would go
// through. Nothing is stored (check.cc).
int commandCheck(int argc, char** argv);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_CONFIG_TOOL_COMMANDS_H_
