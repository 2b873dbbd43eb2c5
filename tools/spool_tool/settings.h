// Where the spool and the metrics file are: as the runner gets them, from
// the environment, which for the service is /etc/default/dorvek
// (EnvironmentFile= of dorvek.service).
#ifndef DORVEK_TOOLS_SPOOL_TOOL_SETTINGS_H_
#define DORVEK_TOOLS_SPOOL_TOOL_SETTINGS_H_

#include <map>
#include <string>
#include <string_view>

namespace dorvek::spool_tool {

// KEY=value lines as systemd reads an environment file: blank lines and
// lines starting with '#' or ';' skipped, blanks around key and value
// dropped, a value in double or single quotes taken without them (in double
// quotes \" and \\ stand for " and \). Lines without '=' are skipped.
std::map<std::string, std::string> parseEnvironmentFile(std::string_view text);

// A setting from the environment when it is set there (also empty), else
// from the file's values; "" when neither has it.
std::string settingValue(const char* key, const std::map<std::string, std::string>& file);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_SETTINGS_H_
