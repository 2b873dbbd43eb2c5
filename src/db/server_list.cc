#include "db/server_list.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <utility>

namespace dorvek {
namespace {

// The value of the first row's second column ("" without a row), as SHOW
// VARIABLES and SHOW STATUS give it; a refused statement gives its error.
int32_t showValue(DbConnection& connection, const char* statement, std::string& value) {
  QueryHandle query(connection, statement);
  value.clear();
  DbRow row = nullptr;
  const int32_t code = dbFirstRow(query, row);
  if (code == kNoMoreRows) return 0;
  if (code != 0) return code;
  if (row[1] != nullptr) value = row[1];
  return 0;
}

}  // namespace

ServerList::ServerList(DbConnection& connection, std::vector<Endpoint> endpoints,
                       Credentials credentials)
    : connection_(connection),
      endpoints_(std::move(endpoints)),
      credentials_(std::move(credentials)) {}

ServerList::~ServerList() {
  explicit_bzero(credentials_.password.data(), credentials_.password.size());
}

int32_t ServerList::connectFirst() { return connectFrom(0); }

int32_t ServerList::connectNext() { return connectFrom((current_ + 1) % endpoints_.size()); }

int32_t ServerList::connectFrom(size_t first) {
  int32_t code = 0;
  for (size_t i = 0; i < endpoints_.size(); ++i) {
    const size_t at = (first + i) % endpoints_.size();
    code = connectTo(endpoints_[at]);
    if (code == 0) {
      current_ = at;
      return 0;
    }
  }
  return code;
}

int32_t ServerList::connectTo(const Endpoint& endpoint) {
  const auto failed = [this, &endpoint](int32_t code, const std::string& message) {
    lastError_ = code;
    lastMessage_ = message;
    lastFailed_ = endpointName(endpoint);
    connection_.close();
    return code;
  };
  const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
  ConnectOptions options = credentials_.options;
  options.port = endpoint.port;
  if (const int32_t code =
          connection_.connect(credentials_.user.c_str(), credentials_.password.c_str(), host,
                              credentials_.database.c_str(), options)) {
    return failed(code, connection_.lastErrorMessage());
  }
  // SHOW works on a node outside the primary component, where most
  // statements are refused.
  std::string wsrepOn, ready, status;
  int32_t code = showValue(connection_, "SHOW GLOBAL VARIABLES LIKE 'wsrep\\_on'", wsrepOn);
  if (code != 0) return failed(code, connection_.lastErrorMessage());
  if (wsrepOn != "ON") return 0;
  code = showValue(connection_, "SHOW GLOBAL STATUS LIKE 'wsrep\\_ready'", ready);
  if (code == 0) {
    code = showValue(connection_, "SHOW GLOBAL STATUS LIKE 'wsrep\\_cluster\\_status'", status);
  }
  if (code != 0) return failed(code, connection_.lastErrorMessage());
  if (ready != "ON" || status != "Primary") {
    return failed(kNodeNotReady, "Galera-Knoten nicht nutzbar (wsrep_ready " + ready +
                                     ", wsrep_cluster_status " + status + ")");
  }
  // Reads wait until this node has applied what the cluster committed
  // before them: a booking committed through another node (by this run
  // before a failover, or by another run) is found by the duplicate check.
  QueryHandle causal(connection_, "SET SESSION wsrep_sync_wait = 1");
  if (const int32_t set = dbQuery(causal)) return failed(set, connection_.lastErrorMessage());
  return 0;
}

}  // namespace dorvek
