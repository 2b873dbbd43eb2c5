#include "db/db_session.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/secret_text.h"
#include "platform/sleep.h"

namespace dorvek {
namespace {

// The value of the first row's second column ("" without a row), as SHOW
// VARIABLES and SHOW STATUS give it; a refused statement gives its failure.
DbStatus showValue(DbConnection& connection, const char* statement, std::string& value) {
  QueryHandle query(connection, statement);
  value.clear();
  DbRow row = nullptr;
  DbStatus read = query.firstRow(row, 2);
  if (read.isNoRow()) return {};
  if (!read.isOk()) return read;
  if (row[1] != nullptr) value = row[1];
  return {};
}

// Whether the server still lists the session: ok while it does, kNoRow
// once it is gone, or the failure of asking. Ids start again at 1 when a
// server restarts: one that names the asking session, or another user's,
// is not the old one.
DbStatus findSession(DbConnection& connection, uint64_t session) {
  const std::string statement =
      "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(session) +
      " AND ID <> CONNECTION_ID() AND USER = SUBSTRING_INDEX(USER(), '@', 1)";
  QueryHandle query(connection, statement.c_str());
  DbRow row = nullptr;
  return query.firstRow(row);
}

}  // namespace

DbSession::DbSession(std::vector<Endpoint> endpoints, Credentials credentials)
    : endpoints_(std::move(endpoints)), credentials_(std::move(credentials)) {
  // A short password moved out of a string stays in its inline buffer.
  wipeString(credentials.password);
}

DbSession::~DbSession() { wipeString(credentials_.password); }

DbStatus DbSession::connectFirst() { return connectFrom(0); }

DbStatus DbSession::connectNext() { return connectFrom((current_ + 1) % endpoints_.size()); }

DbStatus DbSession::connectFrom(size_t first) {
  using Clock = std::chrono::steady_clock;
  // A failure this close to the connect timeout is the timeout.
  const auto timedOut = std::chrono::seconds(credentials_.options.connectTimeout) -
                        std::chrono::milliseconds(100);
  unanswered_.resize(endpoints_.size());
  DbStatus last;
  bool tried = false;
  for (size_t i = 0; i < endpoints_.size(); ++i) {
    const size_t at = (first + i) % endpoints_.size();
    if (!unanswered_[at].isOk()) {
      // Passed over: when every server is, the answer is the last one's
      // failure from the round before.
      if (!tried) last = unanswered_[at];
      continue;
    }
    const Clock::time_point started = Clock::now();
    last = connectTo(connection_, endpoints_[at]);
    tried = true;
    if (last.isOk()) {
      current_ = at;
      unanswered_.assign(endpoints_.size(), DbStatus());
      return last;
    }
    if (Clock::now() - started >= timedOut) unanswered_[at] = last;
  }
  return last;
}

DbStatus DbSession::connectTo(DbConnection& connection, const Endpoint& endpoint) {
  DbStatus status = connectAndCheck(connection, endpoint);
  if (!status.isOk()) {
    connection.close();
    status.setContext(endpointName(endpoint));
  }
  return status;
}

DbStatus DbSession::connectAndCheck(DbConnection& connection, const Endpoint& endpoint) {
  const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
  ConnectOptions options = credentials_.options;
  options.port = endpoint.port;
  if (DbStatus connected = connection.connect(credentials_.user.c_str(),
                                              credentials_.password.c_str(), host,
                                              credentials_.database.c_str(), options);
      !connected.isOk()) {
    return connected;
  }
  // SHOW works on a node outside the primary component, where most
  // statements are refused.
  std::string wsrepOn, ready, status;
  if (DbStatus read = showValue(connection, "SHOW GLOBAL VARIABLES LIKE 'wsrep\\_on'", wsrepOn);
      !read.isOk()) {
    return read;
  }
  if (wsrepOn != "ON") return {};
  DbStatus read = showValue(connection, "SHOW GLOBAL STATUS LIKE 'wsrep\\_ready'", ready);
  if (read.isOk()) {
    read = showValue(connection, "SHOW GLOBAL STATUS LIKE 'wsrep\\_cluster\\_status'", status);
  }
  if (!read.isOk()) return read;
  if (ready != "ON" || status != "Primary") {
    return DbStatus::error(kNodeNotReady,
                           "wsrep_ready " + ready + ", wsrep_cluster_status " + status);
  }
  // Reads wait until this node has applied what the cluster committed
  // before them: a booking committed through another node (by this run
  // before a failover, or by another run) is found by the duplicate check.
  QueryHandle causal(connection, "SET SESSION wsrep_sync_wait = 1");
  return causal.run();
}

void DbSession::commitInDoubt() {
  inDoubt_ = InDoubt{current_, connection_.sessionId()};
}

DbStatus DbSession::settle() {
  if (!inDoubt_) return {};
  // The connection's own server, or one connection of its own to the
  // server that held the session.
  DbConnection other;
  DbConnection* asking = &connection_;
  if (inDoubt_->server != current_) {
    if (!connectTo(other, endpoints_[inDoubt_->server]).isOk()) {
      // Gone, or out of the cluster: nothing it holds commits there any more.
      inDoubt_.reset();
      return {};
    }
    asking = &other;
  }
  const int64_t deadline =
      monotonicNanos() + int64_t{credentials_.options.readTimeout} * 1000000000;
  for (;;) {
    DbStatus listed = findSession(*asking, inDoubt_->session);
    if (listed.isNoRow()) {
      inDoubt_.reset();
      return {};
    }
    if (!listed.isOk()) {
      // The side connection lost, or refused by the old server (out of the
      // cluster): it is gone. An answer the library could not read says
      // nothing of the kind.
      if (asking == &other && (listed.connectionLost() || listed.answeredByServer())) {
        inDoubt_.reset();
        return {};
      }
      return listed;
    }
    if (monotonicNanos() >= deadline) {
      return DbStatus::failure(DbCode::kSessionNotEnded, "").setContext(currentName());
    }
    sleepMillis(kSettlePollMillis);
  }
}

}  // namespace dorvek
