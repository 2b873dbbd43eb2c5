#include "db/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/types.h>

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <string>

// Exported by the client library (the hook its own plugins use to see the
// traffic) but declared in no header it installs.
extern "C" int ma_pvio_register_callback(
    my_bool registerCallback,
    void (*callback)(int mode, MYSQL* mysql, const unsigned char* data, size_t length));

namespace dorvek {
namespace {

// Authentication plugins that never hand the password to the server:
// challenge and response only. Without this a server (or whoever answers in
// its place) may ask for the clear-text plugin and receive the password.
constexpr char kChallengeOnlyPlugins[] = "mysql_native_password,client_ed25519";
// Over TLS with a certificate signed by the given CA and for the server's
// name, the server is who it claims to be, and it may have the password
// itself. Without the name checked, anyone holding any certificate of that
// CA could be answering.
constexpr char kVerifiedTlsPlugins[] =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "mysql_clear_password,dialog";

constexpr unsigned long kMaxPacketBytes = 1UL << 20;

// One client option; the name of the first that could not be set stays in
// failed.
void setOption(MYSQL* mysql, mysql_option option, const void* value, const char* name,
               const char*& failed) {
  if (failed == nullptr && mysql_options(mysql, option, value) != 0) failed = name;
}

void applyTls(MYSQL* mysql, const ConnectOptions& options, const char*& failed) {
  if (!options.tls) return;
  static const my_bool on = 1;
  static const my_bool off = 0;
  setOption(mysql, MYSQL_OPT_SSL_ENFORCE, &on, "MYSQL_OPT_SSL_ENFORCE", failed);
  if (!options.tlsCaFile.empty()) {
    setOption(mysql, MYSQL_OPT_SSL_CA, options.tlsCaFile.c_str(), "MYSQL_OPT_SSL_CA", failed);
  }
  setOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, options.tlsVerifyServerName ? &on : &off,
            "MYSQL_OPT_SSL_VERIFY_SERVER_CERT", failed);
}

// The library's own failure on the connection, with its number.
DbStatus libraryError(MYSQL* mysql) {
  return DbStatus::error(static_cast<int32_t>(mysql_errno(mysql)), mysql_error(mysql));
}

DbStatus notConnected() { return DbStatus::error(CR_SERVER_GONE_ERROR, "not connected"); }

// The connection logging in on this thread, while mysql_real_connect runs.
thread_local MYSQL* loggingIn = nullptr;

// Sees every read of the library, after TLS. The library frees its copy of
// the password inside a failed login, before the caller could wipe it. The
// server's last word on the login (one whole OK or ERR packet) is the
// latest moment the copy is needed, so it is wiped there. A plugin switch
// or a request for more data leaves it: the next step needs it.
void watchLogin(int mode, MYSQL* mysql, const unsigned char* data, size_t length) {
  constexpr int kRead = 0;
  constexpr unsigned char kOk = 0x00, kErr = 0xFF;
  if (mode != kRead || mysql == nullptr || mysql != loggingIn || mysql->passwd == nullptr) return;
  if (static_cast<ssize_t>(length) < 5) return;  // also a failed read (-1)
  const size_t payload = data[0] | data[1] << 8 | data[2] << 16;
  if (payload == 0 || length < 4 + payload) return;
  if (data[4] == kOk || data[4] == kErr) explicit_bzero(mysql->passwd, std::strlen(mysql->passwd));
}

}  // namespace

struct DbConnection::Handle {
  MYSQL mysql{};
  bool initialised = false;
  // The handle whose result is still open: its rows come before any other
  // answer on the connection. At most one.
  QueryHandle* reading = nullptr;
  ~Handle() {
    if (initialised) mysql_close(&mysql);
  }
};

DbConnection::DbConnection() = default;
DbConnection::~DbConnection() { dropHandle(); }

void DbConnection::dropHandle() {
  if (handle_ && handle_->reading != nullptr) handle_->reading->drop();
  handle_.reset();
}

