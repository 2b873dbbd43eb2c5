// What a db call's status says, and the numbers the run's reports show for
// each failure: a server's number as it came, the module's own ones negative.
#include "db/db_status.h"

#include <gtest/gtest.h>

namespace dorvek {
namespace {

TEST(DbStatusTest, EachFailureKeepsItsReportedNumber) {
  const struct {
    const char* label;
    DbStatus status;
    DbCode code;
    int32_t number;
    bool answeredByServer;
  } cases[] = {
      {"ok", DbStatus(), DbCode::kOk, 0, false},
      {"no row", DbStatus::noRow(), DbCode::kNoRow, 0, false},
      {"server's refusal", DbStatus::error(1146, "no table"), DbCode::kError, 1146, true},
      {"duplicate key", DbStatus::error(kDuplicateKey, "dup"), DbCode::kError, 1062, true},
      {"library's own: lost", DbStatus::error(kServerLost, "lost"), DbCode::kError, 2013, false},
      {"library's own, from 5000", DbStatus::error(5014, "tls"), DbCode::kError, 5014, false},
      {"without a number", DbStatus::error(0, ""), DbCode::kUnnumbered, -1, false},
      {"session not ended", DbStatus::failure(DbCode::kSessionNotEnded, ""),
       DbCode::kSessionNotEnded, -3, false},
      {"wrong character set", DbStatus::failure(DbCode::kWrongCharacterSet, "utf8"),
       DbCode::kWrongCharacterSet, -4, false},
      {"option not set", DbStatus::failure(DbCode::kOptionNotSet, "MYSQL_OPT_X"),
       DbCode::kOptionNotSet, -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.number(), c.number);
    EXPECT_EQ(c.status.isOk(), c.code == DbCode::kOk);
    EXPECT_EQ(c.status.isNoRow(), c.code == DbCode::kNoRow);
    EXPECT_EQ(c.status.answeredByServer(), c.answeredByServer);
  }
}

// The message ends up inside one stderr line, whoever chose its bytes.
TEST(DbStatusTest, MessageStaysOnOneLine) {
  EXPECT_EQ(DbStatus::error(1064, "near 'x\nDROP'\r\n").message(), "near 'x DROP'  ");
  EXPECT_EQ(DbStatus::failure(DbCode::kWrongCharacterSet, "utf8\nmb4").message(), "utf8 mb4");
}

}  // namespace
}  // namespace dorvek
