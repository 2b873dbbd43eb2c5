// The booking statements against the sandbox server, each test in schemas
// of its own. Test schema names are 20 characters long, so the lookup's
// table name is longer than 32 characters throughout.
#include "db/mysql_booking_store.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "db/booking_statements.h"
#include "support/sandbox.h"

// The client library's writes to the server pass here. Armed, the write
// after the next `sendsBeforeFault` ones fails as a connection reset does:
// the one case nothing real produces on time, a request that cannot go out
// right behind one that did.
namespace {
std::atomic<int> sendsBeforeFault{-1};
}  // namespace

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  if (sendsBeforeFault.load() >= 0 && sendsBeforeFault.fetch_sub(1) == 0) {
    errno = ECONNRESET;
    return -1;
  }
  return real(fd, buffer, length, flags);
}

namespace dorvek {
namespace {

template <size_t N>
void copyField(char (&area)[N], const char* text) {
  std::snprintf(area, N, "%s", text);
}

BookingRecord makeBooking(const char* personnelNumber, const char* date, const char* time,
                          const char* functionType, const char* functionCode,
                          const char* costCentre) {
  BookingRecord booking{};
  copyField(booking.personnelNumber, personnelNumber);
  copyField(booking.date, date);
  copyField(booking.time, time);
  copyField(booking.functionType, functionType);
  copyField(booking.functionCode, functionCode);
  copyField(booking.costCentre, costCentre);
  return booking;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    out += digits;
  }
  return out;
}

class BookingStatementsTest : public test::DbTest {
 protected:
  std::string bookings(const test::TestSchema& in) const {
    return in.quoted() + ".Kvn321Bch";
  }
  std::string count(const test::TestSchema& in) {
    return admin.value("SELECT COUNT(*) FROM " + bookings(in));
  }

  void SetUp() override {
    test::DbTest::SetUp();
    connectStore({});
  }
  // The store over a session of its own, as root over the sandbox's socket.
  void connectStore(const ConnectOptions& options) {
    store.reset();
    session.emplace(std::vector<Endpoint>{Endpoint{}},
                    Credentials{"root", "", schema->name(), options});
    const DbStatus connected = session->connectFirst();
    ASSERT_TRUE(connected.isOk()) << connected.message();
    store.emplace(*session);
  }
  DbConnection& db() { return session->connection(); }

