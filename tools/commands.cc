/*
 * Carries out the four subcommands encrypt, decrypt, write and show, each handed the arguments
 * after its command word. Each one first runs parseArguments with only the options it accepts and
 * turns a parse error or a wrong count of positionals into usageError. Failures after that are
 * reported with complain and give kExitFailed. Plain values are held in Secret objects while they
 * pass between standard input, the cipher and the output. write turns its options and a password
 * read from standard input into file text and writes it; show probes and loads a file and prints
 * it before judging it.
 */
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "arguments.h"
#include "config/config_file.h"
#include "config/run_settings.h"
#include "config/value_cipher.h"
#include "exit_codes.h"
#include "messages.h"
#include "private_file.h"
#include "secret_input.h"

namespace dorvek::tool {
namespace {

// One value from standard input. False (after complaining) when it cannot be
// read or stored; what names it in the complaint.
bool readValue(const char* prompt, const char* what, std::string& value) {
  // Reading comes before checking, so a value that cannot be read at all is reported by its errno
  // text and not as a value fault.
  if (const Status read = readSecretLine(prompt, value); !read.isOk()) {
    complain(read.errnoText());
    return false;
  }
  // checkValue decides which values can be stored; its fault text follows what, e.g. "Das
  // Passwort" plus the fault's wording.
  if (const ValueFault fault = checkValue(value); fault != ValueFault::kNone) {
    complain(std::string(what) + " " + valueFaultText(fault));
    return false;
  }
  return true;
}

// How the complaints of write name a setting.
const char* settingName(RunSetting setting) {
  // The password has no option of its own, so it breaks out to the sentence-style name below.
  switch (setting) {
    case RunSetting::kHost:
      return "--host";
    case RunSetting::kDatabase:
      return "--database";
    case RunSetting::kUser:
      return "--user";
    case RunSetting::kPassword:
      break;
  }
  // Reached for kPassword and for any value the switch does not list.
  return "Das Passwort";
}

void printSetting(const char* label, const std::string& value) {
  // Pads the label to 20 columns and quotes the value, so an empty value or leading and trailing
  // spaces stay visible.
  std::printf("%-20s\"%s\"\n", label, value.c_str());
}

}  // namespace

int commandEncrypt(int argc, char** argv) {
  Arguments args;
  // No options are accepted, so any "--name" argument is an unknown-option usage error.
  if (auto error = parseArguments(argc, argv, {}, {}, args)) return usageError(*error);
  if (!args.positional.empty()) {
    return usageError("encrypt nimmt kein Argument, der Wert kommt von der Standardeingabe");
  }
  Secret plain;
  // The value comes only from standard input, never from argv.
  if (!readValue("Wert: ", "Der Wert", plain.text)) return kExitFailed;
  std::string text;
  encryptValue(plain.text, kConfigKey, text);  // no zero byte: readValue refuses it
  std::printf("%s\n", text.c_str());
  return kExitOk;
}

int commandDecrypt(int argc, char** argv) {
  Arguments args;
  if (auto error = parseArguments(argc, argv, {}, {}, args)) return usageError(*error);
  if (args.positional.size() != 1) return usageError("decrypt braucht genau einen TEXT");
  const std::string& text = args.positional[0];
  // Stricter than the run's reading, which takes any character.
  if (text.size() % 16 != 0 || text.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    complain("kein verschlüsselter Wert: erlaubt sind 0-9 und A-F, 16 Zeichen je Block");
    return kExitFailed;
  }
  Secret plain;
  // The check above has already ruled out any character outside 0-9 and A-F.
  plain.text = decryptValue(text.c_str(), kConfigKey);
  std::printf("%s\n", plain.text.c_str());
  return kExitOk;
}

int commandWrite(int argc, char** argv) {
  Arguments args;
  if (auto error =
          parseArguments(argc, argv, {"--host", "--database", "--user"}, {"--force"}, args)) {
    return usageError(*error);
  }
  if (args.positional.size() != 1) return usageError("write braucht genau eine DATEI");
  // This tests presence only: an empty host or user still passes, and only an empty database is
  // refused below.
  for (const char* required : {"--host", "--database", "--user"}) {
    if (!args.has(required)) return usageError(std::string(required) + " fehlt");
  }
  const std::string& path = args.positional[0];
  RunSettings settings;
  settings.hostName = args.options["--host"];
  settings.databaseName = args.options["--database"];
  settings.userName = args.options["--user"];
  // "--database=" passes has() but leaves an empty name, which this refuses as a usage error.
  if (settings.databaseName.empty()) return usageError("--database ist leer");
  // The password is read only after every option is checked, so a wrong call never waits on
  // standard input.
  if (!readValue("Passwort: ", "Das Passwort", settings.password)) return kExitFailed;

  Secret content;
  // The fault names which setting is wrong and how; the complaint adds that setting's maximum
  // length.
  if (const auto fault = runSettingsFileText(settings, content.text)) {
    complain(std::string(settingName(fault->setting)) + " " +
             valueFaultText(fault->fault, maxRunSettingLength(fault->setting)));
    return kExitFailed;
  }
  // The last argument allows an existing file to be replaced only when --force was given.
  if (const Status written = writePrivateFile(path, content.text, args.has("--force"));
      !written.isOk()) {
    // EEXIST gets its own hint about --force; every other failure shows the path with the errno
    // text.
    complain(written.code() == EEXIST ? path + ": Datei existiert schon (ersetzen mit --force)"
                                      : path + ": " + written.errnoText());
    return kExitFailed;
  }
  return kExitOk;
}

int commandShow(int argc, char** argv) {
  Arguments args;
  if (auto error = parseArguments(argc, argv, {}, {"--show-password"}, args)) {
    return usageError(*error);
  }
  if (args.positional.size() != 1) return usageError("show braucht genau eine DATEI");
  const std::string& path = args.positional[0];
  // The file is probed first, so an unreadable file is reported once and nothing is printed.
  if (const Status probe = probeConfigFile(path.c_str()); !probe.isOk()) {
    complain(path + ": nicht lesbar" +
             (probe.code() > 0 ? std::string(": ") + std::strerror(probe.code()) : std::string()));
    return kExitFailed;
  }
  RunSettings settings;
  // The settings are printed whatever this returns; the result only decides the exit status below.
  const bool runnable = loadRunSettings(path.c_str(), settings);

  printSetting("Host (NET8):", settings.hostName);
  printSetting("Datenbank (SCHEMA):", settings.databaseName);
  printSetting("Benutzer (LOGIN):", settings.userName);
  if (args.has("--show-password")) {
    printSetting("Passwort (PASS):", settings.password);
  } else {
    // Without --show-password only whether a password exists is shown: "(leer)" or eight
    // asterisks.
    std::printf("%-20s%s\n", "Passwort (PASS):", settings.password.empty() ? "(leer)" : "********");
  }
  // Flushing keeps the printed settings ahead of the error line when both streams reach one
  // terminal.
  std::fflush(stdout);
  if (!runnable) {
    complain(path + ": kein Datenbankname (SCHEMA), so bricht dorVek ab");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace dorvek::tool
