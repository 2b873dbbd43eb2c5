// The transfer loop against a scripted store: the outcomes a real server
// gives rarely or never (a switch that returns a row, a lost connection at
// the check, a failed commit, a statement too long), and the order of the
// calls, the pause included.
#include "transfer/transfer_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_input.h"
#include "support/booking_line.h"
#include "support/temp_file.h"
#include "transfer/booking_reader.h"

namespace dorvek {

// A failed comparison names the result, not its bytes.
void PrintTo(LoopResult result, std::ostream* os) {
  switch (result) {
    case LoopResult::kDone: *os << "kDone"; return;
    case LoopResult::kFailed: *os << "kFailed"; return;
    case LoopResult::kStatementTooLong: *os << "kStatementTooLong"; return;
  }
  *os << static_cast<int>(result);
}

namespace {

std::string trimmed(const char* text) {
  std::string s(text);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Records every call as a short line. Results come from the maps, keyed by
// the trimmed schema or personnel number: the n-th call for a key gets the
// n-th result, later calls the usual one. Servers are named s1, s2, ...; a
// failure carries the error number errorOf() gives and "Meldung N". The
// look-up of both ("lookups") takes one result each from the look-up's and
// the check's scripts and fails with the first failure among them; insert
// and commit in one call record both, the commit only after an insert that
// went through. With listPath set, every insert checks that the list on
// disk already names its booking's day.
class ScriptedStore final : public BookingStore {
 public:
  using Script = std::map<std::string, std::vector<StoreResult>>;
  explicit ScriptedStore(std::vector<std::string>& events) : events_(events) {}

  Script switchResults;                                                     // by schema
  std::map<std::string, std::pair<StoreResult, std::string>> translations;  // by old code
  Script lookupResults;                       // by old code, before the translation applies
  Script existsResults;                       // by pnr
  Script insertResults;                       // by pnr
  std::map<int, StoreResult> commitResults;   // by the commit's number, from 1
  std::vector<StoreResult> reconnectResults;  // by the reconnect's number
  std::vector<StoreResult> settleResults;     // by the settle's number
  size_t servers = 1;
  std::string messageTail;  // after "Meldung N" in every failure's message
  std::string listPath;
  // Each look-up sent behind a COMMIT, by its personnel number: "N",
  // "N lost" (no answer), "N not sent".
  std::vector<std::string> rides;

  StoreOutcome switchSchema(const char* schema) override {
    events_.push_back("switch " + trimmed(schema));
    return result(switchResults, trimmed(schema), StoreResult::kOk);
  }
  StoreOutcome translateFunctionCode(const char* schema, const char* oldCode,
                                     std::string& newCode) override {
    events_.push_back("lookup " + trimmed(schema) + " " + oldCode);
    const StoreOutcome failed = result(lookupResults, oldCode, StoreResult::kOk);
    if (!failed.is(StoreResult::kOk)) return failed;
    auto it = translations.find(oldCode);
    if (it == translations.end()) return {StoreResult::kNotFound};
    if (it->second.first == StoreResult::kFound) newCode = it->second.second;
    return outcome(it->second.first);
  }
  // Both checks share their script: the n-th check of a booking, whichever.
  StoreOutcome bookingExists(const char* schema, const BookingRecord& b) override {
    return check("exists ", schema, b);
  }
  StoreOutcome translateAndCheck(const char* schema, const BookingRecord& b, std::string& newCode,
                                 TranslateAndCheckAnswer& answer) override {
    events_.push_back("lookups " + trimmed(schema) + " " + b.functionCode + " " +
                      trimmed(b.personnelNumber));
    const StoreOutcome lookupPart = result(lookupResults, b.functionCode, StoreResult::kOk);
    const StoreOutcome checkPart =
        result(existsResults, trimmed(b.personnelNumber), StoreResult::kNotFound);
    auto it = translations.find(b.functionCode);
    const StoreResult translated = it == translations.end() ? StoreResult::kNotFound : it->second.first;
    if (!lookupPart.is(StoreResult::kOk)) return lookupPart;
    if (translated == StoreResult::kStatementTooLong) return {StoreResult::kStatementTooLong};
    if (!checkPart.is(StoreResult::kFound) && !checkPart.is(StoreResult::kNotFound)) return checkPart;
    if (translated == StoreResult::kFound) newCode = it->second.second;
    answer = {translated, checkPart.result};
    return {};
  }
  StoreOutcome bookingCommitted(const char* schema, const BookingRecord& b) override {
    return check("committed? ", schema, b);
  }
  InsertCommitOutcome insertAndCommit(const char* schema, const BookingRecord& b,
                                      const char* terminalName,
                                      const std::function<void()>& beforeSend,
                                      const std::function<void()>& answered,
                                      RiddenLookUp* next) override {
    beforeSend();
    events_.push_back("insert " + trimmed(schema) + " " + trimmed(b.personnelNumber) + " " +
                      b.functionCode + " " + terminalName);
    // A commit before its line: killed in between, the booking would be
    // stored and never listed.
    if (!listPath.empty()) {
      const std::string line =
          std::string(b.schema) + "," + b.personnelNumber + "," + b.date + "\n";
      EXPECT_NE(test::TempDir::read(listPath).find(line), std::string::npos)
          << "insert of " << trimmed(b.personnelNumber) << " sent before its list line";
    }
    InsertCommitOutcome sent;
    sent.insert = result(insertResults, trimmed(b.personnelNumber), StoreResult::kOk);
    if (sent.insert.is(StoreResult::kOk)) sent.commit = commit();
    answered();
    if (next != nullptr) ride(schema, sent, *next);
    return sent;
  }
  StoreOutcome commit() override {
    events_.push_back("commit");
    auto it = commitResults.find(++commits_);
    return outcome(it == commitResults.end() ? StoreResult::kOk : it->second);
  }
  size_t serverCount() const override { return servers; }
  // Built by append: g++ 12 warns falsely (-Wrestrict) on "s" + std::string.
  std::string serverName() const override {
    return std::string("s").append(std::to_string(current_ + 1));
  }
  StoreOutcome reconnect() override {
    const size_t n = reconnects_++;
    const StoreOutcome r =
        outcome(n < reconnectResults.size() ? reconnectResults[n] : StoreResult::kOk);
    if (r.is(StoreResult::kOk)) current_ = (current_ + 1) % servers;
    events_.push_back(r.is(StoreResult::kOk) ? "reconnect " + serverName() : "reconnect failed");
    return r;
  }
  StoreOutcome settle() override {
    const size_t n = settles_++;
    events_.push_back("settle");
    return outcome(n < settleResults.size() ? settleResults[n] : StoreResult::kOk);
  }

  // The error numbers the scripted failures carry.
  static int32_t errorOf(StoreResult r) {
    switch (r) {
      case StoreResult::kConnectionLost:
        return 2013;
      case StoreResult::kNodeUnusable:
        return 1047;
      case StoreResult::kConflict:
        return 1213;
      case StoreResult::kDuplicateKey:
        return 1062;
      case StoreResult::kUnsettled:
        return -3;
      default:
        return 1180;
    }
  }

 private:
  StoreOutcome outcome(StoreResult r) const {
    if (r == StoreResult::kOk || r == StoreResult::kFound || r == StoreResult::kNotFound ||
        r == StoreResult::kSwitchRejected || r == StoreResult::kStatementTooLong ||
        r == StoreResult::kFunctionCodeTooLong) {
      return {r};
    }
    return StoreOutcome::failure(r, errorOf(r),
                                 "Meldung " + std::to_string(errorOf(r)) + messageTail);
  }
  // The next booking's look-up behind the COMMIT: none when a part is too
  // long; recorded and answered as translateAndCheck() unless the
  // connection was lost under the insert or its commit.
  void ride(const char* schema, const InsertCommitOutcome& sent, RiddenLookUp& next) {
    const std::string pnr = trimmed(next.booking->personnelNumber);
    auto it = translations.find(next.booking->functionCode);
    if (it != translations.end() && it->second.first == StoreResult::kStatementTooLong) {
      rides.push_back(pnr + " not sent");
      return;
    }
    if (sent.insert.is(StoreResult::kConnectionLost) ||
        sent.commit.is(StoreResult::kConnectionLost)) {
      rides.push_back(pnr + " lost");
      return;
    }
    rides.push_back(pnr);
    next.outcome = translateAndCheck(schema, *next.booking, next.newCode, next.answer);
    next.answered = true;
  }
  StoreOutcome check(const char* event, const char* schema, const BookingRecord& b) {
    events_.push_back(event + trimmed(schema) + " " + trimmed(b.personnelNumber));
    return result(existsResults, trimmed(b.personnelNumber), StoreResult::kNotFound);
  }
  StoreOutcome result(const Script& script, const std::string& key, StoreResult otherwise) {
    const size_t n = calls_[&script][key]++;
    auto it = script.find(key);
    return outcome(it != script.end() && n < it->second.size() ? it->second[n] : otherwise);
  }

  std::vector<std::string>& events_;
  std::map<const Script*, std::map<std::string, size_t>> calls_;
  int commits_ = 0;
  size_t reconnects_ = 0;
  size_t settles_ = 0;
  size_t current_ = 0;
};

// Records the pause and the back-off; a stop is asked for once
// `stopAfterPause` pauses were made (0: from the start, -1: never). Every
// pause must have its rest started since the insert before it.
class ScriptedControl final : public LoopControl {
 public:
  ScriptedControl(std::vector<std::string>& events, int stopAfterPause = -1)
      : events_(events), stopAfterPause_(stopAfterPause) {}
  void startRest() override { restStarted_ = true; }
  void pauseBeforeInsert() override {
    EXPECT_TRUE(restStarted_) << "pause without a rest started";
    restStarted_ = false;
    events_.push_back("pause");
    ++pauses_;
  }
  void backOff(int round) override { events_.push_back("backoff " + std::to_string(round)); }
  bool stopRequested() override { return stopAfterPause_ >= 0 && pauses_ >= stopAfterPause_; }

 private:
  std::vector<std::string>& events_;
  int stopAfterPause_;
  int pauses_ = 0;
  bool restStarted_ = false;
};

// A booking of 01.02.2009 07:00, type KO, code 001, cost centre K1.
std::string booking(const std::string& schema, const std::string& pnr) {
  return test::line(schema, pnr, "01.02.2009", "07:00", "KO", "001", "K1") + "\n";
}

std::string written(const std::string& schema, const std::string& pnr) {
  std::string s = schema, p = pnr;
  s.resize(20, ' ');
  p.resize(8, ' ');
  return s + ", " + p + ", 01.02.2009, 07:00, KO   , 001, K1 geschrieben.\n";
}

std::string listed(const std::string& schema, const std::string& pnr) {
  std::string s = schema, p = pnr;
  s.resize(20, ' ');
  p.resize(8, ' ');
  return s + "," + p + ",01.02.2009\n";
}

// The inserted booking's calls, pause included, with the code it carries.
std::vector<std::string> stored(const std::string& schema, const std::string& pnr,
                                const std::string& code = "001") {
  return {"lookups " + schema + " 001 " + pnr, "pause",
          "insert " + schema + " " + pnr + " " + code + " T1", "commit"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A report block of booking A/pnr: the tail tells which.
std::string reportBlock(const std::string& pnr, const std::string& code, const std::string& tail) {
  std::string p = pnr;
  p.resize(8, ' ');
  return "Buchungs-Fehler:\n"
         " Schema:         A                   \n"
         " Personalnummer: " +
         p +
         "\n"
         " Datum:          01.02.2009\n"
         " Uhrzeit:        07:00\n"
         " Funktionstyp:   KO   \n"
         " Meldungsart:    " +
         code +
         "\n"
         " Terminalname:   T1\n"
         " Kostenstelle:   K1\n" +
         tail;
}

std::string duplicate(const std::string& pnr, const std::string& code = "001") {
  return reportBlock(pnr, code, " Fehler: Buchung mit dem Schl\xFCssel existiert schon \n");
}

std::string insertError(const std::string& pnr, int32_t error) {
  return reportBlock(pnr, "001", " SQL-Fehler: " + std::to_string(error) + "\n\n---\n");
}

const char kTranslatedA1[] =
    "Funktionscode umsetzen:\n"
    " Schema:         A                   \n"
    " Personalnummer: 1       \n"
    " Datum:          01.02.2009\n"
    " Uhrzeit:        07:00\n"
    " Funktionstyp:   KO   \n"
    " Meldungsart:    001 (alt)  =>  9 (neu)\n"
    " Terminalname:   T1\n"
    " Kostenstelle:   K1\n\n";

// Booking A/pnr with its own code, 01.02.2009 07:00, type KO.
std::string bookingWithCode(const std::string& pnr, const std::string& code) {
  return test::line("A", pnr, "01.02.2009", "07:00", "KO", code, "K1") + "\n";
}

// The whole report of booking A/1 translated to 9 and stored.
std::string translatedToNine() {
  return kTranslatedA1 +
         std::string(
             "A                   , 1       , 01.02.2009, 07:00, KO   , 9, K1 geschrieben.\n") +
         "dorVek: Fertig.\n";
}

// The report of booking A/pnr translated from 001 to 9 and stored.
std::string translatedStored(const std::string& pnr) {
  std::string p = pnr;
  p.resize(8, ' ');
  std::string block = kTranslatedA1;
  block.replace(block.find("1       \n"), 9, p + "\n");
  std::string echo = written("A", pnr);
  echo.replace(echo.find(", 001,"), 6, ", 9,");
  return block + echo;
}

using Events = std::vector<std::string>;
using R = StoreResult;

// After the first call of the duplicate check, the rest of a stored booking.
Events insertedAfterCheck(const std::string& pnr) {
  return {"pause", "insert A " + pnr + " 001 T1", "commit"};
}

// The reconnect rounds of a failover, none of which finds a server.
Events noServerAnswers() {
  Events e;
  for (int round = 0; round < kReconnectRounds; ++round) {
    if (round > 0) e.push_back("backoff " + std::to_string(round));
    e.push_back("reconnect failed");
  }
  return e;
}

struct LoopCase {
  const char* name;
  std::string bookings;  // the file, already in table order
  std::function<void(ScriptedStore&)> script;
  bool listOnFullDevice;
  std::string out;
  std::string list;
  Events events;
  LoopResult status;
  // One text per stderr line, in order, that the line holds; none: stderr
  // stays empty.
  std::vector<std::string> err;
  // The look-ups sent behind a COMMIT (ScriptedStore::rides), when given.
  std::optional<std::vector<std::string>> rides = std::nullopt;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

const std::vector<LoopCase> kCases = {
    {"SwitchReturningRowDropsOnlyFirstBookingOfSchema",
     booking("A", "1") + booking("B", "2") + booking("B", "3"),
     [](ScriptedStore& s) { s.switchResults["B"] = {R::kSwitchRejected}; },
     false,
     written("A", "1") + "- Schema konnte nicht gewechselt werden: B                   \n" +
         written("B", "3") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("B", "3"),
     Events{"switch A"} + stored("A", "1") + Events{"switch B"} + stored("B", "3") +
         Events{"commit"},
     LoopResult::kDone,
     {}},
    {"DuplicateCostsNoPauseAndOtherCheckErrorsLeadToInsert",
     booking("A", "1") + booking("A", "2") + booking("A", "3"),
     [](ScriptedStore& s) {
       // The check fails with the look-up, then alone.
       s.existsResults["2"] = {R::kFailed, R::kFailed};
       s.existsResults["3"] = {R::kFound};
     },
     false,
     written("A", "1") + written("A", "2") + duplicate("3") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") +
         Events{"lookups A 001 2", "lookup A 001", "exists A 2"} + insertedAfterCheck("2") +
         Events{"lookups A 001 3", "commit"},
     LoopResult::kDone,
     {}},
    {"FunctionCodeTooLongIsNoTranslation",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.translations["001"] = {R::kFunctionCodeTooLong, ""};
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"commit"},
     LoopResult::kDone,
     {}},
    // A look-up that works alone (a check the user may not run, say) still
    // translates when both together fail.
    {"LookUpsFailingTogetherAreAskedAlone",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.translations["001"] = {R::kFound, "9"};
       s.existsResults["1"] = {R::kFailed, R::kNotFound};
     },
     false,
     translatedToNine(),
     listed("A", "1"),
     Events{"switch A", "lookups A 001 1", "lookup A 001", "exists A 1", "pause",
            "insert A 1 9 T1", "commit", "commit"},
     LoopResult::kDone,
     {}},
    // A booking the server refused takes its line back.
    {"RefusedCommitIsNotStored",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.commitResults[1] = R::kFailed; },
     false,
     insertError("1", 1180),
     "",
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 001 2"},
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 abgelehnt (Fehler 1180)"}},
    {"ServerGoneAtCheckEndsWithoutInsert",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.existsResults["2"] = {R::kConnectionLost, R::kConnectionLost}; },
     false,
     written("A", "1"),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 001 2", "exists A 2"},
     LoopResult::kFailed,
     {"verloren (Fehler 2013), Abbruch vor Buchung 2"}},
    {"OneServerFailsAsBeforeOnAnUnusableNodeOrAConflict",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.existsResults["1"] = {R::kNodeUnusable, R::kNodeUnusable};
       s.insertResults["1"] = {R::kConflict};
     },
     false,
     insertError("1", 1213),
     "",
     Events{"switch A", "lookups A 001 1", "exists A 1", "pause", "insert A 1 001 T1",
            "lookups A 001 2"},
     LoopResult::kFailed,
     {"SQL-Fehler 1213 beim Einfuegen von Buchung 1"}},
    // A line that cannot be written: its booking is never sent, whatever
    // came before it in the run or in the booking's own steps.
    {"ListLineNotWrittenEndsBeforeTheInsert",
     booking("A", "1") + booking("A", "2"),
     nullptr,
     true,
     "",
     "",
     {"switch A", "lookups A 001 1"},
     LoopResult::kFailed,
     {"\"A                   ,1       ,01.02.2009\" nicht in die RZL-Berechnungsdatei /dev/full "
      "geschrieben (No space left on device); Buchung 1 nicht gespeichert, Abbruch."}},
    {"ListLineNotWrittenAfterADuplicate",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.existsResults["1"] = {R::kFound}; },
     true,
     duplicate("1"),
     "",
     {"switch A", "lookups A 001 1", "lookups A 001 2"},
     LoopResult::kFailed,
     {"\"A                   ,2       ,01.02.2009\" nicht in die RZL"}},
    {"ListLineNotWrittenAfterATranslation",
     booking("A", "1"),
     [](ScriptedStore& s) { s.translations["001"] = {R::kFound, "9"}; },
     true,
     kTranslatedA1,
     "",
     {"switch A", "lookups A 001 1"},
     LoopResult::kFailed,
     {"Buchung 1 nicht gespeichert"}},
    {"ListLineNotWrittenAfterAFailedCheckPassedOver",
     booking("A", "1"),
     [](ScriptedStore& s) { s.existsResults["1"] = {R::kFailed, R::kFailed}; },
     true,
     "",
     "",
     {"switch A", "lookups A 001 1", "lookup A 001", "exists A 1"},
     LoopResult::kFailed,
     {"Buchung 1 nicht gespeichert"}},
    {"ListLineNotWrittenAfterAFailover",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.existsResults["1"] = {R::kConnectionLost};
     },
     true,
     "",
     "",
     {"switch A", "lookups A 001 1", "reconnect s2", "lookups A 001 1"},
     LoopResult::kFailed,
     {"weiter auf s2", "Buchung 1 nicht gespeichert"}},
    // A duplicate key at the insert takes back the line written for it;
    // the next booking of that day writes it again.
    {"DuplicateKeyAtInsertFollowedByItsDay",
     booking("A", "1") + booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.insertResults["1"] = {R::kDuplicateKey}; },
     false,
     insertError("1", 1062) + written("A", "1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A", "lookups A 001 1", "pause", "insert A 1 001 T1"} + stored("A", "1") +
         stored("A", "2") + Events{"commit"},
     LoopResult::kDone,
     {}},
    {"DuplicateKeyAtInsertAloneOnItsDay",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.insertResults["1"] = {R::kDuplicateKey}; },
     false,
     insertError("1", 1062) + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "2"),
     Events{"switch A", "lookups A 001 1", "pause", "insert A 1 001 T1"} + stored("A", "2") +
         Events{"commit"},
     LoopResult::kDone,
     {}},
    {"SwitchStatementTooLong",
     booking("A", "1"),
     [](ScriptedStore& s) { s.switchResults["A"] = {R::kStatementTooLong}; },
     false,
     "",
     "",
     {"switch A"},
     LoopResult::kStatementTooLong,
     {"Schemawechsel"}},
    {"LookupStatementTooLong",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.translations["001"] = {R::kStatementTooLong, ""};
     },
     false,
     "",
     "",
     {"switch A", "lookups A 001 1", "lookup A 001"},
     LoopResult::kStatementTooLong,
     {"Funktionscode"}},
    {"CheckStatementTooLong",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.existsResults["1"] = {R::kStatementTooLong, R::kStatementTooLong};
     },
     false,
     "",
     "",
     {"switch A", "lookups A 001 1", "lookup A 001", "exists A 1"},
     LoopResult::kStatementTooLong,
     {"Dubletten"}},
    {"InsertStatementTooLongAfterAStoredBooking",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.insertResults["2"] = {R::kStatementTooLong}; },
     false,
     written("A", "1"),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") +
         Events{"lookups A 001 2", "pause", "insert A 2 001 T1"},
     LoopResult::kStatementTooLong,
     {"Einfuegen"}},

    // One server, a commit whose answer was lost: looked up on a new
    // connection, then the run ends with the list complete.
    {"OneServerLostCommitFoundStoredIsListedAndEchoed",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.commitResults[1] = R::kConnectionLost;
       s.existsResults["1"] = {R::kNotFound, R::kFound};
     },
     false,
     written("A", "1"),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s1", "settle", "committed? A 1"},
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); neu verbunden ist sie gespeichert"}},
    {"OneServerLostCommitNotStored",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.commitResults[1] = R::kConnectionLost; },
     false,
     insertError("1", 2013),
     "",
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s1", "settle", "committed? A 1"},
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); neu verbunden ist sie nicht gespeichert"}},
    {"OneServerLostCommitWithoutNewConnectionStaysUnknown",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.commitResults[1] = R::kConnectionLost;
       s.reconnectResults = std::vector<R>(kReconnectRounds, R::kConnectionLost);
     },
     false,
     insertError("1", 2013),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + noServerAnswers(),
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); keine Pruefung danach moeglich (Fehler "
      "2013"}},

    {"OneServerLostCommitWhoseSessionDoesNotEndStaysUnknown",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.commitResults[1] = R::kConnectionLost;
       s.settleResults = {R::kUnsettled};
     },
     false,
     insertError("1", 2013),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s1", "settle"},
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); seine Sitzung auf dem Server endete "
      "nicht rechtzeitig"}},
    {"LostConnectionWhileSettlingFailsOverAndSettlesAgain",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 3;
       s.commitResults[1] = R::kConnectionLost;
       s.settleResults = {R::kConnectionLost};
       s.existsResults["1"] = {R::kNotFound, R::kFound};
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") +
         Events{"reconnect s2", "settle", "reconnect s3", "settle", "committed? A 1", "commit"},
     LoopResult::kDone,
     {"Server s1 versagte bei Buchung 1", "Server s2 versagte bei Buchung 1"}},

    // Several servers: the booking in hand goes on on the next one.
    {"LostAtCheckGoesOnOnTheNextServer",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.servers = 3;
       s.existsResults["2"] = {R::kConnectionLost};
     },
     false,
     written("A", "1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") +
         Events{"lookups A 001 2", "reconnect s2", "lookups A 001 2"} +
         insertedAfterCheck("2") + Events{"commit"},
     LoopResult::kDone,
     {"Server s1 versagte bei Buchung 2 (Fehler 2013: Meldung 2013), weiter auf s2."}},
    // A field that would make its list line read as other fields or lines:
    // reported as a refused insert without a number, nothing sent for it,
    // and the run ends there as after any refused insert.
    {"FieldWithACommaCannotStandInAListLine",
     booking("A", "3") + booking("A", "4,5") + booking("A", "6"),
     nullptr,
     false,
     written("A", "3") + insertError("4,5", -1),
     listed("A", "3"),
     Events{"switch A"} + stored("A", "3"),
     LoopResult::kFailed,
     {"Buchung 2 nicht gesendet: Schema, Personalnummer oder Datum enthaelt ein Komma oder "
      "Steuerzeichen, Abbruch."}},
    {"FieldWithATabCannotStandInAListLine",
     booking("A", "4\t5") + booking("A", "6"), nullptr, false, insertError("4\t5", -1), "",
     Events{}, LoopResult::kFailed, {"Buchung 1 nicht gesendet"}},
    {"FieldWithADeleteCannotStandInAListLine",
     booking("A", "6\x7F"), nullptr, false, insertError("6\x7F", -1), "", Events{},
     LoopResult::kFailed, {"Buchung 1 nicht gesendet"}},
    {"FieldWithACarriageReturnCannotStandInAListLine",
     booking("A", "7\r"), nullptr, false, insertError("7\r", -1), "", Events{},
     LoopResult::kFailed, {"Buchung 1 nicht gesendet"}},
    // A server's message may hold what a terminal takes for commands.
    {"ServerMessageShownWithControlBytesEscaped",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.messageTail = "\x1B]0;Titel\x07\b\r\n\"";
       s.existsResults["1"] = {R::kConnectionLost};
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A", "lookups A 001 1", "reconnect s2", "lookups A 001 1"} +
         insertedAfterCheck("1") + Events{"commit"},
     LoopResult::kDone,
     {"(Fehler 2013: Meldung 2013\\x1B]0;Titel\\x07\\x08\\x0D\\x0A\\x22), weiter auf s2."}},
    {"LostAtLookupIsTranslatedOnTheNextServer",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.lookupResults["001"] = {R::kConnectionLost};
       s.translations["001"] = {R::kFound, "9"};
     },
     false,
     translatedToNine(),
     listed("A", "1"),
     Events{"switch A", "lookups A 001 1", "reconnect s2", "lookups A 001 1", "pause",
            "insert A 1 9 T1", "commit", "commit"},
     LoopResult::kDone,
     {"Server s1 versagte bei Buchung 1"}},
    {"UnusableNodeAtInsertRetriesFromTheCheck",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.insertResults["1"] = {R::kNodeUnusable};
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A", "lookups A 001 1", "pause", "insert A 1 001 T1", "reconnect s2",
            "exists A 1"} +
         insertedAfterCheck("1") + Events{"commit"},
     LoopResult::kDone,
     {"Server s1 versagte bei Buchung 1 (Fehler 1047"}},
    {"LostCommitFoundOnTheNextServerIsListedAndEchoed",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConnectionLost;
       s.existsResults["1"] = {R::kNotFound, R::kFound};
     },
     false,
     written("A", "1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s2", "settle", "committed? A 1"} +
         stored("A", "2") + Events{"commit"},
     LoopResult::kDone,
     {"weiter auf s2"}},
    {"CommitRefusedByANodeOutOfTheClusterIsConfirmedOnTheNext",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kNodeUnusable;
       s.existsResults["1"] = {R::kNotFound, R::kFound};
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") +
         Events{"reconnect s2", "settle", "committed? A 1", "commit"},
     LoopResult::kDone,
     {"Server s1 versagte bei Buchung 1 (Fehler 1047"}},
    {"LostCommitNotFoundOnTheNextServerIsInsertedThere",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConnectionLost;
     },
     false,
     written("A", "1") + "dorVek: Fertig.\n",
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s2", "settle", "committed? A 1"} +
         insertedAfterCheck("1") + Events{"commit"},
     LoopResult::kDone,
     {"weiter auf s2"}},
    {"ConflictAtCommitRetriesTheCheckOnTheSameServerAndReportsTheDuplicate",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConflict;
       s.existsResults["1"] = {R::kNotFound, R::kFound};
     },
     false,
     duplicate("1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 001 2", "exists A 1"} +
         stored("A", "2") +
         Events{"commit"},
     LoopResult::kDone,
     {}},
    {"ConflictsAreBoundedPerBooking",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.insertResults["1"] = {R::kConflict, R::kConflict, R::kConflict, R::kConflict};
     },
     false,
     insertError("1", 1213),
     "",
     Events{"switch A", "lookups A 001 1", "pause", "insert A 1 001 T1", "exists A 1", "pause",
            "insert A 1 001 T1", "exists A 1", "pause", "insert A 1 001 T1", "exists A 1", "pause",
            "insert A 1 001 T1"},
     LoopResult::kFailed,
     {"Buchung 1 auf s1 4-mal im Konflikt"}},
    {"NoServerLeftEndsAfterTheReconnectRounds",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.existsResults["1"] = {R::kNodeUnusable};
       s.reconnectResults = {R::kConnectionLost, R::kNodeUnusable, R::kConnectionLost};
     },
     false,
     "",
     "",
     Events{"switch A", "lookups A 001 1"} + noServerAnswers(),
     LoopResult::kFailed,
     {"Server s1 versagte bei Buchung 1 (Fehler 1047: Meldung 1047); kein Server der Liste "
      "nutzbar (zuletzt Fehler 2013 von Meldung 2013)"}},
    {"LostCommitWithNoServerLeftStaysUnknown",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConnectionLost;
       s.reconnectResults = std::vector<R>(kReconnectRounds, R::kConnectionLost);
     },
     false,
     insertError("1", 2013),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + noServerAnswers(),
     LoopResult::kFailed,
     {"COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); Server s1 versagte (Fehler 2013: "
      "Meldung 2013); kein Server"}},
    {"LostCommitWhoseCheckFailsWithNoServerLeftStaysUnknown",
     booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConnectionLost;
       s.existsResults["1"] = {R::kNotFound, R::kNodeUnusable};
       s.reconnectResults = {R::kOk, R::kConnectionLost, R::kConnectionLost, R::kConnectionLost};
     },
     false,
     insertError("1", 2013),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s2", "settle", "committed? A 1"} +
         noServerAnswers(),
     LoopResult::kFailed,
     {"weiter auf s2", "COMMIT fuer Buchung 1 ohne Antwort (Fehler 2013); Server s2 versagte "
                       "(Fehler 1047: Meldung 1047); kein Server"}},

    // The next booking's look-up travels behind each COMMIT, the last
    // booking's sends none; its answer, taken after the commit's, decides
    // as the booking's own look-up would.
    {"NextLookUpRidesWithTheCommitTheLastSendsNone",
     booking("A", "1") + booking("A", "2") + booking("A", "3"),
     nullptr,
     false,
     written("A", "1") + written("A", "2") + written("A", "3") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2") + listed("A", "3"),
     Events{"switch A"} + stored("A", "1") + stored("A", "2") + stored("A", "3") +
         Events{"commit"},
     LoopResult::kDone,
     {},
     {{"2", "3"}}},
    // The second booking equals the first: the look-up that rode with the
    // first one's COMMIT finds it; the third looks up alone, as after any
    // booking dropped.
    {"DuplicateFoundByTheLookUpThatRodeWithTheCommit",
     booking("A", "1") + booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.existsResults["1"] = {R::kNotFound, R::kFound}; },
     false,
     written("A", "1") + duplicate("1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 001 1"} + stored("A", "2") +
         Events{"commit"},
     LoopResult::kDone,
     {},
     {{"1"}}},
    {"NextBookingInAnotherSchemaLooksUpAfterItsSwitch",
     booking("A", "1") + booking("B", "2"),
     nullptr,
     false,
     written("A", "1") + written("B", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("B", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"switch B"} + stored("B", "2") +
         Events{"commit"},
     LoopResult::kDone,
     {},
     {{}}},
    {"NextLookUpTooLongIsLeftToItsBookingAndReportedThere",
     booking("A", "1") + bookingWithCode("2", "777"),
     [](ScriptedStore& s) { s.translations["777"] = {R::kStatementTooLong, ""}; },
     false,
     written("A", "1"),
     listed("A", "1"),
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 777 2", "lookup A 777"},
     LoopResult::kStatementTooLong,
     {"Funktionscode"},
     {{"2 not sent"}}},
    // Had the discarded answer counted, booking 2 would be a duplicate.
    {"ConflictAtCommitDiscardsTheLookUpThatRodeAndSendsItAgain",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConflict;
       s.existsResults["2"] = {R::kFound, R::kNotFound};
     },
     false,
     written("A", "1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"lookups A 001 2", "exists A 1"} +
         insertedAfterCheck("1") + stored("A", "2") + Events{"commit"},
     LoopResult::kDone,
     {},
     {{"2", "2"}}},
    {"LostCommitLosesTheLookUpThatRodeAndTheInsertOnTheNextServerSendsItAgain",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.commitResults[1] = R::kConnectionLost;
     },
     false,
     written("A", "1") + written("A", "2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1") + Events{"reconnect s2", "settle", "committed? A 1"} +
         insertedAfterCheck("1") + stored("A", "2") + Events{"commit"},
     LoopResult::kDone,
     {"weiter auf s2"},
     {{"2 lost", "2"}}},
    // A refused insert commits nothing: the look-up behind it counts (had
    // it been discarded, booking 2's own would find nothing).
    {"DuplicateKeyAtInsertKeepsTheLookUpThatRode",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) {
       s.insertResults["1"] = {R::kDuplicateKey};
       s.existsResults["2"] = {R::kFound, R::kNotFound};
     },
     false,
     insertError("1", 1062) + duplicate("2") + "dorVek: Fertig.\n",
     "",
     Events{"switch A", "lookups A 001 1", "pause", "insert A 1 001 T1", "lookups A 001 2",
            "commit"},
     LoopResult::kDone,
     {},
     {{"2"}}},
    {"TranslationByTheLookUpThatRode",
     booking("A", "1") + booking("A", "2"),
     [](ScriptedStore& s) { s.translations["001"] = {R::kFound, "9"}; },
     false,
     translatedStored("1") + translatedStored("2") + "dorVek: Fertig.\n",
     listed("A", "1") + listed("A", "2"),
     Events{"switch A"} + stored("A", "1", "9") + stored("A", "2", "9") + Events{"commit"},
     LoopResult::kDone,
     {},
     {{"2"}}},
    {"FailoversAreBoundedPerRun", booking("A", "1"),
     [](ScriptedStore& s) {
       s.servers = 2;
       s.existsResults["1"] = std::vector<R>(kMaxFailovers + 1, R::kConnectionLost);
     },
     false, "", "",
     [] {
       Events e{"switch A", "lookups A 001 1"};
       for (int i = 0; i < kMaxFailovers; ++i) {
         e.push_back(i % 2 == 0 ? "reconnect s2" : "reconnect s1");
         e.push_back("lookups A 001 1");
       }
       return e;
     }(),
     LoopResult::kFailed,
     [] {
       std::vector<std::string> lines(kMaxFailovers, "weiter auf");
       lines.push_back("schon " + std::to_string(kMaxFailovers) + " Serverwechsel");
       return lines;
     }()},
};

class TransferLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(TransferLoopTest, Runs) {
  const LoopCase& c = GetParam();
  test::TempDir dir;
  const std::string listPath = c.listOnFullDevice ? "/dev/full" : dir.write("rzl.txt", "");

  BookingTable table;
  TextInput in;
  ASSERT_TRUE(in.openMemory(c.bookings.data(), c.bookings.size()));
  test::CapturedOutput reading;
  ASSERT_EQ(readBookingTable(in, table, reading.file()), ReadResult::kRead);

  std::vector<std::string> events;
  ScriptedStore store(events);
  if (c.script) c.script(store);
  if (!c.listOnFullDevice) store.listPath = listPath;
  RecalcList list(listPath);
  ASSERT_TRUE(list.open().isOk());
  ASSERT_TRUE(list.replace().isOk());
  test::CapturedOutput out, err;
  ScriptedControl control(events);
  TransferLoop loop(table, store, list, "T1", out.file(), err.file(), control);

  EXPECT_EQ(loop.run(), c.status);
  EXPECT_EQ(out.text(), c.out);
  EXPECT_EQ(events, c.events);
  if (c.rides) {
    EXPECT_EQ(store.rides, *c.rides);
  }
  if (!c.listOnFullDevice) {
    EXPECT_EQ(test::TempDir::read(listPath), c.list);
  }
  const std::string e = err.text();
  std::vector<std::string> lines;
  for (size_t at = 0; at < e.size();) {
    const size_t end = e.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated line: " << e;
    lines.push_back(e.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), c.err.size()) << e;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("dorVek: ")) << lines[i];
    EXPECT_NE(lines[i].find(c.err[i]), std::string::npos) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferLoopTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that takes the first `room` bytes and then fails every write
