/*
 * Splits a subcommand's arguments into positionals and the options it declares, and separately
 * scans for --help or --version.
 */
#include "common/arguments.h"

#include <algorithm>

namespace dorvek::tool {

std::optional<std::string> parseArguments(int argc, char** argv,
                                          const std::vector<std::string>& withValue,
                                          const std::vector<std::string>& flags,
                                          Arguments& parsed) {
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool optionsEnded = false;
  // Starts at index zero, so argv here is expected to begin after the command word.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" or a short "-x" is positional, as is everything after "--".
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only the first '=' splits, so "--host=a=b" gives the value "a=b".
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // A second --host is refused whether either use was written with '=' or with a separate value.
    if (parsed.has(name)) return "Option " + name + " doppelt angegeben";
    if (known(withValue, name)) {
      if (!value) {
        if (i + 1 >= argc) return "Option " + name + " ohne Wert";
        // Takes the next argument whatever it is, so "--host --user" gives the host the value
        // "--user".
        value = argv[++i];
      }
    } else if (known(flags, name)) {
      if (value) return "Option " + name + " nimmt keinen Wert";
      // Flags are stored with an empty value; callers test them with has().
      value = "";
    } else {
      return "unbekannte Option " + name;
    }
    parsed.options[name] = *value;
  }
  return std::nullopt;
}

std::string infoOption(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return "--help";
    if (arg == "--version") return arg;
  }
  return "";
}

}  // namespace dorvek::tool
