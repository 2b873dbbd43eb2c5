// The built program against the sandbox server: one table of runs, each in
// schemas of its own, created fresh from sql/schema.sql. In the texts, {X}
// stands for schema X as a booking carries it (20 characters, blanks
// included) and [X] for its name on the server.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/value_cipher.h"
#include "outcome/run_outcome.h"
#include "support/config_file.h"
#include "support/full_file_system.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::AdminSession;
using test::TempDir;

// kHostListUnreadable: a second server whose port is out of range.
// kDirectory: a directory where the file should be, which even root cannot
// read as a file.
enum class Config { kGood, kWrongPassword, kOneCharacterSchema, kNoFile, kDirectory, kHostListUnreadable };
// kUnreadable: mode 000, and run without the capability to override it;
// kReadErrorMidway: its second read (past the first 64 KiB) fails with EIO.
// kThroughForeignLink: reached through a link owned by another user (as
// root only), to a file only root may read; kThroughOwnLink: through a link
// the runner made.
enum class BookingFile {
  // kAsWritten: the booking text goes to buchungen.txt in the run's temporary directory and is
  // passed by that path, with its mode left as written.
  kAsWritten,
  kUnreadable,
  // kDirectory: the booking path is changed to an empty directory made with mode 0700, so the
  // after-run check that the booking file is unchanged is skipped for this case.
  kDirectory,
  kReadErrorMidway,
  kThroughForeignLink,
  kThroughOwnLink
};
// kOnFullFileSystem: on a tmpfs of one page (4096 bytes).
enum class List {
  kFile,
  // kFullDevice: the list path is /dev/full, which opens but fails every write with ENOSPC, so the
  // first list line cannot be written.
  kFullDevice,
  // kInMissingDirectory: the list path lies under a directory that does not exist, so the list
  // cannot be created at all.
  kInMissingDirectory,
  // The list names the booking file by the same path, through a symbolic link, or through a hard
  // link; each of these three cases expects a refusal with "ist die Buchungsdatei".
  kBookingFile,
  kSymlinkToBookingFile,
  kHardLinkToBookingFile,
  kOnFullFileSystem,
  kPlantedSymlink  // a link to another file, which must stay as it is
};

struct Scenario {
  // Also the test's name through INSTANTIATE_TEST_SUITE_P, so each name must be unique and hold
  // only letters, digits and underscores.
  const char* name = "";
  std::vector<std::string> schemas = {};     // the first one is the connection's database
  std::string setup = {};                    // statements run before the program
  std::optional<std::string> bookings = {};  // none: the booking file is missing
  std::string terminalName = {};             // empty: three arguments
  // Picks how the body writes dorvek.ini; only kGood gives a configuration that reaches the
  // sandbox as root.
  Config config = Config::kGood;
  BookingFile bookingFile = BookingFile::kAsWritten;
  List list = List::kFile;
  // With anything other than kCollected, the program's standard output is not compared with out at
  // all.
  test::Stdout stdoutTo = test::Stdout::kCollected;
  // Extra environment entries for the run; the body copies them and may append preload, read-fault
  // and DORVEK_SUMMARY entries.
  test::Environment env = {};
  // The expected standard output before expand(); compared in full unless outStopsEarly is set or
  // standard output is not collected.
  std::string out = {};
  bool outStopsEarly = false;  // a beginning of out, whole lines, then the run stops
  // Compared only for kFile, kOnFullFileSystem and kPlantedSymlink; the default empty text means
  // the old "alt" line must be gone after the run.
  std::string listAfter = {};  // the list held "alt\n" before the run
  std::map<std::string, std::vector<std::string>> rows = {};  // "pnr|von|uhr|fkt|fcd|trm|kst"
  // The expected exit status; every stopped run among the scenarios expects 255, and every run
  // that goes through expects 0.
  int status = 0;
  // When false, stderr must be exactly one line that starts with "dorVek: " and does not hold
  // kPassword.
  bool errEmpty = true;
  // An empty errHolds is always found, because find("") returns 0, so it then adds no check.
  std::string errHolds = {};  // a text the stderr line holds
  std::string summary = {};   // DORVEK_SUMMARY's file after the run; empty: not asked for
};

// In the writer's own words, so the run is checked against the text the
// runner's reader pairs with; the other counts stay 0 here.
std::string summaryText(int status, uint64_t read, uint64_t stored, uint64_t duplicate,
                        uint64_t translated, uint64_t failed) {
  // The status and the five counts are handed to runSummaryText; for example, summaryText(0, 3, 3,
  // 0, 2, 0) is a finished run with three bookings read, three stored and two translated.
  return runSummaryText({status,
                         {.read = read, .stored = stored, .duplicate = duplicate,
                          .translated = translated, .failed = failed}});
}

// Lets gtest print a scenario by its name rather than as raw bytes.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