DbStatus DbConnection::connect(const char* user, const char* password, const char* host,
                               const char* database, const ConnectOptions& options) {
  dropHandle();
  auto handle = std::make_unique<Handle>();
  if (mysql_init(&handle->mysql) == nullptr) {
    return DbStatus::error(CR_OUT_OF_MEMORY, "mysql_init failed");
  }
  handle->initialised = true;
  handle_ = std::move(handle);
  MYSQL* mysql = &handle_->mysql;
  // Every option is a protection or what the run relies on: one that does
  // not take refuses the connection before anything is sent.
  const char* failed = nullptr;
  setOption(mysql, MYSQL_SET_CHARSET_NAME, "latin1", "MYSQL_SET_CHARSET_NAME", failed);
  // Without them a server that stops answering blocks the run for ever.
  setOption(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &options.connectTimeout, "MYSQL_OPT_CONNECT_TIMEOUT",
            failed);
  setOption(mysql, MYSQL_OPT_READ_TIMEOUT, &options.readTimeout, "MYSQL_OPT_READ_TIMEOUT", failed);
  setOption(mysql, MYSQL_OPT_WRITE_TIMEOUT, &options.writeTimeout, "MYSQL_OPT_WRITE_TIMEOUT",
            failed);
  applyTls(mysql, options, failed);
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  if (options.port != 0) setOption(mysql, MYSQL_OPT_PROTOCOL, &tcp, "MYSQL_OPT_PROTOCOL", failed);
  const bool verifiedTls =
      options.tls && !options.tlsCaFile.empty() && options.tlsVerifyServerName;
  setOption(mysql, MARIADB_OPT_RESTRICTED_AUTH,
            verifiedTls ? kVerifiedTlsPlugins : kChallengeOnlyPlugins,
            "MARIADB_OPT_RESTRICTED_AUTH", failed);
  // No answer of a server is taken whole beyond this: the run's statements
  // and rows are far smaller.
  const unsigned long maxPacket = kMaxPacketBytes;
  setOption(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket, "MYSQL_OPT_MAX_ALLOWED_PACKET",
            failed);
  // A server must not be able to ask for a local file.
  const unsigned int noLocalFiles = 0;
  setOption(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles, "MYSQL_OPT_LOCAL_INFILE", failed);
  static const bool watching = ma_pvio_register_callback(1, watchLogin) == 0;
  if (failed == nullptr && !watching) failed = "ma_pvio_register_callback";
  if (failed != nullptr) {
    dropHandle();
    return DbStatus::failure(DbCode::kOptionNotSet, failed);
  }
  loggingIn = mysql;
  const MYSQL* connected = mysql_real_connect(mysql, host, user, password, database, options.port,
                                              nullptr, 0);
  loggingIn = nullptr;
  // The library keeps a copy for reconnects, which this program never asks
  // it for.
  if (mysql->passwd != nullptr) explicit_bzero(mysql->passwd, std::strlen(mysql->passwd));
  if (connected == nullptr) {
    DbStatus refused = libraryError(mysql);
    dropHandle();
    return refused;
  }
  if (DbStatus prepared = prepareSession(); !prepared.isOk()) {
    dropHandle();
    return prepared;
  }
  sessionId_ = mysql_thread_id(mysql);
  return {};
}

void DbConnection::close() { dropHandle(); }

DbStatus DbConnection::prepareSession() {
  // Escaping is done for latin1. A server that ignored the character set
  // the client asked for (a skipped handshake, an init_connect) would read
  // an escaped multi-byte sequence differently: a field could then end its
  // quoted string. Nothing with booking data is sent to such a server.
  QueryHandle charsets(*this, "SELECT @@character_set_client, @@character_set_connection");
  DbRow row = nullptr;
  if (DbStatus read = charsets.firstRow(row, 2); !read.isOk()) {
    return read.isNoRow() ? DbStatus::error(0, "") : read;
  }
  const char* client = row[0] != nullptr ? row[0] : "NULL";
  const char* connection = row[1] != nullptr ? row[1] : "NULL";
  if (std::strcmp(client, "latin1") != 0 || std::strcmp(connection, "latin1") != 0) {
    return DbStatus::failure(DbCode::kWrongCharacterSet,
                             "character_set_client " + std::string(client) +
                                 ", character_set_connection " + connection);
  }
  QueryHandle autocommitOff(*this, "SET AUTOCOMMIT = 0");
  return autocommitOff.run();
}

