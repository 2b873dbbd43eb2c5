#include "db/db_session.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/secret_text.h"
#include "platform/sleep.h"

namespace dorvek {
namespace {

// The value of the first row's second column ("" without a row), as SHOW
// VARIABLES and SHOW STATUS give it; a refused statement gives its error.
int32_t showValue(DbConnection& connection, const char* statement, std::string& value) {
  QueryHandle query(connection, statement);
  value.clear();
  DbRow row = nullptr;
  const int32_t code = dbFirstRow(query, row, 2);
  if (code == kNoMoreRows) return 0;
  if (code != 0) return code;
  if (row[1] != nullptr) value = row[1];
  return 0;
}

// Whether the server still lists the session: 1 or 0, or the error of asking.
// Ids start again at 1 when a server restarts: one that names the asking
// session, or another user's, is not the old one.
int32_t sessionListed(DbConnection& connection, uint64_t session) {
  const std::string statement =
      "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(session) +
      " AND ID <> CONNECTION_ID() AND USER = SUBSTRING_INDEX(USER(), '@', 1)";
  QueryHandle query(connection, statement.c_str());
  DbRow row = nullptr;
  const int32_t code = dbFirstRow(query, row);
  if (code == kNoMoreRows) return 0;
  return code == 0 ? 1 : code;
}

}  // namespace

DbSession::DbSession(std::vector<Endpoint> endpoints, Credentials credentials)
    : endpoints_(std::move(endpoints)), credentials_(std::move(credentials)) {
  // A short password moved out of a string stays in its inline buffer.
  wipeString(credentials.password);
}

DbSession::~DbSession() { wipeString(credentials_.password); }

int32_t DbSession::connectFirst() { return connectFrom(0); }

int32_t DbSession::connectNext() { return connectFrom((current_ + 1) % endpoints_.size()); }

int32_t DbSession::connectFrom(size_t first) {
  using Clock = std::chrono::steady_clock;
  // A failure this close to the connect timeout is the timeout.
  const auto timedOut = std::chrono::seconds(credentials_.options.connectTimeout) -
                        std::chrono::milliseconds(100);
  unanswered_.resize(endpoints_.size(), false);
  int32_t code = lastError_ != 0 ? lastError_ : -1;
  for (size_t i = 0; i < endpoints_.size(); ++i) {
    const size_t at = (first + i) % endpoints_.size();
    if (unanswered_[at]) continue;
    const Clock::time_point started = Clock::now();
    code = connectTo(connection_, endpoints_[at]);
    if (code == 0) {
      current_ = at;
      unanswered_.assign(endpoints_.size(), false);
      return 0;
    }
    if (Clock::now() - started >= timedOut) unanswered_[at] = true;
  }
  return code;
}

int32_t DbSession::failed(DbConnection& connection, const Endpoint& endpoint, int32_t code,
                          const std::string& message) {
  lastError_ = code;
  lastMessage_ = message;
  lastFailed_ = endpointName(endpoint);
  connection.close();
  return code;
}

int32_t DbSession::connectTo(DbConnection& connection, const Endpoint& endpoint) {
  const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
  ConnectOptions options = credentials_.options;
  options.port = endpoint.port;
  if (const int32_t code =
          connection.connect(credentials_.user.c_str(), credentials_.password.c_str(), host,
                             credentials_.database.c_str(), options)) {
    return failed(connection, endpoint, code, connection.lastErrorMessage());
  }
  // SHOW works on a node outside the primary component, where most
  // statements are refused.
  std::string wsrepOn, ready, status;
  int32_t code = showValue(connection, "SHOW GLOBAL VARIABLES LIKE 'wsrep\\_on'", wsrepOn);
  if (code != 0) return failed(connection, endpoint, code, connection.lastErrorMessage());
  if (wsrepOn != "ON") return 0;
  code = showValue(connection, "SHOW GLOBAL STATUS LIKE 'wsrep\\_ready'", ready);
  if (code == 0) {
    code = showValue(connection, "SHOW GLOBAL STATUS LIKE 'wsrep\\_cluster\\_status'", status);
  }
  if (code != 0) return failed(connection, endpoint, code, connection.lastErrorMessage());
  if (ready != "ON" || status != "Primary") {
    return failed(connection, endpoint, kNodeNotReady,
                  "wsrep_ready " + ready + ", wsrep_cluster_status " + status);
  }
  // Reads wait until this node has applied what the cluster committed
  // before them: a booking committed through another node (by this run
  // before a failover, or by another run) is found by the duplicate check.
  QueryHandle causal(connection, "SET SESSION wsrep_sync_wait = 1");
  if (const int32_t set = dbQuery(causal)) {
    return failed(connection, endpoint, set, connection.lastErrorMessage());
  }
  return 0;
}

void DbSession::commitInDoubt() {
  inDoubt_ = InDoubt{current_, connection_.sessionId()};
}

int32_t DbSession::settle() {
  if (!inDoubt_) return 0;
  // The connection's own server, or one connection of its own to the
  // server that held the session.
  DbConnection other;
  DbConnection* asking = &connection_;
  if (inDoubt_->server != current_) {
    const std::string keptMessage = lastMessage_, keptFailed = lastFailed_;
    const int32_t keptError = lastError_;
    const int32_t code = connectTo(other, endpoints_[inDoubt_->server]);
    lastError_ = keptError, lastMessage_ = keptMessage, lastFailed_ = keptFailed;
    if (code != 0) {
      // Gone, or out of the cluster: nothing it holds commits there any more.
      inDoubt_.reset();
      return 0;
    }
    asking = &other;
  }
  const int64_t deadline =
      monotonicNanos() + int64_t{credentials_.options.readTimeout} * 1000000000;
  for (;;) {
    const int32_t listed = sessionListed(*asking, inDoubt_->session);
    if (listed == 0) {
      inDoubt_.reset();
      return 0;
    }
    if (listed != 1) {
      // A failure on the side connection is the old server's: it is gone.
      if (asking == &other) {
        inDoubt_.reset();
        return 0;
      }
      return listed;
    }
    if (monotonicNanos() >= deadline) return kSessionNotEnded;
    sleepMillis(kSettlePollMillis);
  }
}

}  // namespace dorvek
