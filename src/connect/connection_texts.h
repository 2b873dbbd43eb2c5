// The German for what stops the run's connection, as a part of a line: the
// run's stderr notices and dorVek-config's complaints frame it each in their
// own way. Text from outside (a setting, a server's message) is shown
// through shownText.
#ifndef DORVEK_CONNECT_CONNECTION_TEXTS_H_
#define DORVEK_CONNECT_CONNECTION_TEXTS_H_

#include <string>

#include "config/run_settings.h"
#include "db/db_status.h"
#include "db/endpoints.h"
#include "platform/status.h"

namespace dorvek {

// Why the configuration file cannot be read (readConfigFile's failure):
// the same words for the run and for dorVek-config.
std::string configFileUnreadableText(const Status& read);
// Which TLS key the run cannot take, and why.
std::string settingProblemText(const SettingProblem& problem);
// What is wrong with an entry of the host setting.
std::string endpointErrorText(const EndpointError& error);
// Why no server could be used: the server's or the library's message, or
// what the db module's own failures mean.
std::string connectFailureText(const DbStatus& failure);

}  // namespace dorvek

#endif  // DORVEK_CONNECT_CONNECTION_TEXTS_H_