DbStatus DbConnection::commit() {
  QueryHandle query(*this, "COMMIT");
  return query.run();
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

namespace {

MYSQL_RES* resultSet(void* result) { return static_cast<MYSQL_RES*>(result); }

}  // namespace

DbStatus QueryHandle::run() {
  DbStatus sent = send();
  return sent.isOk() ? readAnswer() : sent;
}

DbStatus QueryHandle::send() {
  release();
  if (!connection_.handle_) return notConnected();
  // The library refuses to send while another handle's rows are still
  // coming; they are read to the end first.
  if (QueryHandle* open = connection_.handle_->reading) open->release();
  MYSQL* mysql = &connection_.handle_->mysql;
  if (mysql_send_query(mysql, statement_, std::strlen(statement_)) != 0) {
    return libraryError(mysql);
  }
  return {};
}

DbStatus QueryHandle::readAnswer() {
  if (!connection_.handle_) return notConnected();
  // An answer that came with rows nobody asked for (one to a pipelined
  // INSERT, say) is read to its end, so this one is the next answer.
  if (QueryHandle* open = connection_.handle_->reading) open->release();
  MYSQL* mysql = &connection_.handle_->mysql;
  if (mysql_read_query_result(mysql) != 0) return libraryError(mysql);
  // Unbuffered: each row is read when it is fetched, into the connection's
  // buffer of at most one packet, whatever number of rows the server sends.
  result_ = mysql_use_result(mysql);
  if (mysql_errno(mysql) != 0) {
    DbStatus failed = libraryError(mysql);
    release();
    return failed;
  }
  if (result_ != nullptr) connection_.handle_->reading = this;
  return {};
}

DbStatus QueryHandle::fetchRow(DbRow& row) {
  if (result_ == nullptr) return DbStatus::error(0, "no result to fetch from");
  DbRow next = mysql_fetch_row(resultSet(result_));
  if (next == nullptr) {
    // The server's error may come after the result's header (a lock wait
    // that times out, a connection lost while rows arrive): its number
    // says what happened, as for a refused statement.
    MYSQL* mysql = &connection_.handle_->mysql;
    return mysql_errno(mysql) == 0 ? DbStatus::noRow() : libraryError(mysql);
  }
  row = next;
  ++rowsFetched_;
  return {};
}

void QueryHandle::release() {
  if (result_ == nullptr) return;
  // A handle holds a result only while its connection is open.
  DbConnection::Handle& handle = *connection_.handle_;
  if (handle.reading == this) handle.reading = nullptr;
  drop();
}

void QueryHandle::drop() {
  // The library reads what is left of the result and drops it.
  mysql_free_result(resultSet(result_));
  result_ = nullptr;
  rowsFetched_ = 0;
  firstRow_.clear();
  firstRowColumns_.clear();
}

DbRow QueryHandle::keep(DbRow row, unsigned int columns) {
  const unsigned long* lengths = mysql_fetch_lengths(resultSet(result_));
  size_t total = 0;
  for (unsigned int i = 0; i < columns; ++i) total += lengths[i] + 1;
  firstRow_.reserve(total);  // no reallocation below: the column pointers stay valid
  for (unsigned int i = 0; i < columns; ++i) {
    firstRowColumns_.push_back(row[i] != nullptr ? firstRow_.data() + firstRow_.size() : nullptr);
    if (row[i] != nullptr) firstRow_.append(row[i], lengths[i]);
    firstRow_.push_back('\0');
  }
  return firstRowColumns_.data();
}

DbStatus QueryHandle::firstRow(DbRow& row, unsigned int columns) {
  const DbStatus sent = send();
  return sent.isOk() ? answerFirstRow(row, columns) : sent;
}

DbStatus QueryHandle::answerFirstRow(DbRow& row, unsigned int columns) {
  DbStatus status = readAnswer();
  DbRow first = nullptr;
  if (status.isOk()) status = fetchRow(first);
  if (!status.isOk()) return status;
  // A server, or whoever answers in its place, chooses the shape of the
  // answer: a row shorter than asked for would be read past its end.
  const unsigned int sent = mysql_num_fields(resultSet(result_));
  if (sent < columns) {
    return DbStatus::error(0, "answer with " + std::to_string(sent) + " columns, " +
                                  std::to_string(columns) + " expected");
  }
  first = keep(first, sent);
  // The rest is read to its end and dropped row by row: an error in it is
  // the statement's, as if the whole answer had been stored, but only one
  // row is ever held.
  DbRow rest = nullptr;
  while ((status = fetchRow(rest)).isOk()) {
  }
  if (!status.isNoRow()) return status;
  row = first;
  return {};
}

}  // namespace dorvek
