// The command line after the command word: positional arguments and the
// options a command knows.
#ifndef DORVEK_TOOLS_COMMON_ARGUMENTS_H_
#define DORVEK_TOOLS_COMMON_ARGUMENTS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvek::tool {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // name with "--" -> value

  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// Splits args by the options the command knows: those in withValue take a
// value ("--name VALUE" or "--name=VALUE"), the flags take none; after "--"
// everything is positional. An error text when an option is unknown,
// repeated or lacks its value.
std::optional<std::string> parseArguments(int argc, char** argv,
                                          const std::vector<std::string>& withValue,
                                          const std::vector<std::string>& flags,
                                          Arguments& parsed);

// "--help" (also for "-h") or "--version" when one of them stands before any
// "--" in args; empty otherwise. Either one answers alone, whatever else
// the call holds.
std::string infoOption(int argc, char** argv);

}  // namespace dorvek::tool

#endif  // DORVEK_TOOLS_COMMON_ARGUMENTS_H_
