// The booking statements on the real connection. Every value from the
// booking file is escaped for the connection and the schema is quoted as an
// identifier, so no field can change a statement. Nothing here prints,
// waits or commits on its own; see booking/booking_store.h for the results.
#ifndef DORVEK_DB_MYSQL_BOOKING_STORE_H_
#define DORVEK_DB_MYSQL_BOOKING_STORE_H_

#include <cstdint>
#include <string>

#include "booking/booking_store.h"
#include "db/connection.h"
#include "db/server_list.h"

namespace dorvek {

class MysqlBookingStore final : public BookingStore {
 public:
  // servers: the host setting's servers on the same connection; without
  // them the store knows only the connection and cannot reconnect.
  explicit MysqlBookingStore(DbConnection& connection, ServerList* servers = nullptr)
      : connection_(connection), servers_(servers) {}

  StoreResult switchSchema(const char* schema) override;
  StoreResult lookupFunctionCode(const char* schema, const char* oldCode,
                                 std::string& newCode) override;
  StoreResult bookingExists(const char* schema, const BookingRecord& booking) override;
  StoreResult bookingCommitted(const char* schema, const BookingRecord& booking) override;
  StoreResult insertBooking(const char* schema, const BookingRecord& booking,
                            const char* terminalName) override;
  StoreResult commit() override;
  int32_t lastError() const override { return lastError_; }
  std::string lastErrorMessage() const override { return lastMessage_; }
  size_t serverCount() const override { return servers_ ? servers_->size() : 1; }
  std::string serverName() const override;
  StoreResult reconnect() override;

  // The text of the most recent statement, sent or refused as too long.
  const std::string& lastStatement() const { return statement_; }

 private:
  // Keeps the statement; false when it exceeds limit.
  bool prepare(std::string statement, size_t limit);
  // Keeps a failing connection code as lastError() and names it.
  StoreResult fail(int32_t code);
  // The duplicate check, with suffix appended to its statement.
  StoreResult findBooking(const char* schema, const BookingRecord& booking, const char* suffix);
  // Runs the kept statement and fetches its first row: kFound, kNotFound
  // or a failure.
  StoreResult firstRow(QueryHandle& query, DbRow& row);

  DbConnection& connection_;
  ServerList* servers_;
  std::string statement_;
  int32_t lastError_ = 0;
  std::string lastMessage_;
};

}  // namespace dorvek

#endif  // DORVEK_DB_MYSQL_BOOKING_STORE_H_