  std::optional<DbSession> session;
  std::optional<MysqlBookingStore> store;
  BookingRecord booking = makeBooking("00004711", "05.03.2009", "07:30", "KOM  ", "K1", "Kst 1");
};

TEST_F(BookingStatementsTest, InsertStoresIsoDateAndTimestampAndTheCheckFindsIt) {
  const char* schemaName = schema->name().c_str();
  EXPECT_EQ(store->bookingExists(schemaName, booking), StoreResult::kNotFound);
  ASSERT_EQ(store->insertBooking(schemaName, booking, "Terminal 7"), StoreResult::kOk);
  EXPECT_EQ(store->bookingExists(schemaName, booking), StoreResult::kFound);
  EXPECT_EQ(count(*schema), "0") << "nothing is committed by the insert";
  ASSERT_EQ(store->commit(), StoreResult::kOk);

  const std::vector<test::Row> rows = admin.rows(
      "SELECT BchPnr, BchVon, BchUhr, HEX(BchFkt), BchFcd, BchTxt, BchSta, BchErf, BchTrm,"
      " BchKst, ABS(TIMESTAMPDIFF(SECOND, BchDat, NOW())) < 60 FROM " + bookings(*schema));
  ASSERT_EQ(rows.size(), 1u);
  const test::Row expected = {"00004711",   "2009-03-05", "2009-03-05 07:30:00",
                                 hex("KOM  "), "K1",         std::nullopt,
                                 "1",          "KALVORN",    "Terminal 7",
                                 "Kst 1",      "1"};
  EXPECT_EQ(rows[0], expected);
}

// The texts as the store builds and sends them.
TEST_F(BookingStatementsTest, StatementTextsKeepTheirBlanks) {
  const std::string table = "`" + schema->name() + "`.";
  const char* in = schema->name().c_str();
  const std::string check =
      "SELECT BchPnr FROM  " + table +
      "Kvn321Bch WHERE BchPnr = '00004711' AND date_format(BchVon, '%d.%m.%Y') ="
      " '05.03.2009' AND date_format(BchUhr,'%H:%i') = '07:30' AND BchFkt = 'KOM  '";
  const struct {
    const char* label;
    std::function<std::string()> build;
    std::string expected;
  } cases[] = {
      {"switch", [&] { return switchStatement("VANTORIUM           "); },
       "ALTER SESSION SET CURRENT_SCHEMA=`VANTORIUM`"},
      {"translation", [&] { return translationStatement(db(), in, "K1"); },
       "SELECT FcdNew  FROM   " + table + "Kvn131FcdUeb  WHERE  FcdOld= 'K1'"},
      {"duplicate check",
       [&] { return duplicateCheckStatement(db(), in, booking, CheckRead::kPlain); }, check},
      {"check after a lost commit",
       [&] { return duplicateCheckStatement(db(), in, booking, CheckRead::kLocking); },
       check + " LOCK IN SHARE MODE"},
      {"translation and check together",
       [&] {
         return translationAndCheckStatement(
             db(), in, booking.functionCode,
             duplicateCheckStatement(db(), in, booking, CheckRead::kPlain));
       },
       "SELECT u.FcdNew, u.FcdOld IS NOT NULL, EXISTS(" + check + ")"
           " FROM (SELECT 1) AS one LEFT JOIN " + table + "Kvn131FcdUeb AS u ON u.FcdOld = 'K1'"},
      {"insert", [&] { return insertStatement(db(), in, booking, ""); },
       "INSERT INTO " + table +
           "Kvn321Bch (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt, BchSta, BchDat, BchErf,"
           " BchTrm, BchKst)  VALUES ('00004711',date_format('2009-03-05','%Y-%m-%d'),"
           " timestamp('2009-03-05 07:30:00'), 'KOM  ','K1', NULL, 1, now(), 'KALVORN','',"
           "'Kst 1')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.build(), c.expected);
  }
}

TEST_F(BookingStatementsTest, DuplicateKeyIsRefusedAndLeavesTheTableAsItWas) {
  const char* schemaName = schema->name().c_str();
  ASSERT_EQ(store->insertBooking(schemaName, booking, ""), StoreResult::kOk);
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  BookingRecord again = booking;
  std::strcpy(again.costCentre, "other");
  const StoreOutcome refused = store->insertBooking(schemaName, again, "other");
  EXPECT_EQ(refused, StoreResult::kDuplicateKey);
  EXPECT_EQ(refused.error, kDuplicateKey);
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  EXPECT_EQ(admin.value("SELECT CONCAT(COUNT(*), ' ', MAX(BchKst)) FROM " + bookings(*schema)),
            "1 Kst 1");
}

// The COMMIT goes out behind the INSERT: the booking is committed when
// the call returns; a refused insert commits nothing and leaves the
// connection in step for the next statement.
TEST_F(BookingStatementsTest, InsertAndCommitStoresInOneCallAndARefusedInsertCommitsNothing) {
  const char* schemaName = schema->name().c_str();
  InsertCommitOutcome sent = store->insertAndCommit(schemaName, booking, "T", [] {}, [] {}, nullptr);
  EXPECT_EQ(sent.insert, StoreResult::kOk);
  EXPECT_EQ(sent.commit, StoreResult::kOk);
  EXPECT_EQ(count(*schema), "1");

  BookingRecord again = booking;
  std::strcpy(again.costCentre, "other");
  sent = store->insertAndCommit(schemaName, again, "T", [] {}, [] {}, nullptr);
  EXPECT_EQ(sent.insert, StoreResult::kDuplicateKey);
  EXPECT_EQ(sent.insert.error, kDuplicateKey);
  EXPECT_EQ(store->bookingExists(schemaName, booking), StoreResult::kFound);

  BookingRecord next = booking;
  std::strcpy(next.time, "08:00");
  sent = store->insertAndCommit(schemaName, next, "T", [] {}, [] {}, nullptr);
  EXPECT_EQ(sent.insert, StoreResult::kOk);
  EXPECT_EQ(sent.commit, StoreResult::kOk);
  EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(BchKst, ' ', BchUhr ORDER BY BchUhr) FROM " +
                        bookings(*schema)),
            "Kst 1 2009-03-05 07:30:00,Kst 1 2009-03-05 08:00:00");
}

