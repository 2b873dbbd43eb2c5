#include "db/connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstring>

namespace dorvek {
namespace {

MYSQL_RES* resultOf(const QueryHandle& query) { return static_cast<MYSQL_RES*>(query.result); }

}  // namespace

struct DbConnection::Handle {
  MYSQL mysql{};
  bool initialised = false;
  ~Handle() {
    if (initialised) mysql_close(&mysql);
  }
};

DbConnection::DbConnection() = default;
DbConnection::~DbConnection() = default;

void DbConnection::recordError(int32_t number, const char* message) {
  lastError_ = number;
  lastMessage_ = message;
}

void DbConnection::recordError() {
  const unsigned int number = mysql_errno(&handle_->mysql);
  // A failure the library gave no number for must not read as success.
  recordError(number != 0 ? static_cast<int32_t>(number) : -1, mysql_error(&handle_->mysql));
}

int32_t DbConnection::connect(const char* user, const char* password, const char* host,
                              const char* database, const ConnectOptions& options) {
  handle_.reset();
  auto handle = std::make_unique<Handle>();
  if (mysql_init(&handle->mysql) == nullptr) {
    recordError(CR_OUT_OF_MEMORY, "mysql_init failed");
    return lastError_;
  }
  handle->initialised = true;
  handle_ = std::move(handle);
  mysql_options(&handle_->mysql, MYSQL_SET_CHARSET_NAME, "latin1");
  // Without them a server that stops answering blocks the run for ever.
  mysql_options(&handle_->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &options.connectTimeout);
  mysql_options(&handle_->mysql, MYSQL_OPT_READ_TIMEOUT, &options.readTimeout);
  mysql_options(&handle_->mysql, MYSQL_OPT_WRITE_TIMEOUT, &options.writeTimeout);
  if (mysql_real_connect(&handle_->mysql, host, user, password, database, 0, nullptr, 0) ==
      nullptr) {
    recordError();
    handle_.reset();
    return lastError_;
  }
  QueryHandle autocommitOff(*this, "SET AUTOCOMMIT = 0");
  if (const int32_t code = dbQuery(autocommitOff)) {
    handle_.reset();
    return code;
  }
  return 0;
}

int32_t DbConnection::commit() {
  QueryHandle query(*this, "COMMIT");
  return dbQuery(query);
}

std::string DbConnection::escape(std::string_view text) {
  std::string out(text.size() * 2 + 1, '\0');
  // Without a connection there is no character set yet; nothing can be sent
  // then anyway, but the text must still come out quoted safely.
  const unsigned long length =
      handle_ ? mysql_real_escape_string(&handle_->mysql, out.data(), text.data(), text.size())
              : mysql_escape_string(out.data(), text.data(), text.size());
  out.resize(std::min<size_t>(length, out.size() - 1));
  return out;
}

QueryHandle::~QueryHandle() { dbFreeResult(*this); }

int32_t dbQuery(QueryHandle& query) {
  dbFreeResult(query);
  DbConnection& connection = query.connection;
  if (!connection.handle_) {
    connection.recordError(CR_SERVER_GONE_ERROR, "not connected");
    return connection.lastError_;
  }
  MYSQL* mysql = &connection.handle_->mysql;
  if (mysql_real_query(mysql, query.statement, std::strlen(query.statement)) != 0) {
    connection.recordError();
    return connection.lastError_;
  }
  query.result = mysql_store_result(mysql);
  if (mysql_errno(mysql) != 0) {
    connection.recordError();
    return -1;
  }
  return 0;
}

int32_t dbFetchRow(QueryHandle& query, DbRow& row) {
  MYSQL_RES* result = resultOf(query);
  if (result == nullptr) return -1;
  // Asking the library past the last row is not needed: the count is known.
  if (static_cast<uint64_t>(query.rowsFetched) >= mysql_num_rows(result)) return kNoMoreRows;
  row = mysql_fetch_row(result);
  if (row == nullptr) {
    query.connection.recordError();
    return -1;
  }
  ++query.rowsFetched;
  return 0;
}

int32_t dbFreeResult(QueryHandle& query) {
  MYSQL_RES* result = resultOf(query);
  if (result == nullptr) return -1;
  mysql_free_result(result);
  query.result = nullptr;
  query.rowsFetched = 0;
  return 0;
}

}  // namespace dorvek