// Printed once, after all bookings have been read and before the first one is written, as the
// expected outputs show.
const std::string kSorted = "dorVek-Tabelle sortiert.\n";
// The last line of a run that goes through; absent from each run that stops with status 255.
const std::string kDone = "dorVek: Fertig.\n";
// The list holds this line before every run, so an unchanged list shows that the run stopped
// before it opened the list.
const std::string kOldList = "alt\n";
// Used as the wrong password for kWrongPassword, and searched for in every non-empty stderr, which
// must never contain it.
const std::string kPassword = "Geheim-4711";
// One booking line of fixed-width fields: schema (20 characters after expand), personnel number 8,
// date 10, time 5, function type 5 ("KO   "), code 3 and cost centre "K1".
const std::string kOneBooking = "{A}0000000105.03.200907:30KO   001K1\n";

// The report of a translated booking of 00000001 in {A} on 05.03.2009.
std::string translationReport(const std::string& time, const std::string& oldCode,
                              const std::string& newCode) {
  // The time and both codes are the only parts that change; the terminal name stays blank because
  // these scenarios pass none, and the block ends with an empty line.
  return "Funktionscode umsetzen:\n Schema:         {A}\n Personalnummer: 00000001\n"
         " Datum:          05.03.2009\n Uhrzeit:        " + time + "\n Funktionstyp:   KO   \n"
         " Meldungsart:    " + oldCode + " (alt)  =>  " + newCode + " (neu)\n"
         " Terminalname:   \n Kostenstelle:   K1\n\n";
}

// Zero-pads to eight digits, so 7 becomes "00000007"; the 16-byte buffer holds every int, but only
// 1 to 2000 give exactly eight digits.
std::string eightDigits(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", i);
  return text;
}

// Bookings from..to of schema A, booking i of personnel number i.
std::string numberedBookings(int from, int to) {
  // Each line is 54 bytes after expand (20 + 8 + 10 + 5 + 5 + 3 + 2 + newline), so 2000 lines make
  // 108000 bytes, past the first 64 KiB read.
  std::string text;
  for (int i = from; i <= to; ++i) text += "{A}" + eightDigits(i) + "05.03.200907:30KO   001K1\n";
  return text;
}
// The echo of each numbered booking, with the given verb: "eingelesen" as it is read,
// "geschrieben" once it is stored.
std::string numberedEchoes(int from, int to, const std::string& verb) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    text += "{A}, " + eightDigits(i) + ", 05.03.2009, 07:30, KO   , 001, K1 " + verb + ".\n";
  }
  return text;
}
// Each list line is 41 bytes after expand (20 + comma + 8 + comma + 10 + newline): 99 lines take
// 4059 of the 4096-byte tmpfs, leaving 37 bytes for the 100th line.
std::string numberedListLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "{A}," + eightDigits(i) + ",05.03.2009\n";
  return text;
}
// Rows in storedRows' form: the function type keeps its blanks, the terminal column is empty and
// the time gains seconds.
std::vector<std::string> numberedRows(int from, int to) {
  std::vector<std::string> rows;
  for (int i = from; i <= to; ++i) {
    rows.push_back(eightDigits(i) + "|2009-03-05|2009-03-05 07:30:00|KO   |001||K1");
  }
  return rows;
}

// The pid suffix gives every test process its own databases; VANTORIUM keeps its bare name,
// because the DBO scenarios expect DBO bookings stored there.
std::string serverName(const std::string& schema) {
  return schema == "VANTORIUM" ? schema : schema + "_" + std::to_string(getpid());
}

// Replaces {X} with X's server name padded or cut to 20 characters, and [X] with the bare server
// name; for example, with pid 1234, {A} becomes "A_1234" plus 14 blanks.
std::string expand(std::string text, const std::vector<std::string>& schemas) {
  for (const std::string& s : schemas) {
    std::string padded = serverName(s);
    padded.resize(20, ' ');
    for (const auto& [from, to] :
         {std::pair{"{" + s + "}", padded}, std::pair{"[" + s + "]", serverName(s)}}) {
      // After each replacement the search goes on past the inserted text, so a replacement is
      // never scanned again within this pair.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
  }
  return text;
}

// Reads the whole file as bytes; a path that cannot be opened gives an empty string, which the
// body then asserts against.
std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A SCHEMA value of one character, which the tool would never write: the
// pairs written directly, each value enciphered.
void writeConfigWithOneCharacterSchema(const std::string& path) {
  // Writes the four pairs in the file format used here: a ";DB;" line, then "number;key;hex" with
  // numbers 1 to 4.
  std::ofstream file(path, std::ios::binary);
  int number = 0;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"NET8", "localhost"},
                                   {"SCHEMA", ";"},
                                   {"LOGIN", "root"},
                                   {"PASS", ""}}) {
    std::string hex;
    // A failed encryption stops only this function; the caller does not wrap it in
    // ASSERT_NO_FATAL_FAILURE and goes on to run the program.
    ASSERT_TRUE(encryptValue(value, kConfigKey, hex));
    file << ";DB;\n" << ++number << ";" << key << ";" << hex << "\n";
  }
}