// The next booking's look-up behind the COMMIT: a request of its own, so
// its fields stay escaped values; it runs after the COMMIT (its check sees
// the booking just committed) and after a refused INSERT, and its answer
// is read whatever the INSERT's was, leaving the connection in step.
TEST_F(BookingStatementsTest, LookUpBehindTheCommitSeesItAndKeepsTheConnectionInStep) {
  const char* schemaName = schema->name().c_str();
  admin.exec("INSERT INTO " + schema->quoted() + ".Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('K9', 'N9')");
  BookingRecord sameKeyOtherCode = booking, later = booking, hostile = booking;
  copyField(sameKeyOtherCode.functionCode, "K9");
  copyField(later.time, "07:45");
  copyField(hostile.personnelNumber, "x'OR'1");  // unescaped, it would match every row
  const struct {
    const char* label;
    const BookingRecord& inserted;
    const BookingRecord& next;
    StoreResult insert;
    StoreResult translation;
    StoreResult existing;
  } cases[] = {
      {"stored: the look-up sees the commit", booking, sameKeyOtherCode, StoreResult::kOk,
       StoreResult::kFound, StoreResult::kFound},
      {"refused: the look-up still answers", booking, later, StoreResult::kDuplicateKey,
       StoreResult::kNotFound, StoreResult::kNotFound},
      {"a quote in a field stays a value", later, hostile, StoreResult::kOk,
       StoreResult::kNotFound, StoreResult::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RiddenLookUp next;
    next.booking = &c.next;
    int answered = 0;
    const InsertCommitOutcome sent = store->insertAndCommit(
        schemaName, c.inserted, "T", [] {}, [&] { ++answered; }, &next);
    EXPECT_EQ(sent.insert, c.insert);
    if (c.insert == StoreResult::kOk) {
      EXPECT_EQ(sent.commit, StoreResult::kOk);
    }
    EXPECT_EQ(answered, 1);
    ASSERT_TRUE(next.answered);
    EXPECT_EQ(next.outcome, StoreResult::kOk);
    EXPECT_EQ(next.answer.translation, c.translation);
    EXPECT_EQ(next.answer.existing, c.existing);
    // The next statement gets its own answer.
    EXPECT_EQ(store->bookingExists(schemaName, c.inserted), StoreResult::kFound);
  }
  EXPECT_EQ(count(*schema), "2");
  EXPECT_TRUE(db().commit().isOk());
}

// A session killed while idle, during the rest: the INSERT, the COMMIT or
// the look-up behind them may go out or not, and the server's last word
// may be read as the INSERT's answer; whichever, the booking is never
// reported committed, nothing is stored, and the look-up has no answer.
TEST_F(BookingStatementsTest, SessionKilledBeforeTheInsertIsNeverReportedCommitted) {
  const char* schemaName = schema->name().c_str();
  BookingRecord later = booking;
  copyField(later.time, "07:45");
  for (int waitMillis : {0, 50, 300}) {
    SCOPED_TRACE(waitMillis);
    connectStore({});
    admin.exec("KILL " + std::to_string(db().sessionId()));
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMillis));
    RiddenLookUp next;
    next.booking = &later;
    const InsertCommitOutcome sent =
        store->insertAndCommit(schemaName, booking, "T", [] {}, [] {}, &next);
    EXPECT_FALSE(sent.insert.is(StoreResult::kOk) && sent.commit.is(StoreResult::kOk));
    EXPECT_TRUE(sent.insert.is(StoreResult::kConnectionLost) ||
                sent.commit.is(StoreResult::kConnectionLost))
        << sent.insert.error << " " << sent.commit.error;
    EXPECT_FALSE(next.answered);
    EXPECT_EQ(count(*schema), "0");
  }
}

// The INSERT went out, the COMMIT behind it could not: in doubt, as a lost
// COMMIT answer, never reported committed; the look-up never went out.
TEST_F(BookingStatementsTest, CommitThatCannotBeSentLeavesTheInsertInDoubt) {
  const char* schemaName = schema->name().c_str();
  BookingRecord later = booking;
  copyField(later.time, "07:45");
  RiddenLookUp next;
  next.booking = &later;
  sendsBeforeFault = 1;
  const InsertCommitOutcome sent =
      store->insertAndCommit(schemaName, booking, "T", [] {}, [] {}, &next);
  sendsBeforeFault = -1;
  EXPECT_EQ(sent.insert, StoreResult::kOk);
  EXPECT_EQ(sent.commit, StoreResult::kConnectionLost);
  EXPECT_FALSE(next.answered);
  EXPECT_EQ(count(*schema), "0");
}

