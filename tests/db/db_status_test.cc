// What a db call's status says, and the numbers the run's reports show for
// each failure: a server's number as it came, the module's own ones negative.
#include "db/db_status.h"

#include <gtest/gtest.h>

namespace dorvek {
namespace {

// Each row pairs a status built by one factory with the code, number and three connection flags it
// must give: a server's number passes through unchanged, 0 becomes kUnnumbered reporting -1, and
// the module's own failure codes report -3, -4 and -5.
TEST(DbStatusTest, EachFailureKeepsItsReportedNumber) {
  const struct {
    const char* label;
    DbStatus status;
    DbCode code;
    int32_t number;
    // True for the server's numbers here (1146, 1062, 4025, 1927, 1053) and false for the
    // library's (2006, 2013, 2026, 2027, 5014), so no single cut-off separates them: 4025 lies
    // above the library's 2000s yet counts as the server's.
    bool answeredByServer;
    bool connectionLost;
    // In every row a lost connection is also unusable, while 2026, 2027 and 5014 make it unusable
    // without counting as lost.
    bool connectionUnusable;
  } cases[] = {
      {"ok", DbStatus(), DbCode::kOk, 0, false, false, false},
      {"no row", DbStatus::noRow(), DbCode::kNoRow, 0, false, false, false},
      {"server's refusal", DbStatus::error(1146, "no table"), DbCode::kError, 1146, true, false,
       false},
      {"duplicate key", DbStatus::error(kDuplicateKey, "dup"), DbCode::kError, 1062, true, false,
       false},
      {"server's refusal above 3000", DbStatus::error(4025, "check"), DbCode::kError, 4025, true,
       false, false},
      {"session killed", DbStatus::error(kConnectionKilled, "killed"), DbCode::kError, 1927, true,
       true, true},
      {"server shutting down", DbStatus::error(kServerShutdown, "shutdown"), DbCode::kError, 1053,
       true, true, true},
      {"library's own: gone", DbStatus::error(kServerGone, "gone"), DbCode::kError, 2006, false,
       true, true},
      {"library's own: lost", DbStatus::error(kServerLost, "lost"), DbCode::kError, 2013, false,
       true, true},
      {"library's own: malformed packet", DbStatus::error(2027, "malformed"), DbCode::kError, 2027,
       false, false, true},
      {"library's own: TLS", DbStatus::error(2026, "tls"), DbCode::kError, 2026, false, false,
       true},
      {"library's own, from 5000", DbStatus::error(5014, "tls"), DbCode::kError, 5014, false,
       false, true},
      {"without a number", DbStatus::error(0, ""), DbCode::kUnnumbered, -1, false, false, false},
      {"session not ended", DbStatus::failure(DbCode::kSessionNotEnded, ""),
       DbCode::kSessionNotEnded, -3, false, false, false},
      {"wrong character set", DbStatus::failure(DbCode::kWrongCharacterSet, "utf8"),
       DbCode::kWrongCharacterSet, -4, false, false, false},
      {"option not set", DbStatus::failure(DbCode::kOptionNotSet, "MYSQL_OPT_X"),
       DbCode::kOptionNotSet, -5, false, false, false},
  };
  for (const auto& c : cases) {
    // All rows share these checks, so the label is what tells which row failed.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.number(), c.number);
    // Both flags follow from the code alone, so only the first two rows expect them true.
    EXPECT_EQ(c.status.isOk(), c.code == DbCode::kOk);
    EXPECT_EQ(c.status.isNoRow(), c.code == DbCode::kNoRow);
    EXPECT_EQ(c.status.answeredByServer(), c.answeredByServer);
    EXPECT_EQ(c.status.connectionLost(), c.connectionLost);
    EXPECT_EQ(c.status.connectionUnusable(), c.connectionUnusable);
  }
}

// The message ends up inside one stderr line, whoever chose its bytes.
TEST(DbStatusTest, MessageStaysOnOneLine) {
  // Each \n or \r becomes one blank rather than being dropped, so the closing "\r\n" leaves two
  // trailing blanks and the length is unchanged.
  EXPECT_EQ(DbStatus::error(1064, "near 'x\nDROP'\r\n").message(), "near 'x DROP'  ");
  EXPECT_EQ(DbStatus::failure(DbCode::kWrongCharacterSet, "utf8\nmb4").message(), "utf8 mb4");
}

}  // namespace
}  // namespace dorvek
