// dorVek-config: writes, shows and checks the configuration file of dorVek,
// and enciphers or deciphers single values. The file format itself is the
// config module's (config/config_file.h, config/run_settings.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "exit_codes.h"
#include "messages.h"

namespace {

// main prints this as is; it states exit statuses 0, 1 and 2, matching kExitOk, kExitFailed and
// kExitUsage.
const char kHelp[] =
    "dorVek-config – schreibt und prüft die Konfigurationsdatei von dorVek\n"
    "\n"
    "Aufruf:\n"
    "  dorVek-config write DATEI --host HOST --database DATENBANK --user BENUTZER [--force]\n"
    "      Legt DATEI mit den vier Verbindungseinstellungen an, lesbar nur für\n"
    "      ihren Besitzer (Rechte 0600). Das Passwort kommt als eine Zeile von der\n"
    "      Standardeingabe, nie von der Befehlszeile; am Terminal wird danach\n"
    "      gefragt. Eine vorhandene DATEI wird nur mit --force ersetzt.\n"
    "  dorVek-config show DATEI [--show-password]\n"
    "      Zeigt die vier Einstellungen so, wie dorVek sie liest. Das Passwort\n"
    "      bleibt verdeckt, außer mit --show-password.\n"
    "  dorVek-config encrypt\n"
    "      Liest einen Wert (eine Zeile) von der Standardeingabe und gibt ihn\n"
    "      verschlüsselt aus, so wie er in der Datei steht.\n"
    "  dorVek-config decrypt TEXT\n"
    "      Gibt den Klartext eines verschlüsselten Werts aus.\n"
    "  dorVek-config --help\n"
    "      Diese Hilfe.\n"
    "  Optionen gehen auch in der Form --host=HOST.\n"
    "\n"
    "Die Datei:\n"
    "  Sie besteht aus Zeilenpaaren, je einer Kopfzeile \";DB;\" und einer\n"
    "  Eintragszeile \"NUMMER;SCHLÜSSEL;WERT\". dorVek liest die Schlüssel NET8\n"
    "  (Host), SCHEMA (Datenbank), LOGIN (Benutzer) und PASS (Passwort). Jeder\n"
    "  Wert ist mit Blowfish unter einem festen Schlüssel verschlüsselt und als\n"
    "  Hexadezimaltext gespeichert (0-9, A-F; 16 Zeichen je 8 Byte). Der Wert von\n"
    "  SCHEMA trägt hinter dem Datenbanknamen ein Zeichen ';', das dorVek beim\n"
    "  Lesen entfernt: write hängt es an, show zeigt den Namen ohne es.\n"
    "  Ein Wert darf kein Nullbyte und kein Zeilenende enthalten und höchstens\n"
    "  192 Zeichen lang sein (der Datenbankname 191).\n"
    "  Der feste Schlüssel verschleiert nur: Wer die Datei lesen kann, kann das\n"
    "  Passwort lesen. Darum die Rechte 0600.\n"
    "\n"
    "Beispiel:\n"
    "  printf '%s\\n' \"$PASSWORT\" | dorVek-config write /etc/dorvek/dorvek.ini \\\n"
    "      --host db.intern --database zeit --user dorvek\n"
    "  dorVek-config show /etc/dorvek/dorvek.ini\n"
    "\n"
    "Rückgabewert: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n"
    "Fehler stehen als eine Zeile auf der Standardfehlerausgabe.\n";

}  // namespace

// Dispatches on argv[1] and hands each command argc - 2 and argv + 2, so every command sees its
// own arguments starting at index zero.
int main(int argc, char** argv) {
  using namespace dorvek::tool;
  // Help is searched before the command is checked, so "dorVek-config write --help" or even
  // "dorVek-config -h" alone prints help and exits 0. The scan stops at "--", so an argument after
  // it is never taken as a help request.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
  }
  // With no command word at all the call is a usage error, exit 2.
  if (argc < 2) return usageError("Befehl fehlt: write, show, encrypt oder decrypt");
  const std::string_view command = argv[1];
  // argc is at least 2 here, so argc - 2 is never negative.
  if (command == "encrypt") return commandEncrypt(argc - 2, argv + 2);
  if (command == "decrypt") return commandDecrypt(argc - 2, argv + 2);
  if (command == "write") return commandWrite(argc - 2, argv + 2);
  if (command == "show") return commandShow(argc - 2, argv + 2);
  // Any other first word, including an option such as --force written before the command, is an
  // unknown command.
  return usageError("unbekannter Befehl " + std::string(command));
}