// One program run per entry; the fields left at their defaults expect status 0, an empty stderr,
// an empty list after the run, and no summary file.
const std::vector<Scenario> kScenarios = {
    {.name = "ConnectionFailureLeavesListAndSaysWhy",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .config = Config::kWrongPassword,
     .out = "",
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .summary = summaryText(255, 0, 0, 0, 0, 0)},
    {.name = "OneCharacterSchemaValueStopsBeforeConnecting",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .config = Config::kOneCharacterSchema,
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false},
    {.name = "HostListThatCannotBeReadStopsBeforeConnecting",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .config = Config::kHostListUnreadable,
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Ungueltige Serverliste \"localhost, [::1]:70000\" (NET8): Eintrag 2 "
                 "\"[::1]:70000\": Port ausserhalb 1-65535."},
    {.name = "MissingConfigurationFileStopsBeforeConnecting",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .config = Config::kNoFile,
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "/dorvek.ini kann nicht gelesen werden (No such file or directory), nichts uebertragen.\n"},
    {.name = "UnreadableConfigurationFileIsReportedAsSuch",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .config = Config::kDirectory,
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "/dorvek.ini kann nicht gelesen werden (Is a directory), nichts uebertragen.\n"},
    {.name = "ListThatCannotBeCreatedStopsBeforeReading",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .list = List::kInMissingDirectory,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false},
    {.name = "ZeroTimeoutStopsBeforeConnecting",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .env = {{"DORVEK_READ_TIMEOUT", "0"}},
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "DORVEK_READ_TIMEOUT"},
    {.name = "TimeoutThatIsNoWholeNumberStopsBeforeConnecting",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .env = {{"DORVEK_CONNECT_TIMEOUT", "10s"}},
     .listAfter = kOldList,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "DORVEK_CONNECT_TIMEOUT"},
    {.name = "MissingBookingFile", .schemas = {"A"}, .out = kDone, .listAfter = ""},
    {.name = "SummaryThatCannotBeWrittenChangesNeitherOutputNorStatus",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .env = {{"DORVEK_SUMMARY", "/nonexistent-dorvek/summary"}},
     .out = "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" + kSorted +
            "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" + kDone,
     .listAfter = "{A},00000001,05.03.2009\n",
     .rows = {{"A", {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}}}},
    {.name = "EmptyBookingFile",
     .schemas = {"A"},
     .bookings = "",
     .out = kSorted + kDone,
     .listAfter = ""},
    {.name = "TwoSchemasSortedWithTerminalAndLatin1CostCentre",
     .schemas = {"A", "B"},
     .bookings = "{B}0000000105.03.200907:30KO   001K1\n"
                 "{A}0000000105.03.200908:00GE   002K\xFC"
                 "che\r\n"
                 "{A}0000000105.03.200907:30KO   001K1",
     .terminalName = "T7",
     .out = "{B}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 08:00, GE   , 002, K\xFC"
            "che eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n"
            "{A}, 00000001, 05.03.2009, 08:00, GE   , 002, K\xFC"
            "che geschrieben.\n"
            "{B}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" +
            kDone,
     .listAfter = "{A},00000001,05.03.2009\n{B},00000001,05.03.2009\n",
     .rows = {{"A",
               {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001|T7|K1",
                "00000001|2009-03-05|2009-03-05 08:00:00|GE   |002|T7|K\xFC"
                "che"}},
              {"B", {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001|T7|K1"}}}},
    {.name = "DboMappedAfterReadingLowerCaseNot",
     .schemas = {"VANTORIUM", "dbo"},
     .bookings = "{dbo}0000000305.03.200907:30KO   001K1\n"
                 "DBOX                0000000205.03.200907:30KO   001K1\n"
                 "DBO                 0000000105.03.200907:30KO   001K1\n",
     .out = "{dbo}, 00000003, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "DBOX                , 00000002, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "DBO                 , 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "VANTORIUM           , 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n"
            "VANTORIUM           , 00000002, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n"
            "{dbo}, 00000003, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" +
            kDone,
     .listAfter = "VANTORIUM           ,00000001,05.03.2009\n"
                  "VANTORIUM           ,00000002,05.03.2009\n"
                  "{dbo},00000003,05.03.2009\n",
     .rows = {{"VANTORIUM",
               {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001||K1",
                "00000002|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}},
              {"dbo", {"00000003|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}}}},
    {.name = "DboThenOtherSchemaThenVantorium",
     .schemas = {"VANTORIUM", "EFG"},
     .bookings = "VANTORIUM           0000000305.03.200907:30KO   001K1\n"
                 "{EFG}0000000205.03.200907:30KO   001K1\n"
                 "DBO                 0000000105.03.200907:30KO   001K1\n",
     .out = "VANTORIUM           , 00000003, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "{EFG}, 00000002, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "DBO                 , 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "VANTORIUM           , 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n"
            "{EFG}, 00000002, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n"
            "VANTORIUM           , 00000003, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" +
            kDone,
     .listAfter = "VANTORIUM           ,00000001,05.03.2009\n{EFG},00000002,05.03.2009\n"
                  "VANTORIUM           ,00000003,05.03.2009\n",
     .rows = {{"VANTORIUM",
               {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001||K1",
                "00000003|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}},
              {"EFG", {"00000002|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}}}},
    {.name = "TranslationReportedAlsoWhenCodeStaysTheSame",
     .schemas = {"A"},
     .setup = "INSERT INTO [A].Kvn131FcdUeb VALUES ('001', '001'), ('002', 'X02')",
     .bookings = "{A}0000000105.03.200907:30KO   001K1\n"
                 "{A}0000000105.03.200908:00KO   002K1\n"
                 "{A}0000000105.03.200909:00KO   003K1\n",
     .out = "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 08:00, KO   , 002, K1 eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 09:00, KO   , 003, K1 eingelesen.\n" +
            kSorted +
            translationReport("07:30", "001", "001") +
            "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" +
            translationReport("08:00", "002", "X02") +
            "{A}, 00000001, 05.03.2009, 08:00, KO   , X02, K1 geschrieben.\n"
            "{A}, 00000001, 05.03.2009, 09:00, KO   , 003, K1 geschrieben.\n" +
            kDone,
     .listAfter = "{A},00000001,05.03.2009\n{A},00000001,05.03.2009\n",
     .rows = {{"A",
               {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |001||K1",
                "00000001|2009-03-05|2009-03-05 08:00:00|KO   |X02||K1",
                "00000001|2009-03-05|2009-03-05 09:00:00|KO   |003||K1"}}},
     .summary = summaryText(0, 3, 3, 0, 2, 0)},
    // sql/schema.sql says what a NULL FcdNew does.
    {.name = "TranslationToNullEmptiesTheCode",
     .schemas = {"A"},
     .setup = "INSERT INTO [A].Kvn131FcdUeb VALUES ('001', NULL)",
     .bookings = "{A}0000000105.03.200907:30KO   001K1\n",
     .out = "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" + kSorted +
            translationReport("07:30", "001", "") +
            "{A}, 00000001, 05.03.2009, 07:30, KO   , , K1 geschrieben.\n" + kDone,
     .listAfter = "{A},00000001,05.03.2009\n",
     .rows = {{"A", {"00000001|2009-03-05|2009-03-05 07:30:00|KO   |||K1"}}},
     .summary = summaryText(0, 1, 1, 0, 1, 0)},
    {.name = "DuplicatesDroppedWithoutListLineAlsoAtTheEnd",
     .schemas = {"A"},
     .setup = "INSERT INTO [A].Kvn321Bch VALUES "
              "('00000001', '2009-03-05', '2009-03-05 07:30:00', 'KO', '009', NULL, 1, now(),"
              " 'KALVORN', 'alt', 'K0'),"
              "('00000002', '2009-03-05', '2009-03-05 07:30:00', 'KO', '009', NULL, 1, now(),"
              " 'KALVORN', 'alt', 'K0')",
     .bookings = "{A}0000000105.03.200907:00KO   001K1\n"
                 "{A}0000000105.03.200907:30KO   001K1\n"
                 "{A}0000000105.03.200908:00KO   001K1\n"
                 "{A}0000000205.03.200907:30KO   001K1\n",
     .terminalName = "T1",
     .out = "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000001, 05.03.2009, 08:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 geschrieben.\n"
            "Buchungs-Fehler:\n"
            " Schema:         {A}\n"
            " Personalnummer: 00000001\n"
            " Datum:          05.03.2009\n"
            " Uhrzeit:        07:30\n"
            " Funktionstyp:   KO   \n"
            " Meldungsart:    001\n"
            " Terminalname:   T1\n"
            " Kostenstelle:   K1\n"
            " Fehler: Buchung mit dem Schl\xFC"
            "ssel existiert schon \n"
            "{A}, 00000001, 05.03.2009, 08:00, KO   , 001, K1 geschrieben.\n"
            "Buchungs-Fehler:\n"
            " Schema:         {A}\n"
            " Personalnummer: 00000002\n"
            " Datum:          05.03.2009\n"
            " Uhrzeit:        07:30\n"
            " Funktionstyp:   KO   \n"
            " Meldungsart:    001\n"
            " Terminalname:   T1\n"
            " Kostenstelle:   K1\n"
            " Fehler: Buchung mit dem Schl\xFC"
            "ssel existiert schon \n" +
            kDone,
     .listAfter = "{A},00000001,05.03.2009\n",
     .rows = {{"A",
               {"00000001|2009-03-05|2009-03-05 07:00:00|KO   |001|T1|K1",
                "00000001|2009-03-05|2009-03-05 07:30:00|KO|009|alt|K0",
                "00000001|2009-03-05|2009-03-05 08:00:00|KO   |001|T1|K1",
                "00000002|2009-03-05|2009-03-05 07:30:00|KO|009|alt|K0"}}},
     .summary = summaryText(0, 4, 2, 2, 0, 0)},
    {.name = "DuplicateKeyAtInsertReportedThenNextBooking",
     .schemas = {"A"},
     .setup = "INSERT INTO [A].Kvn321Bch VALUES "
              "('00000001', '2009-03-05', '2009-03-05 07:30:00', 'KO', '009', NULL, 1, now(),"
              " 'KALVORN', 'alt', 'K0')",
     // The check compares the date as written, the insert reads only its
     // digits: the server's unique key is what refuses this one, and its
     // line (with the date as written) is taken back.
     .bookings = "{A}0000000105-03-200907:30KO   001K1\n"
                 "{A}0000000205.03.200907:30KO   001K1\n",
     .out = "{A}, 00000001, 05-03-2009, 07:30, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 05.03.2009, 07:30, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "Buchungs-Fehler:\n"
            " Schema:         {A}\n"
            " Personalnummer: 00000001\n"
            " Datum:          05-03-2009\n"
            " Uhrzeit:        07:30\n"
            " Funktionstyp:   KO   \n"
            " Meldungsart:    001\n"
            " Terminalname:   \n"
            " Kostenstelle:   K1\n"
            " SQL-Fehler: 1062\n\n---\n"
            "{A}, 00000002, 05.03.2009, 07:30, KO   , 001, K1 geschrieben.\n" +
            kDone,
     .listAfter = "{A},00000002,05.03.2009\n",
     .rows = {{"A",
               {"00000001|2009-03-05|2009-03-05 07:30:00|KO|009|alt|K0",
                "00000002|2009-03-05|2009-03-05 07:30:00|KO   |001||K1"}}},
     .summary = summaryText(0, 2, 1, 1, 0, 0)},
    {.name = "ThreeOfOneKeyAtTheEndListTheirLineTwice",
     .schemas = {"A"},
     .bookings = "{A}0000000105.03.200907:00KO   001K1\n"
                 "{A}0000000206.03.200907:00KO   001K1\n"
                 "{A}0000000206.03.200912:00GE   001K1\n"
                 "{A}0000000206.03.200916:00GE   001K1\n",
     .out = "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 06.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 06.03.2009, 12:00, GE   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 06.03.2009, 16:00, GE   , 001, K1 eingelesen.\n" +
            kSorted +
            "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 geschrieben.\n"
            "{A}, 00000002, 06.03.2009, 07:00, KO   , 001, K1 geschrieben.\n"
            "{A}, 00000002, 06.03.2009, 12:00, GE   , 001, K1 geschrieben.\n"
            "{A}, 00000002, 06.03.2009, 16:00, GE   , 001, K1 geschrieben.\n" +
            kDone,
     .listAfter = "{A},00000001,05.03.2009\n{A},00000002,06.03.2009\n{A},00000002,06.03.2009\n",
     .rows = {{"A",
               {"00000001|2009-03-05|2009-03-05 07:00:00|KO   |001||K1",
                "00000002|2009-03-06|2009-03-06 07:00:00|KO   |001||K1",
                "00000002|2009-03-06|2009-03-06 12:00:00|GE   |001||K1",
                "00000002|2009-03-06|2009-03-06 16:00:00|GE   |001||K1"}}}},
    {.name = "InsertErrorEndsRunWithEveryEchoedBookingStoredAndListed",
     .schemas = {"A"},
     .bookings = "{A}0000000105.03.200907:00KO   001K1\n"
                 "{A}0000000299.99.200907:00KO   001K1\n"
                 "{A}0000000305.03.200907:00KO   001K1\n",
     .out = "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 99.99.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000003, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 geschrieben.\n"
            "Buchungs-Fehler:\n"
            " Schema:         {A}\n"
            " Personalnummer: 00000002\n"
            " Datum:          99.99.2009\n"
            " Uhrzeit:        07:00\n"
            " Funktionstyp:   KO   \n"
            " Meldungsart:    001\n"
            " Terminalname:   \n"
            " Kostenstelle:   K1\n"
            " SQL-Fehler: 1292\n\n---\n",
     // The refused booking's line, with the date the server would not
     // take, went out before its insert and was taken back.
     .listAfter = "{A},00000001,05.03.2009\n",
     .rows = {{"A", {"00000001|2009-03-05|2009-03-05 07:00:00|KO   |001||K1"}}},
     .status = 255,
     .errEmpty = false,
     .summary = summaryText(255, 3, 1, 0, 0, 1)},
    // A comma in the personnel number would make its list line two keys:
    // the booking is reported, never sent, and the run ends there as after
    // a refused insert (status 255, not 0 with a booking left out).
    {.name = "PersonnelNumberWithCommaIsReportedNotStored",
     .schemas = {"A"},
     .bookings = "{A}0000,00105.03.200907:00KO   001K1\n"
                 "{A}0000000205.03.200907:00KO   001K1\n",
     .out = "{A}, 0000,001, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n" +
            kSorted +
            "Buchungs-Fehler:\n"
            " Schema:         {A}\n"
            " Personalnummer: 0000,001\n"
            " Datum:          05.03.2009\n"
            " Uhrzeit:        07:00\n"
            " Funktionstyp:   KO   \n"
            " Meldungsart:    001\n"
            " Terminalname:   \n"
            " Kostenstelle:   K1\n"
            " SQL-Fehler: -1\n\n---\n",
     .listAfter = "",
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Buchung 1 nicht gesendet",
     .summary = summaryText(255, 2, 0, 0, 0, 1)},
    // A list line that cannot be written: its booking is never sent.
    {.name = "ListLineThatCannotBeWrittenEndsRunBeforeTheInsert",
     .schemas = {"A"},
     .bookings = "{A}0000000105.03.200907:00KO   001K1\n"
                 "{A}0000000205.03.200907:00KO   001K1\n",
     .list = List::kFullDevice,
     .out = "{A}, 00000001, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n"
            "{A}, 00000002, 05.03.2009, 07:00, KO   , 001, K1 eingelesen.\n" +
            kSorted,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Buchung 1 nicht gespeichert, Abbruch."},
    // A list line that does not fit is cut back: the file holds only whole
    // lines (99 of 41 bytes; the 100th found room for 37), and the booking
    // whose line is lost is named on stderr and never sent.
    {.name = "ListOnFullFileSystemKeepsOnlyWholeLines",
     .schemas = {"A"},
     .bookings = numberedBookings(1, 101),
     .list = List::kOnFullFileSystem,
     .out = numberedEchoes(1, 101, "eingelesen") + kSorted + numberedEchoes(1, 99, "geschrieben"),
     .listAfter = numberedListLines(1, 99),
     .rows = {{"A", numberedRows(1, 99)}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "No space left on device); Buchung 100 nicht gespeichert"},
    // The list named as the booking file, under any name: nothing emptied,
    // read or stored.
    {.name = "ListIsTheBookingFile",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .list = List::kBookingFile,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "ist die Buchungsdatei"},
    {.name = "ListIsSymlinkToTheBookingFile",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .list = List::kSymlinkToBookingFile,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "ist die Buchungsdatei"},
    // A link at the list's path is replaced by the new list, never written
    // through; the list is 0640 whatever the umask.
    {.name = "ListPathWithPlantedSymlinkIsReplacedNotFollowed",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .list = List::kPlantedSymlink,
     .out = numberedEchoes(1, 1, "eingelesen") + kSorted + numberedEchoes(1, 1, "geschrieben") +
            kDone,
     .listAfter = numberedListLines(1, 1),
     .rows = {{"A", numberedRows(1, 1)}}},
    {.name = "BookingFileThroughAnotherUsersLinkIsNotRead",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .bookingFile = BookingFile::kThroughForeignLink,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Verweis eines anderen Benutzers"},
    {.name = "BookingFileThroughOwnLinkIsRead",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .bookingFile = BookingFile::kThroughOwnLink,
     .out = numberedEchoes(1, 1, "eingelesen") + kSorted + numberedEchoes(1, 1, "geschrieben") +
            kDone,
     .listAfter = numberedListLines(1, 1),
     .rows = {{"A", numberedRows(1, 1)}}},
    {.name = "ListIsHardLinkToTheBookingFile",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .list = List::kHardLinkToBookingFile,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "ist die Buchungsdatei"},
    // A booking file that is there but cannot be read is no empty transfer:
    // whoever archives the file after status 0 would lose its bookings.
    {.name = "UnreadableBookingFileStopsBeforeAnyInsert",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .bookingFile = BookingFile::kUnreadable,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Permission denied"},
    {.name = "BookingFileThatIsADirectoryStopsBeforeAnyInsert",
     .schemas = {"A"},
     .bookings = kOneBooking,
     .bookingFile = BookingFile::kDirectory,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Is a directory"},
    {.name = "ReadErrorMidwayStopsBeforeAnyInsert",
     .schemas = {"A"},
     .bookings = numberedBookings(1, 2000),
     .bookingFile = BookingFile::kReadErrorMidway,
     .out = numberedEchoes(1, 2000, "eingelesen"),
     .outStopsEarly = true,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Input/output error"},
    // A log that cannot be written is a loss too: the run stops before the
    // first booking it could not report.
    {.name = "StdoutOnFullDeviceStopsBeforeFirstBooking",
     .schemas = {"A"},
     .bookings = numberedBookings(1, 2),
     .stdoutTo = test::Stdout::kFullDevice,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "No space left on device"},
    {.name = "StdoutOnClosedPipeStopsBeforeFirstBooking",
     .schemas = {"A"},
     .bookings = numberedBookings(1, 2),
     .stdoutTo = test::Stdout::kClosedPipe,
     .rows = {{"A", {}}},
     .status = 255,
     .errEmpty = false,
     .errHolds = "Broken pipe"},
};

// Joins each row's columns with '|', and a SQL NULL becomes the text NULL, so an empty string and
// NULL never compare equal; rows come sorted by personnel number, then time.
std::vector<std::string> storedRows(AdminSession& admin, const std::string& schema) {
  std::vector<std::string> out;
  for (const test::Row& row :
       admin.rows("SELECT BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchTrm, BchKst FROM `" + schema +
                  "`.Kvn321Bch ORDER BY BchPnr, BchUhr")) {
    std::string text;
    for (const auto& column : row) {
      if (!text.empty()) text += '|';
      text += column.value_or("NULL");
    }
    out.push_back(text);
  }
  return out;
}

// Holds no state; it only carries the Scenario parameter to Runs.
class TransferRunTest : public ::testing::TestWithParam<Scenario> {};

// Builds fresh schemas and the config, booking and list files, runs the program once, then checks
// the exit status, outputs, files and stored rows, and drops the schemas.
TEST_P(TransferRunTest, Runs) {
  // A missing sandbox is a failure here, not a skip, so a test run without the server cannot pass.
  const std::string missing = test::sandboxMissing();
  if (!missing.empty()) FAIL() << missing;
  const Scenario& s = GetParam();
  AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();

  // The schema script runs in each new database after a USE in the same exec, so its tables are
  // created in that schema.
  const std::string schemaSql = readFile(DORVEK_SCHEMA_SQL);
  ASSERT_FALSE(schemaSql.empty());
  for (const std::string& schema : s.schemas) {
    const std::string name = "`" + serverName(schema) + "`";
    admin.exec("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + "; USE " + name +
               ";\n" + schemaSql);
  }
  // Expanded first, so [A] in the setup statements names this process's database.
  if (!s.setup.empty()) admin.exec(expand(s.setup, s.schemas));

  TempDir dir;
  const std::string configPath = dir.path() + "/dorvek.ini";
  switch (s.config) {
    case Config::kGood:
      // The first schema in the list becomes the connection's database.
      ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(configPath, serverName(s.schemas[0])));
      break;
    case Config::kWrongPassword:
      ASSERT_NO_FATAL_FAILURE(
          test::writeConfig(configPath, {.database = serverName(s.schemas[0]), .password = kPassword}));
      break;
    case Config::kOneCharacterSchema:
      writeConfigWithOneCharacterSchema(configPath);
      break;
    // The second entry's port, 70000, is above 65535, so the host list is refused before any
    // connection is made.
    case Config::kHostListUnreadable:
      ASSERT_NO_FATAL_FAILURE(test::writeConfig(
          configPath,
          {.database = serverName(s.schemas[0]), .host = "localhost, [::1]:70000"}));
      break;
    // No file is written, so dorvek.ini does not exist and the error names "No such file or
    // directory".
    case Config::kNoFile:
      break;
    case Config::kDirectory:
      ASSERT_EQ(mkdir(configPath.c_str(), 0700), 0);
      break;
  }
  // A scenario without bookings points to fehlt.txt, which is never created; MissingBookingFile
  // expects such a run to end with status 0 and an emptied list.
  const std::string bookingText = s.bookings ? expand(*s.bookings, s.schemas) : "";
  std::string bookingPath = s.bookings ? dir.write("buchungen.txt", bookingText)
                                       : dir.path() + "/fehlt.txt";
  std::string program = DORVEK_PROGRAM;
  std::vector<std::string> args;
  test::Environment env = s.env;
  switch (s.bookingFile) {
    case BookingFile::kAsWritten:
      break;
    case BookingFile::kUnreadable:
      ASSERT_EQ(chmod(bookingPath.c_str(), 0), 0);
      // Both capabilities are dropped from the inheritable and the bounding set, and setpriv then
      // runs the program, whose own arguments are appended after these.
      if (geteuid() == 0) {
        // Root reads any file; without these two capabilities it does not.
        program = "/usr/bin/setpriv";
        args = {"--inh-caps=-dac_override,-dac_read_search",
                "--bounding-set=-dac_override,-dac_read_search", DORVEK_PROGRAM};
      }
      break;
    case BookingFile::kDirectory:
      bookingPath = dir.path() + "/buchungen.d";
      ASSERT_EQ(mkdir(bookingPath.c_str(), 0700), 0);
      break;
    case BookingFile::kReadErrorMidway: {
      char real[PATH_MAX];
      // The fault file is named by its resolved absolute path; DORVEK_READ_FAULT_AT "2" matches
      // the enum's second read, and the preload entries come first.
      ASSERT_NE(realpath(bookingPath.c_str(), real), nullptr);
      const test::Environment preload = test::preloading(DORVEK_READ_FAULT_LIBRARY);
      env.insert(env.end(), preload.begin(), preload.end());
      env.insert(env.end(), {{"DORVEK_READ_FAULT_FILE", real}, {"DORVEK_READ_FAULT_AT", "2"}});
      break;
    }
    case BookingFile::kThroughForeignLink:
    case BookingFile::kThroughOwnLink: {
      const bool foreign = s.bookingFile == BookingFile::kThroughForeignLink;
      // Only root can give a link to another owner with lchown, so the foreign case is skipped
      // otherwise.
      if (foreign && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link away";
      }
      // Mode 0600 keeps the target readable by its owner only, whichever owner the link then gets.
      ASSERT_EQ(chmod(bookingPath.c_str(), 0600), 0);
      const std::string linkPath = dir.path() + "/buchungen-link.txt";
      ASSERT_EQ(symlink(bookingPath.c_str(), linkPath.c_str()), 0);
      if (foreign) {
        // Sets the link's own owner to 65534, which is not the runner root; the target file keeps
        // its owner.
        ASSERT_EQ(lchown(linkPath.c_str(), 65534, 65534), 0);
      }
      bookingPath = linkPath;
      break;
    }
  }
  // Every case first writes the old list, and kPlantedSymlink then swaps this file for a link.
  std::string listPath = dir.write("rzl.txt", kOldList);
  const std::string victimText = "root:geheim\n";
  // A file that no run may touch; it is checked after every scenario, and the planted link points
  // to it.
  const std::string victimPath = dir.write("opfer.txt", victimText);
  // Kept in an optional so that the mount made by FullFileSystem lives until the end of the test,
  // past the run and the list check.
  std::optional<test::FullFileSystem> fullFileSystem;
  switch (s.list) {
    case List::kFile:
      break;
    case List::kFullDevice:
      listPath = "/dev/full";
      break;
    case List::kInMissingDirectory:
      listPath = dir.path() + "/fehlt/rzl.txt";
      break;
    case List::kBookingFile:
      listPath = bookingPath;
      break;
    case List::kSymlinkToBookingFile:
      listPath = dir.path() + "/rzl-symlink.txt";
      ASSERT_EQ(symlink(bookingPath.c_str(), listPath.c_str()), 0);
      break;
    case List::kHardLinkToBookingFile:
      listPath = dir.path() + "/rzl-link.txt";
      ASSERT_EQ(link(bookingPath.c_str(), listPath.c_str()), 0);
      break;
    case List::kOnFullFileSystem:
      fullFileSystem.emplace(dir.path() + "/voll");
      // A file system that cannot be set up skips the scenario instead of failing it.
      if (!fullFileSystem->missing().empty()) GTEST_SKIP() << fullFileSystem->missing();
      listPath = dir.path() + "/voll/rzl.txt";
      break;
    case List::kPlantedSymlink:
      // The old list is removed and a link to the victim takes its place, so a program writing
      // through it would change opfer.txt.
      ASSERT_EQ(unlink(listPath.c_str()), 0);
      ASSERT_EQ(symlink(victimPath.c_str(), listPath.c_str()), 0);
      break;
  }
  const std::string summaryPath = dir.path() + "/summary";
  // Only scenarios that expect a summary point DORVEK_SUMMARY at the directory; entries in s.env
  // come first and stay in place.
  if (!s.summary.empty()) env.push_back({"DORVEK_SUMMARY", summaryPath});
  // Appended, so with setpriv the options and the program path stay in front of the three paths.
  args.insert(args.end(), {configPath, bookingPath, listPath});
  // The optional fourth argument; the scenarios show it landing in BchTrm and in the error
  // reports.
  if (!s.terminalName.empty()) args.push_back(s.terminalName);

  const test::ProcessResult r = test::runProcess(program, args, "", env, s.stdoutTo);

  EXPECT_EQ(r.status, s.status);
  const std::string out = expand(s.out, s.schemas);
  // A stopped run must have printed a prefix of the expected output made of whole lines, and must
  // have printed less than all of it.
  if (s.outStopsEarly) {
    EXPECT_FALSE(r.out.empty());
    EXPECT_LT(r.out.size(), out.size());
    EXPECT_TRUE(out.starts_with(r.out) && r.out.ends_with("\n")) << r.out;
  } else if (s.stdoutTo == test::Stdout::kCollected) {
    EXPECT_EQ(r.out, out);
  }
  // The other list modes name /dev/full, a missing path or the booking file, none of which holds a
  // list to compare.
  if (s.list == List::kFile || s.list == List::kOnFullFileSystem ||
      s.list == List::kPlantedSymlink) {
    EXPECT_EQ(TempDir::read(listPath), expand(s.listAfter, s.schemas));
  }
  EXPECT_EQ(TempDir::read(victimPath), victimText);
  if (s.list == List::kPlantedSymlink) {
    // lstat, not stat, so a link left at the list path is seen as a link and fails the
    // regular-file check.
    struct stat st;
    ASSERT_EQ(lstat(listPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  if (s.bookings && s.bookingFile != BookingFile::kDirectory) {
    // The mode is reset first, so kUnreadable's mode 000 does not stop the test from reading the
    // file back; through a link, chmod acts on the target.
    chmod(bookingPath.c_str(), 0600);
    EXPECT_EQ(TempDir::read(bookingPath), bookingText) << "the booking file changed";
  }
  if (!s.summary.empty()) {
    EXPECT_EQ(TempDir::read(summaryPath), s.summary);
  }
  if (s.errEmpty) {
    EXPECT_EQ(r.err, "");
  } else {
    // One line of ours, never the password.
    EXPECT_EQ(r.err.rfind("dorVek: ", 0), 0u) << r.err;
    // Exactly one newline, and it is the last byte, so stderr holds one whole line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(s.errHolds), std::string::npos) << r.err;
  }
  // A schema with an empty list of rows checks that its table holds no booking at all.
  for (const auto& [schema, rows] : s.rows) {
    std::vector<std::string> expected;
    for (const std::string& row : rows) expected.push_back(expand(row, s.schemas));
    EXPECT_EQ(storedRows(admin, serverName(schema)), expected) << schema;
  }
  // Reached only if no ASSERT above ended the test early; otherwise the databases stay until the
  // next run of the same scenario drops them.
  for (const std::string& schema : s.schemas) {
    admin.exec("DROP DATABASE IF EXISTS `" + serverName(schema) + "`");
  }
}

// Each scenario's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Scenarios, TransferRunTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvek
