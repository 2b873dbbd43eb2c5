// dorVek-config: writes, shows and checks the configuration file of dorVek,
// checks a run before it runs, and enciphers or deciphers single values.
// The file format itself is the config module's (config/config_file.h,
// config/run_settings.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "common/arguments.h"
#include "config_tool/commands.h"
#include "common/exit_codes.h"
#include "config_tool/messages.h"
#include "platform/secret_text.h"

namespace {

// The text printed whole for --help, in German for the user. It states the rules the commands
// promise: the password only from standard input, mode 0600, no symbolic link followed, the file
// format and the exit statuses 0, 1 and 2. A change in what a command does leaves this text out of
// date until it is edited too.
const char kHelp[] =
    "dorVek-config - schreibt und prueft die Konfigurationsdatei von dorVek\n"
    "\n"
    "Aufruf:\n"
    "  dorVek-config write DATEI --host HOST --database DATENBANK --user BENUTZER [--force]\n"
    "                     [--tls] [--tls-ca CA-DATEI] [--no-verify-name]\n"
    "      Legt DATEI mit den vier Verbindungseinstellungen an, lesbar nur fuer\n"
    "      ihren Besitzer (Rechte 0600). Das Passwort kommt als eine Zeile von der\n"
    "      Standardeingabe, nie von der Befehlszeile; am Terminal wird danach\n"
    "      gefragt. Eine vorhandene DATEI wird nur mit --force ersetzt: durch eine\n"
    "      neue Datei, nie an Ort und Stelle. Ein symbolischer Link als DATEI wird\n"
    "      nie ersetzt und nie verfolgt.\n"
    "      --tls verbindet verschluesselt (TLS). --tls-ca CA-DATEI (absoluter Pfad)\n"
    "      prueft das Zertifikat des Servers gegen diese CA und schaltet TLS ein.\n"
    "      --no-verify-name prueft nicht, ob der Servername zum Zertifikat passt.\n"
    "      Ohne --tls und --tls-ca entsteht die Datei wie bisher, ohne TLS.\n"
    "  dorVek-config show DATEI [--show-password]\n"
    "      Zeigt die Einstellungen so, wie dorVek sie liest, die TLS-Einstellungen\n"
    "      nur, wenn die Datei sie hat. Das Passwort bleibt verdeckt, ausser mit\n"
    "      --show-password.\n"
    "  dorVek-config check DATEI [BUCHUNGSDATEI]\n"
    "      Prueft vor einem Lauf, ob er durchginge, und speichert nichts. Verbindet\n"
    "      sich genau wie dorVek (DATEI, die Serverliste, die Zeitgrenzen aus\n"
    "      DORVEK_*_TIMEOUT, TLS) mit Zeichensatz latin1; prueft in jedem Schema der\n"
    "      BUCHUNGSDATEI (ohne sie: in der Datenbank aus DATEI), ob Kvn131FcdUeb und\n"
    "      Kvn321Bch die Spalten des Laufs haben und das Konto beide lesen und in\n"
    "      Kvn321Bch einfuegen darf; dann jede Buchung mit dem INSERT des Laufs gegen\n"
    "      eine temporaere Kopie von Kvn321Bch (Recht CREATE TEMPORARY TABLES).\n"
    "      Jeder Befund ist eine Zeile auf der Standardfehlerausgabe, eine Buchung\n"
    "      mit ihrer Zeilennummer; Rueckgabewert 0 nur, wenn ein Lauf durchginge.\n"
    "  dorVek-config encrypt\n"
    "      Liest einen Wert (eine Zeile) von der Standardeingabe und gibt ihn\n"
    "      verschluesselt aus, so wie er in der Datei steht.\n"
    "  dorVek-config decrypt [TEXT]\n"
    "      Gibt den Klartext eines verschluesselten Werts aus. Ohne TEXT kommt der\n"
    "      verschluesselte Wert als eine Zeile von der Standardeingabe (am Terminal\n"
    "      ohne Echo). So ist es besser: Der verschluesselte Wert ist so gut wie\n"
    "      das Passwort, und ein TEXT auf der Befehlszeile ist fuer andere Benutzer\n"
    "      sichtbar (ps).\n"
    "  dorVek-config --help\n"
    "      Diese Hilfe.\n"
    "  dorVek-config --version\n"
    "      Die Version.\n"
    "  Optionen gehen auch in der Form --host=HOST.\n"
    "\n"
    "Die Datei:\n"
    "  Sie besteht aus Zeilenpaaren, je einer Kopfzeile \";DB;\" und einer\n"
    "  Eintragszeile \"NUMMER;SCHLUESSEL;WERT\". dorVek liest die Schluessel NET8\n"
    "  (Host), SCHEMA (Datenbank), LOGIN (Benutzer) und PASS (Passwort). Jeder\n"
    "  Wert ist mit Blowfish unter einem festen Schluessel verschluesselt und als\n"
    "  Hexadezimaltext gespeichert (0-9, A-F; 16 Zeichen je 8 Byte). Der Wert von\n"
    "  SCHEMA traegt hinter dem Datenbanknamen ein Zeichen ';', das dorVek beim\n"
    "  Lesen entfernt: write haengt es an, show zeigt den Namen ohne es.\n"
    "  Fuer TLS kommen die Schluessel TLS (1 = ein, 0 = aus), TLSCA (CA-Datei) und\n"
    "  TLSVERIFY (1 = Servername pruefen, 0 = nicht) hinzu; ohne sie verbindet\n"
    "  dorVek unverschluesselt. Ein anderer Wert als 0 oder 1, oder TLSCA bzw.\n"
    "  TLSVERIFY ohne TLS, laesst dorVek abbrechen.\n"
    "  Ein Wert darf kein Nullbyte und kein Zeilenende enthalten und hoechstens\n"
    "  192 Zeichen lang sein (der Datenbankname 191, die CA-Datei 192).\n"
    "  Der feste Schluessel verschleiert nur: Wer die Datei lesen kann, kann das\n"
    "  Passwort lesen. Darum die Rechte 0600.\n"
    "\n"
    "Beispiel:\n"
    "  printf '%s\\n' \"$PASSWORT\" | dorVek-config write /etc/dorvek/dorvek.ini \\\n"
    "      --host db.intern --database zeit --user dorvek\n"
    "  printf '%s\\n' \"$PASSWORT\" | dorVek-config write /etc/dorvek/dorvek.ini --force \\\n"
    "      --host db.intern --database zeit --user dorvek --tls-ca /etc/dorvek/ca.pem\n"
    "  dorVek-config show /etc/dorvek/dorvek.ini\n"
    "  dorVek-config check /etc/dorvek/dorvek.ini buchungen.txt\n"
    "  dorVek-config decrypt < wert.txt\n"
    "\n"
    "Rueckgabewert: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n"
    "Fehler stehen als eine Zeile auf der Standardfehlerausgabe.\n";

}  // namespace

// Dispatches on the first argument. An info option is handled before anything else, then the
// command word is matched exactly and case-sensitively. Each command receives only the words after
// it, for example "dorVek-config show f --show-password" (argc 4) calls commandShow with argc 2
// and argv {"f", "--show-password"}. The command's return value becomes the process exit status.
int main(int argc, char** argv) {
  // write, check and decrypt hold the password or its enciphered form.
  dorvek::keepMemoryPrivate();
  using namespace dorvek::tool;
  // argc - 1 and argv + 1 leave out the program name, so "dorVek-config --help" is answered
  // without any command word. An empty result means no info option was given and dispatch
  // continues.
  if (const std::string info = infoOption(argc - 1, argv + 1); !info.empty()) {
    // Any non-empty result other than "--help" is taken as the version request. DORVEK_VERSION is
    // joined to the literals around it at compile time, so it has to be a string literal.
    std::fputs(info == "--help" ? kHelp : "dorVek-config " DORVEK_VERSION "\n", stdout);
    // Returns before any command runs, so no file is touched and standard input is not read.
    return kExitOk;
  }
  // argc is 1 when only the program name was given; usageError reports it and yields kExitUsage,
  // which the help text gives as 2.
  if (argc < 2) return usageError("Befehl fehlt: write, show, check, encrypt oder decrypt");
  // A view of argv[1], which lives for the whole process, so no copy is needed for the comparisons
  // below.
  const std::string_view command = argv[1];
  // argc - 2 and argv + 2 drop the program name and the command word; the same split holds for
  // every command below.
  if (command == "encrypt") return commandEncrypt(argc - 2, argv + 2);
  if (command == "decrypt") return commandDecrypt(argc - 2, argv + 2);
  if (command == "write") return commandWrite(argc - 2, argv + 2);
  if (command == "show") return commandShow(argc - 2, argv + 2);
  if (command == "check") return commandCheck(argc - 2, argv + 2);
  // The unknown word is echoed back as given; usageError adds the pointer to --help.
  return usageError("unbekannter Befehl " + std::string(command));
}
