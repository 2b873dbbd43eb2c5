/*
 * Carries out the encrypt, decrypt, write and show subcommands of the configuration tool, each
 * given the arguments after its command word. Every command parses with only its own options and
 * maps parse errors and wrong positional counts to usageError, and other failures to complain and
 * kExitFailed. write builds RunSettings, TLS settings included, from options and a password read
 * from standard input, turns them into file text with runSettingsFileText and writes it with
 * writePrivateFile, which also reports the step that failed. show reads the file with
 * readConfigFile, loads it with loadRunSettings, and prints the settings before it reports a
 * missing database or a bad setting.
 */
#include "config_tool/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/arguments.h"
#include "config/config_file.h"
#include "config/run_settings.h"
#include "config/value_cipher.h"
#include "common/exit_codes.h"
#include "config_tool/messages.h"
#include "config_tool/private_file.h"
#include "connect/connection_texts.h"
#include "config_tool/secret_input.h"

namespace dorvek::tool {
namespace {

// One value from standard input. False (after complaining) when it cannot be
// read or stored; what names it in the complaint.
bool readValue(const char* prompt, const char* what, std::string& value) {
  // A read failure is worded by inputUnreadableText; a value that was read but is unfit is named
  // by what plus the fault.
  if (const Status read = readSecretLine(prompt, value); !read.isOk()) {
    complain(inputUnreadableText(read));
    return false;
  }
  if (const ValueFault fault = checkValue(value); fault != ValueFault::kNone) {
    complain(std::string(what) + " " + valueFaultText(fault));
    return false;
  }
  return true;
}

// How the complaints of write name a setting.
const char* settingName(RunSetting setting) {
  // kTlsCaFile is named by its option; kPassword, which has no option, falls through to the
  // sentence after the switch.
  switch (setting) {
    case RunSetting::kHost:
      return "--host";
    case RunSetting::kDatabase:
      return "--database";
    case RunSetting::kUser:
      return "--user";
    case RunSetting::kTlsCaFile:
      return "--tls-ca";
    case RunSetting::kPassword:
      break;
  }
  return "Das Passwort";
}

void printSetting(const char* label, const std::string& value) {
  std::printf("%-20s\"%s\"\n", label, value.c_str());
}

// Pads the label to 20 columns like printSetting but prints the word unquoted.
void printWord(const char* label, const char* word) { std::printf("%-20s%s\n", label, word); }

// A missing CA path shows the unquoted "(keine)", while a set one is quoted like the other values.
void printTlsSettings(const TlsSettings& tls) {
  printWord("TLS (TLS):", tls.enabled ? "ein" : "aus");
  if (tls.caFile.empty()) {
    printWord("CA-Datei (TLSCA):", "(keine)");
  } else {
    printSetting("CA-Datei (TLSCA):", tls.caFile);
  }
  printWord("Name (TLSVERIFY):", tls.verifyServerName ? "wird geprueft" : "wird nicht geprueft");
}

// What failed when the file was written, as the complaint says it.
const char* stepText(WriteStep step, bool replace) {
  // kCreate breaks to the shared text below, which also covers any step the switch does not list.
  switch (step) {
    case WriteStep::kCreate:
      break;
    case WriteStep::kWrite:
      return "Schreiben fehlgeschlagen";
    case WriteStep::kClose:
      return "Schliessen fehlgeschlagen";
    case WriteStep::kRename:
      // Without --force a failed rename reads the same as a failed create; with --force it reads
      // as a failed replacement.
      return replace ? "Ersetzen fehlgeschlagen" : "nicht anzulegen";
    case WriteStep::kSyncDirectory:
      return "Verzeichnis nicht zu synchronisieren";
  }
  return "nicht anzulegen";
}

// The complaint of write when the file cannot be written.
std::string writeFailureText(const std::string& path, const Status& written, WriteStep step,
                             bool replace) {
  // EEXIST and ELOOP get their own sentences whatever the step. Any other code reads as path, step
  // text and strerror: a failed kWrite with ENOSPC gives "Schreiben fehlgeschlagen: " plus the
  // system text for ENOSPC.
  switch (written.code()) {
    case EEXIST:
      return path + ": Datei existiert schon (ersetzen mit --force)";
    case ELOOP:
      return path + ": ist ein symbolischer Link und wird nicht ersetzt, auch nicht mit --force "
                    "(die Datei angeben, auf die er zeigt)";
    default:
      break;
  }
  return path + ": " + stepText(step, replace) + ": " + std::strerror(written.code());
}

}  // namespace

int commandEncrypt(int argc, char** argv) {
  Arguments args;
  if (auto error = parseArguments(argc, argv, {}, {}, args)) return usageError(*error);
  if (!args.positional.empty()) {
    return usageError("encrypt nimmt kein Argument, der Wert kommt von der Standardeingabe");
  }
  Secret plain;
  if (!readValue("Wert: ", "Der Wert", plain.text)) return kExitFailed;
  std::string text;
  encryptValue(plain.text, kConfigKey, text);  // no zero byte: readValue refuses it
  std::printf("%s\n", text.c_str());
  return kExitOk;
}

int commandDecrypt(int argc, char** argv) {
  Arguments args;
  if (auto error = parseArguments(argc, argv, {}, {}, args)) return usageError(*error);
  // Zero or one positional; without one, the text is read from standard input below.
  if (args.positional.size() > 1) return usageError("decrypt nimmt hoechstens einen TEXT");
  // The text is as good as the value: from standard input, ps does not show it.
  Secret text;
  if (args.positional.empty()) {
    // Read as a secret line, like the password, because the text deciphers to the value.
    if (const Status read = readSecretLine("Verschluesselter Wert: ", text.text); !read.isOk()) {
      complain(inputUnreadableText(read));
      return kExitFailed;
    }
  } else {
    text.text = args.positional[0];
  }
  // Stricter than the run's reading, which takes any character.
  if (text.text.size() % 16 != 0 ||
      text.text.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    complain("kein verschluesselter Wert: erlaubt sind 0-9 und A-F, 16 Zeichen je Block");
    return kExitFailed;
  }
  Secret plain;
  plain.text = decryptValue(text.text.c_str(), kConfigKey);
  std::printf("%s\n", plain.text.c_str());
  return kExitOk;
}

int commandWrite(int argc, char** argv) {
  Arguments args;
  // --tls-ca takes a path; --tls and --no-verify-name are flags.
  if (auto error = parseArguments(argc, argv, {"--host", "--database", "--user", "--tls-ca"},
                                  {"--force", "--tls", "--no-verify-name"}, args)) {
    return usageError(*error);
  }
  if (args.positional.size() != 1) return usageError("write braucht genau eine DATEI");
  for (const char* required : {"--host", "--database", "--user"}) {
    if (!args.has(required)) return usageError(std::string(required) + " fehlt");
  }
  const std::string& path = args.positional[0];
  RunSettings settings;
  settings.hostName = args.options["--host"];
  settings.databaseName = args.options["--database"];
  settings.userName = args.options["--user"];
  if (settings.databaseName.empty()) return usageError("--database ist leer");
  // A CA file means TLS; TLS pairs are written only when asked for.
  const bool withCa = args.has("--tls-ca");
  settings.tls.enabled = args.has("--tls") || withCa;
  settings.tls.caFile = withCa ? args.options["--tls-ca"] : "";
  // Name checking stays on unless --no-verify-name is given; the next check refuses that flag when
  // TLS stays off.
  settings.tls.verifyServerName = !args.has("--no-verify-name");
  if (!settings.tls.verifyServerName && !settings.tls.enabled) {
    return usageError("--no-verify-name nur zusammen mit --tls oder --tls-ca");
  }
  // The run may start in any directory.
  if (withCa && settings.tls.caFile.rfind('/', 0) != 0) {
    return usageError("--tls-ca braucht einen absoluten Pfad");
  }
  // The password is asked for only after every option has passed, so a wrong call never waits on
  // standard input.
  if (!readValue("Passwort: ", "Das Passwort", settings.password)) return kExitFailed;

  Secret content;
  // The fault names the setting and its kind; maxRunSettingLength supplies that setting's limit
  // for the complaint.
  if (const auto fault = runSettingsFileText(settings, content.text)) {
    complain(std::string(settingName(fault->setting)) + " " +
             valueFaultText(fault->fault, maxRunSettingLength(fault->setting)));
    return kExitFailed;
  }
  // replace serves twice: it allows writePrivateFile to replace an existing file, and it picks the
  // wording for a failed rename.
  const bool replace = args.has("--force");
  // Passed by pointer to writePrivateFile and read only after a failure, to name the step; kCreate
  // stands if it is left unchanged.
  WriteStep step = WriteStep::kCreate;
  if (const Status written = writePrivateFile(path, content.text, replace, &step);
      !written.isOk()) {
    complain(writeFailureText(path, written, step, replace));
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
  ConfigFile file;
  // The file is parsed once here; loadRunSettings then works on the parsed ConfigFile and not on
  // the path.
  if (const Status read = readConfigFile(path.c_str(), file); !read.isOk()) {
    complain(configFileUnreadableText(read));
    return kExitFailed;
  }
  RunSettings settings;
  SettingProblem problem;
  // loaded is judged only after printing, so a file with a missing database or a bad setting is
  // still shown as far as it was read.
  const LoadResult loaded = loadRunSettings(file, settings, &problem);

  printSetting("Host (NET8):", settings.hostName);
  printSetting("Datenbank (SCHEMA):", settings.databaseName);
  printSetting("Benutzer (LOGIN):", settings.userName);
  if (args.has("--show-password")) {
    printSetting("Passwort (PASS):", settings.password);
  } else {
    std::printf("%-20s%s\n", "Passwort (PASS):", settings.password.empty() ? "(leer)" : "********");
  }
  // Files without TLS keys show as they always have.
  if (settings.tls.inFile && problem.ok()) printTlsSettings(settings.tls);
  // Flushing keeps the printed settings ahead of the complaint on standard error when both reach
  // one terminal.
  std::fflush(stdout);
  // kNoDatabase and kBadSetting each get their own message and exit 1; any other result exits 0.
  if (loaded == LoadResult::kNoDatabase) {
    complain(noDatabaseText(path));
    return kExitFailed;
  }
  if (loaded == LoadResult::kBadSetting) {
    complain(badSettingText(path, problem));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace dorvek::tool
