// The German for what stops the run's connection, as a part of a line: the
// run's stderr notices and dorVek-config's complaints frame it each in their
// own way. Text from outside (a setting, a server's message) is shown
// through shownText.
#ifndef DORVEK_CONNECT_CONNECTION_TEXTS_H_
#define DORVEK_CONNECT_CONNECTION_TEXTS_H_

#include <cstdint>
#include <string>

#include "config/run_settings.h"
#include "db/endpoints.h"

namespace dorvek {

// Which TLS key the run cannot take, and why.
std::string settingProblemText(const SettingProblem& problem);
// What is wrong with an entry of the host setting.
std::string endpointErrorText(const EndpointError& error);
// Why no server could be used: the server's or the library's message, or
// what the db module's own codes mean.
std::string connectFailureText(int32_t code, const std::string& serverMessage);

}  // namespace dorvek

#endif  // DORVEK_CONNECT_CONNECTION_TEXTS_H_