// with ENOSPC, as a log on a full disk does.
class FailingOutput {
 public:
  explicit FailingOutput(size_t room) : room_(room) {
    file_ = fopencookie(this, "w", {nullptr, &FailingOutput::write, nullptr, nullptr});
  }
  ~FailingOutput() { std::fclose(file_); }
  FailingOutput(const FailingOutput&) = delete;
  FailingOutput& operator=(const FailingOutput&) = delete;

  FILE* file() { return file_; }
  const std::string& text() const { return taken_; }

 private:
  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<FailingOutput*>(cookie);
    if (self->taken_.size() + size > self->room_) {
      errno = ENOSPC;
      return -1;
    }
    self->taken_.append(data, size);
    return static_cast<ssize_t>(size);
  }

  size_t room_;
  std::string taken_;
  FILE* file_;
};

// A stop asked for while a booking is in hand, or the log failing during
// it: that booking is finished (commit, list line, echo), the next one
// never begins.
struct StopCase {
  const char* name;
  int askedDuringBooking;  // 0: already before the loop
  std::string out;
  std::string list;
  LoopResult status;
  std::string err;
  bool logFails = false;  // not a stop asked for: out takes only booking 1's echo
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TransferLoopStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(TransferLoopStopTest, FinishesBookingInHand) {
  const StopCase& c = GetParam();
  test::TempDir dir;
  const std::string listPath = dir.write("rzl.txt", "");
  const std::string bookings = booking("A", "1") + booking("A", "2") + booking("A", "3");
  BookingTable table;
  TextInput in;
  ASSERT_TRUE(in.openMemory(bookings.data(), bookings.size()));
  test::CapturedOutput reading;
  ASSERT_EQ(readBookingTable(in, table, reading.file()), ReadResult::kRead);

  std::vector<std::string> events;
  ScriptedStore store(events);
  RecalcList list(listPath);
  ASSERT_TRUE(list.open().isOk());
  ASSERT_TRUE(list.replace().isOk());
  test::CapturedOutput out, err;
  FailingOutput failingOut(written("A", "1").size());
  std::vector<std::string> pauses;
  ScriptedControl control(pauses, c.logFails ? -1 : c.askedDuringBooking);
  TransferLoop loop(table, store, list, "T1", c.logFails ? failingOut.file() : out.file(),
                    err.file(), control);

  EXPECT_EQ(loop.run(), c.status);
  EXPECT_EQ(c.logFails ? failingOut.text() : out.text(), c.out);
  EXPECT_EQ(test::TempDir::read(listPath), c.list);
  EXPECT_EQ(err.text(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferLoopStopTest,
    ::testing::Values(
        StopCase{"BeforeTheFirstBooking", 0, "", "", LoopResult::kFailed,
                 "dorVek: Abbruch auf Signal: 0 von 3 Buchungen bearbeitet.\n"},
        StopCase{"DuringTheSecondBooking", 2, written("A", "1") + written("A", "2"),
                 listed("A", "1") + listed("A", "2"), LoopResult::kFailed,
                 "dorVek: Abbruch auf Signal: 2 von 3 Buchungen bearbeitet.\n"},
        StopCase{"DuringTheLastBookingTheRunEndsNormally", 3,
                 written("A", "1") + written("A", "2") + written("A", "3") + "dorVek: Fertig.\n",
                 listed("A", "1") + listed("A", "2") + listed("A", "3"), LoopResult::kDone,
                 ""},
        StopCase{"LogFailingDuringTheSecondBooking", 2, written("A", "1"),
                 listed("A", "1") + listed("A", "2"), LoopResult::kFailed,
                 "dorVek: Standardausgabe nicht schreibbar (No space left on device): 2 von 3 "
                 "Buchungen bearbeitet, Abbruch.\n",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest before an insert begins with the answer to the commit before
// it (or with the run), not with the next booking: the echo, the next
// bookings' look-ups and checks and the list line all lie inside it; a
// booking dropped as a duplicate does not begin a new one. Each rest and
// pause is recorded with the lines the list holds then: a booking's line
// is written after its rest began and before its pause.
TEST(TransferLoopRest, BeginsWithTheCommitsAnswerAndHoldsTheListLine) {
  class RecordingControl final : public LoopControl {
   public:
    RecordingControl(std::vector<std::string>& events, const std::string& listPath)
        : events_(events), listPath_(listPath) {}
    void startRest() override { events_.push_back("rest " + lines()); }
    void pauseBeforeInsert() override { events_.push_back("pause " + lines()); }
    void backOff(int) override {}
    bool stopRequested() override { return false; }

   private:
    std::string lines() const {
      const std::string list = test::TempDir::read(listPath_);
      return std::to_string(std::count(list.begin(), list.end(), '\n'));
    }
    std::vector<std::string>& events_;
    std::string listPath_;
  };
  test::TempDir dir;
  const std::string listPath = dir.write("rzl.txt", "");
  const std::string bookings = booking("A", "1") + booking("A", "2") + booking("A", "3");
  BookingTable table;
  TextInput in;
  ASSERT_TRUE(in.openMemory(bookings.data(), bookings.size()));
  test::CapturedOutput reading, out, err;
  ASSERT_EQ(readBookingTable(in, table, reading.file()), ReadResult::kRead);
  std::vector<std::string> events;
  ScriptedStore store(events);
  store.existsResults["2"] = {R::kFound};
  RecalcList list(listPath);
  ASSERT_TRUE(list.open().isOk());
  ASSERT_TRUE(list.replace().isOk());
  RecordingControl control(events, listPath);
  TransferLoop loop(table, store, list, "T1", out.file(), err.file(), control);
  EXPECT_EQ(loop.run(), LoopResult::kDone);
  const Events expected = Events{"rest 0", "switch A", "lookups A 001 1", "pause 1",
                                 "insert A 1 001 T1", "commit", "rest 1", "lookups A 001 2",
                                 "lookups A 001 3", "pause 2", "insert A 3 001 T1", "commit",
                                 "rest 2", "commit"};
  EXPECT_EQ(events, expected);
}

// The rest sleeps until shortly before its end and waits out the rest
// awake; whatever ran since the rest began counts. It must still never end
// sooner than fifteen milliseconds after it began.
TEST(PauseBeforeInsert, NeverShorterThanFifteenMillisecondsFromTheRestsStart) {
  for (int busyMillis : {0, 0, 5, 10, 20}) {
    SCOPED_TRACE(busyMillis);
    const auto start = std::chrono::steady_clock::now();
    systemLoopControl().startRest();
    std::this_thread::sleep_for(std::chrono::milliseconds(busyMillis));
    systemLoopControl().pauseBeforeInsert();
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(std::max(busyMillis, kInsertPauseMillis)));
  }
}

// docs/architecture.md's fault table, each row as it stands there with
// what it says decideFault answers for its faults, one server and several,
// at the look-up, check, confirmation, insert and commit (none: a step the
// row does not speak of). Together the rows name every fault at every step
// once.
using F = FaultAction;
using Answers = std::array<std::optional<FaultAction>, 5>;
constexpr Step kFaultSteps[] = {Step::kTranslate, Step::kCheck, Step::kConfirm, Step::kInsert,
                                Step::kCommit};
constexpr std::optional<FaultAction> kNo;

struct FaultRow {
  const char* text;
  std::vector<StoreResult> faults;
  Answers oneServer, severalServers;
};

const FaultRow kFaultTable[] = {
    {"| lost connection, or a node that left the cluster, at the commit (in doubt) | reconnect, "
     "confirm, then the run ends | fail over, confirm, go on |",
     {StoreResult::kConnectionLost, StoreResult::kNodeUnusable},
     {kNo, kNo, kNo, kNo, F::kSettle},
     {kNo, kNo, kNo, kNo, F::kSettle}},
    {"| lost connection elsewhere | look-up: passed over; else the run ends | fail over; the look-up is "
     "made again, a later step goes on from the check (or the confirmation) |",
     {StoreResult::kConnectionLost},
     {F::kPassOver, F::kStop, F::kStop, F::kStop, kNo},
     {F::kFailOver, F::kFailOver, F::kFailOver, F::kFailOver, kNo}},
    {"| unusable node elsewhere | look-up and check: passed over (the insert tells); else the run ends | "
     "as for a lost connection |",
     {StoreResult::kNodeUnusable},
     {F::kPassOver, F::kPassOver, F::kStop, F::kStop, kNo},
     {F::kFailOver, F::kFailOver, F::kFailOver, F::kFailOver, kNo}},
    {"| conflict (1213) | the run ends (look-up, check: passed over) | retried on the same server, at "
     "most 3 times |",
     {StoreResult::kConflict},
     {F::kPassOver, F::kPassOver, F::kStop, F::kStop, F::kStop},
     {F::kRetry, F::kRetry, F::kRetry, F::kRetry, F::kRetry}},
    {"| any other failure | look-up and check: passed over (the insert tells); else the run ends | the "
     "same |",
     {StoreResult::kUnsettled, StoreResult::kFailed},
     {F::kPassOver, F::kPassOver, F::kStop, F::kStop, F::kStop},
     {F::kPassOver, F::kPassOver, F::kStop, F::kStop, F::kStop}},
    {"| statement too long | the run ends, status 1 | the same |",
     {StoreResult::kStatementTooLong},
     {F::kStopTooLong, F::kStopTooLong, F::kStopTooLong, F::kStopTooLong, F::kStopTooLong},
     {F::kStopTooLong, F::kStopTooLong, F::kStopTooLong, F::kStopTooLong, F::kStopTooLong}},
};

// Names for the failure messages.
const char* actionName(FaultAction a) {
  constexpr const char* kNames[] = {"pass over", "retry", "fail over", "settle", "stop", "stop, too long"};
  return kNames[static_cast<int>(a)];
}

// The numbers docs/running.md's status table gives the caller, as a shell sees
// them (-1 from main() is 255).
TEST(LoopResultTest, GivesTheDocumentedExitStatus) {
  const auto seen = [](LoopResult result) { return exitStatusOf(result) & 0xFF; };
  EXPECT_EQ(seen(LoopResult::kDone), 0);
  EXPECT_EQ(seen(LoopResult::kFailed), 255);
  EXPECT_EQ(seen(LoopResult::kStatementTooLong), 1);
}

TEST(FaultTableTest, DecideFaultAnswersAsEachRowSays) {
  std::map<std::pair<Step, StoreResult>, int> rowsNaming;
  for (const FaultRow& row : kFaultTable) {
    for (const StoreResult fault : row.faults) {
      for (size_t i = 0; i < std::size(kFaultSteps); ++i) {
        ASSERT_EQ(row.oneServer[i].has_value(), row.severalServers[i].has_value()) << row.text;
        if (!row.oneServer[i]) continue;
        SCOPED_TRACE(testing::Message() << row.text << " step " << i << " fault " << static_cast<int>(fault));
        ++rowsNaming[{kFaultSteps[i], fault}];
        EXPECT_STREQ(actionName(decideFault(FaultPolicy::forServers(1), kFaultSteps[i], fault)),
                     actionName(*row.oneServer[i]));
        EXPECT_STREQ(actionName(decideFault(FaultPolicy::forServers(3), kFaultSteps[i], fault)),
                     actionName(*row.severalServers[i]));
      }
    }
  }
  for (const Step step : kFaultSteps) {
    for (const StoreResult fault :
         {StoreResult::kConnectionLost, StoreResult::kNodeUnusable, StoreResult::kConflict,
          StoreResult::kStatementTooLong, StoreResult::kUnsettled, StoreResult::kFailed}) {
      EXPECT_EQ((rowsNaming[{step, fault}]), 1)
          << "step " << static_cast<int>(step) << " fault " << static_cast<int>(fault);
    }
  }
}

TEST(FaultTableTest, IsTheTableOnTheArchitecturePage) {
  std::ifstream page(DORVEK_ARCHITECTURE_DOC);
  ASSERT_TRUE(page) << DORVEK_ARCHITECTURE_DOC;
  std::vector<std::string> table;
  bool inTable = false;
  for (std::string line; std::getline(page, line);) {
    if (line == "| fault | one server | several servers |") {
      inTable = true;
    } else if (inTable && line.rfind("|---", 0) != 0) {
      if (line.empty()) break;
      table.push_back(line);
    }
  }
  std::vector<std::string> rows;
  for (const FaultRow& row : kFaultTable) rows.push_back(row.text);
  EXPECT_EQ(table, rows);
}

}  // namespace
}  // namespace dorvek