// The INSERT's answer never comes (it waits for a lock past the read
// timeout), but its COMMIT went out behind it: in doubt, as a COMMIT
// whose answer was lost. Once the old session has ended, the check after
// a lost commit tells what the server made of both.
TEST_F(BookingStatementsTest, InsertAnswerLostBehindItsCommitLeavesTheCommitInDoubt) {
  ConnectOptions options;
  options.readTimeout = 1;
  connectStore(options);
  const char* schemaName = schema->name().c_str();
  std::optional<test::AdminSession> locker(std::in_place);
  locker->exec("LOCK TABLES " + bookings(*schema) + " WRITE");
  // The next booking's look-up went out behind the COMMIT; its answer is
  // lost with theirs, and the new connection starts clean.
  BookingRecord later = booking;
  copyField(later.time, "07:45");
  RiddenLookUp next;
  next.booking = &later;
  const InsertCommitOutcome sent =
      store->insertAndCommit(schemaName, booking, "T", [] {}, [] {}, &next);
  EXPECT_EQ(sent.insert, StoreResult::kOk);
  EXPECT_EQ(sent.commit, StoreResult::kConnectionLost);
  EXPECT_EQ(sent.commit.error, kServerLost);
  EXPECT_FALSE(next.answered);
  locker.reset();
  ASSERT_EQ(store->reconnect(), StoreResult::kOk);
  ASSERT_EQ(store->settle(), StoreResult::kOk);
  const StoreOutcome found = store->bookingCommitted(schemaName, booking);
  EXPECT_TRUE(db().commit().isOk());
  EXPECT_EQ(found, count(*schema) == "1" ? StoreResult::kFound : StoreResult::kNotFound);
}

TEST_F(BookingStatementsTest, SwitchIsRefusedByTheServerAndCountsAsDone) {
  for (const char* schemaName : {"VANTORIUM           ", "A'B`C; DROP DATABASE x"}) {
    SCOPED_TRACE(schemaName);
    EXPECT_EQ(store->switchSchema(schemaName), StoreResult::kOk);
  }
}

TEST_F(BookingStatementsTest, LostConnectionAtTheDuplicateCheckIsServerGone) {
  killConnection(db());
  EXPECT_EQ(store->bookingExists(schema->name().c_str(), booking), StoreResult::kConnectionLost);
}

// A server that does not answer within the read timeout: the statement
// fails after that time, as a lost connection, and the next one at once.
TEST_F(BookingStatementsTest, CheckOutlastingTheReadTimeoutIsALostConnection) {
  ConnectOptions options;
  options.readTimeout = 1;
  options.writeTimeout = 1;
  connectStore(options);
  test::AdminSession locker;
  locker.exec("LOCK TABLES " + bookings(*schema) + " WRITE");
  const auto start = std::chrono::steady_clock::now();
  const StoreOutcome check = store->bookingExists(schema->name().c_str(), booking);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(check, StoreResult::kConnectionLost);
  EXPECT_EQ(check.error, kServerLost);
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  const StoreOutcome commit = store->commit();
  EXPECT_EQ(commit, StoreResult::kConnectionLost);
  EXPECT_EQ(commit.error, kServerGone);
  locker.exec("UNLOCK TABLES");
}

TEST_F(BookingStatementsTest, LookupTakesTheFirstTranslationAndLeavesTheCodeOtherwise) {
  // Wider than the reference schema's column, as an operator's table may be.
  admin.exec("ALTER TABLE " + schema->quoted() + ".Kvn131FcdUeb MODIFY FcdNew VARCHAR(8) NULL");
  const struct {
    const char* label;
    const char* rows;
    StoreResult expected;
    const char* newCode;  // "-": left as it was
  } cases[] = {
      {"found", "('K1', 'N1')", StoreResult::kFound, "N1"},
      {"missing", "('K2', 'N2')", StoreResult::kNotFound, "-"},
      {"NULL", "('K1', NULL)", StoreResult::kFound, "-"},
      {"two rows: the first wins", "('K1', 'N1'), ('K1', 'N2')", StoreResult::kFound, "N1"},
      {"longer than a function code", "('K1', 'N123')", StoreResult::kFunctionCodeTooLong, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    admin.exec("DELETE FROM " + schema->quoted() + ".Kvn131FcdUeb; INSERT INTO " +
               schema->quoted() + ".Kvn131FcdUeb (FcdOld, FcdNew) VALUES " + c.rows);
    EXPECT_TRUE(db().commit().isOk());  // autocommit is off: end the snapshot of the case before
    std::string newCode = "-";
    EXPECT_EQ(store->translateFunctionCode(schema->name().c_str(), "K1", newCode), c.expected);
    EXPECT_EQ(newCode, c.newCode);
    // The same when asked together with the duplicate check.
    std::string togetherCode = "-";
    TranslateAndCheckAnswer answer;
    EXPECT_EQ(store->translateAndCheck(schema->name().c_str(), booking, togetherCode, answer),
              StoreResult::kOk);
    EXPECT_EQ(answer.translation, c.expected);
    EXPECT_EQ(answer.existing, StoreResult::kNotFound);
    EXPECT_EQ(togetherCode, c.newCode);
  }
}

// The duplicate check asked with the look-up finds the booking whatever its
// function code, and only in the schema it names.
TEST_F(BookingStatementsTest, LookUpsTogetherAnswerTheDuplicateCheck) {
  test::TestSchema other(admin);
  ASSERT_EQ(store->insertBooking(schema->name().c_str(), booking, ""), StoreResult::kOk);
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  BookingRecord otherCode = booking, otherTime = booking;
  copyField(otherCode.functionCode, "K9");
  copyField(otherTime.time, "07:31");
  const struct {
    const char* label;
    const char* schemaName;
    const BookingRecord& asked;
    StoreResult expected;
  } cases[] = {
      {"the booking", schema->name().c_str(), booking, StoreResult::kFound},
      {"another function code", schema->name().c_str(), otherCode, StoreResult::kFound},
      {"another time", schema->name().c_str(), otherTime, StoreResult::kNotFound},
      {"another schema", other.name().c_str(), booking, StoreResult::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string newCode;
    TranslateAndCheckAnswer answer;
    ASSERT_EQ(store->translateAndCheck(c.schemaName, c.asked, newCode, answer), StoreResult::kOk);
    EXPECT_EQ(answer.existing, c.expected);
    EXPECT_EQ(answer.translation, StoreResult::kNotFound);
  }
  EXPECT_TRUE(db().commit().isOk());  // autocommit is off: let go of the other schema before it is dropped
}

TEST_F(BookingStatementsTest, SchemaIsTrimmedAndQuotedForEveryTable) {
  const struct {
    const char* label;
    const char* tag;
    size_t length;
    const char* leading;
    size_t paddedTo;  // trailing blanks up to this length
  } cases[] = {
      {"padded with blanks to 20 characters", "", 0, "", 20},
      {"20 characters", "", 20, "", 0},
      {"blanks at both ends", "", 0, "  ", 24},
      {"backtick and quote in the name", "`'", 20, "", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestSchema other(admin, c.tag, c.length);
    admin.exec("INSERT INTO " + other.quoted() + ".Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('K1', 'N1')");
    std::string spelled = c.leading + other.name();
    spelled.resize(std::max(spelled.size(), c.paddedTo), ' ');
    std::string newCode;
    EXPECT_EQ(store->translateFunctionCode(spelled.c_str(), "K1", newCode), StoreResult::kFound);
    EXPECT_EQ(newCode, "N1");
    EXPECT_EQ(store->insertBooking(spelled.c_str(), booking, ""), StoreResult::kOk);
    EXPECT_EQ(store->bookingExists(spelled.c_str(), booking), StoreResult::kFound);
    ASSERT_EQ(store->commit(), StoreResult::kOk);
    EXPECT_EQ(count(other), "1");
  }
  EXPECT_EQ(count(*schema), "0");
}

TEST_F(BookingStatementsTest, DuplicateCheckLooksInTheSchemaTheInsertWritesTo) {
  test::TestSchema other(admin);
  const char* connectSchema = schema->name().c_str();
  const char* bookingSchema = other.name().c_str();
  ASSERT_EQ(store->insertBooking(connectSchema, booking, ""), StoreResult::kOk);
  ASSERT_EQ(store->commit(), StoreResult::kOk);

  EXPECT_EQ(store->bookingExists(bookingSchema, booking), StoreResult::kNotFound);
  EXPECT_EQ(store->insertBooking(bookingSchema, booking, ""), StoreResult::kOk);
  EXPECT_EQ(store->bookingExists(bookingSchema, booking), StoreResult::kFound);
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  EXPECT_EQ(count(*schema), "1");
  EXPECT_EQ(count(other), "1");
}

TEST_F(BookingStatementsTest, TextsAreStoredVerbatim) {
  const struct {
    const char* label;
    const char* personnelNumber;
    const char* terminalName;
    const char* costCentre;
  } cases[] = {
      {"no terminal name", "1", "", "Kst 1"},
      {"quote, backslash and 0xFC", "2", "Term'\\\xFC", "K'st\\\xFC\"x"},
      {"cost centre of 34 characters", "3", "T", "1234567890123456789012345678901234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    copyField(booking.personnelNumber, c.personnelNumber);
    copyField(booking.costCentre, c.costCentre);
    ASSERT_EQ(store->insertBooking(schema->name().c_str(), booking, c.terminalName), StoreResult::kOk);
    ASSERT_EQ(store->commit(), StoreResult::kOk);
    const std::vector<test::Row> rows =
        admin.rows("SELECT HEX(BchTrm), HEX(BchKst) FROM " + bookings(*schema) +
                   " WHERE BchPnr = '" + c.personnelNumber + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (test::Row{hex(c.terminalName), hex(c.costCentre)}));
  }
}

TEST_F(BookingStatementsTest, QuotesInFieldsCannotWidenAQuery) {
  const char* schemaName = schema->name().c_str();
  ASSERT_EQ(store->insertBooking(schemaName, booking, ""), StoreResult::kOk);
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  admin.exec("INSERT INTO " + schema->quoted() + ".Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('K1', 'N1')");
  BookingRecord other = booking;
  copyField(other.personnelNumber, "x'OR'1");
  std::string newCode;
  // Unescaped, each of these would match the stored row.
  const struct {
    const char* label;
    std::function<StoreOutcome()> run;
  } cases[] = {
      {"personnel number", [&] { return store->bookingExists(schemaName, other); }},
      {"function code", [&] { return store->translateFunctionCode(schemaName, "'|'", newCode); }},
      {"both together",
       [&] {
         BookingRecord asked = other;
         copyField(asked.functionCode, "'|'");
         TranslateAndCheckAnswer answer;
         const StoreOutcome r = store->translateAndCheck(schemaName, asked, newCode, answer);
         EXPECT_EQ(r, StoreResult::kOk);
         EXPECT_EQ(answer.translation, StoreResult::kNotFound);
         return StoreOutcome(answer.existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.run(), StoreResult::kNotFound);
  }
}

TEST_F(BookingStatementsTest, InsertOfMoreThan1000CharactersIsNotSent) {
  // Booking fields cannot reach the limit; a terminal name given to the
  // store unchecked can, with a column wide enough to take it.
  admin.exec("ALTER TABLE " + bookings(*schema) + " MODIFY BchTrm VARCHAR(1000) NOT NULL");
  const char* schemaName = schema->name().c_str();
  BookingRecord measured = booking;
  copyField(measured.personnelNumber, "1");
  ASSERT_EQ(store->insertBooking(schemaName, measured, ""), StoreResult::kOk);
  const size_t base = insertStatement(db(), schemaName, measured, "").size();
  ASSERT_LT(base, 700u);
  const struct {
    const char* label;
    const char* personnelNumber;
    std::string terminalName;
    StoreResult expected;
  } cases[] = {
      {"exactly 1000", "2", std::string(1000 - base, 'T'), StoreResult::kOk},
      {"1001", "3", std::string(1001 - base, 'T'), StoreResult::kStatementTooLong},
      {"1001 once a quote is escaped", "4", "'" + std::string(999 - base, 'T'), StoreResult::kStatementTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    copyField(measured.personnelNumber, c.personnelNumber);
    const size_t length = insertStatement(db(), schemaName, measured, c.terminalName.c_str()).size();
    EXPECT_EQ(length, c.expected == StoreResult::kOk ? 1000u : 1001u);
    EXPECT_EQ(store->insertBooking(schemaName, measured, c.terminalName.c_str()), c.expected);
  }
  ASSERT_EQ(store->commit(), StoreResult::kOk);
  EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(BchPnr ORDER BY BchPnr) FROM " + bookings(*schema)),
            "1,2");
}

TEST_F(BookingStatementsTest, OverlongSchemaIsRefusedBeforeSending) {
  // The switch statement's own limit is 200 characters, 35 of them fixed
  // (the quotes included).
  const std::string atSwitchLimit(200 - 35, 'S');
  const std::string overSwitchLimit(201 - 35, 'S');
  const std::string overLimit(kMaxStatementLength, 'S');
  std::string newCode;
  const struct {
    const char* label;
    std::function<StoreOutcome()> run;
    StoreResult expected;
  } cases[] = {
      {"switch of 200", [&] { return store->switchSchema(atSwitchLimit.c_str()); },
       StoreResult::kOk},
      {"switch of 201", [&] { return store->switchSchema(overSwitchLimit.c_str()); },
       StoreResult::kStatementTooLong},
      {"lookup", [&] { return store->translateFunctionCode(overLimit.c_str(), "K1", newCode); },
       StoreResult::kStatementTooLong},
      {"duplicate check", [&] { return store->bookingExists(overLimit.c_str(), booking); },
       StoreResult::kStatementTooLong},
      {"check after a lost commit",
       [&] { return store->bookingCommitted(overLimit.c_str(), booking); },
       StoreResult::kStatementTooLong},
      {"insert", [&] { return store->insertBooking(overLimit.c_str(), booking, ""); },
       StoreResult::kStatementTooLong},
      {"look-ups together",
       [&] {
         TranslateAndCheckAnswer answer;
         return store->translateAndCheck(overLimit.c_str(), booking, newCode, answer);
       },
       StoreResult::kStatementTooLong},
      {"insert and commit",
       [&] { return store->insertAndCommit(overLimit.c_str(), booking, "", [] {}, [] {}, nullptr).insert; },
       StoreResult::kStatementTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.run(), c.expected);
  }
}

// After a lost commit answer the booking may still be in a transaction on
// the server (the lost commit's, killed but not finished): the check waits
// for it and tells its outcome, where the duplicate check would not see it.
TEST_F(BookingStatementsTest, CheckAfterALostCommitWaitsForTheTransactionHoldingTheBooking) {
  const char* schemaName = schema->name().c_str();
  for (const bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "it commits" : "it rolls back");
    admin.exec("DELETE FROM " + bookings(*schema));
    EXPECT_TRUE(db().commit().isOk());
    DbSession other({Endpoint{}}, {"root", "", schemaName, {}});
    ASSERT_TRUE(other.connectFirst().isOk());
    MysqlBookingStore holder(other);
    ASSERT_EQ(holder.insertBooking(schemaName, booking, "T"), StoreResult::kOk);
    EXPECT_EQ(store->bookingExists(schemaName, booking), StoreResult::kNotFound);
    EXPECT_TRUE(db().commit().isOk());
    std::thread finish([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (commits) {
        EXPECT_EQ(holder.commit(), StoreResult::kOk);
      } else {
        other.connection().close();
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store->bookingCommitted(schemaName, booking),
              commits ? StoreResult::kFound : StoreResult::kNotFound);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    finish.join();
    EXPECT_TRUE(db().commit().isOk());
  }
}

// The server's error that comes after the result's header keeps its
// number: a locking read whose lock wait times out is 1205, not a failure
// without a number.
TEST_F(BookingStatementsTest, ErrorAfterTheResultHeaderKeepsItsNumber) {
  const char* schemaName = schema->name().c_str();
  DbSession other({Endpoint{}}, {"root", "", schemaName, {}});
  ASSERT_TRUE(other.connectFirst().isOk());
  MysqlBookingStore holder(other);
  ASSERT_EQ(holder.insertBooking(schemaName, booking, "T"), StoreResult::kOk);
  QueryHandle shortWait(db(), "SET SESSION innodb_lock_wait_timeout = 1");
  ASSERT_TRUE(shortWait.run().isOk());
  const StoreOutcome check = store->bookingCommitted(schemaName, booking);
  EXPECT_EQ(check, StoreResult::kFailed);
  EXPECT_EQ(check.error, 1205);
  other.connection().close();
}

}  // namespace
}  // namespace dorvek
