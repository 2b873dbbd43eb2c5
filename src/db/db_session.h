// The run's one connection and all it takes to make it again: the host
// setting's servers, the credentials, and which server the connection
// talks to (the first usable one at the start, the next usable one after a
// failure). Usable: the server answers, and a Galera node is in the
// primary component and ready; a server without Galera always is. Nothing
// else holds the credentials or connects.
#ifndef DORVEK_DB_DB_SESSION_H_
#define DORVEK_DB_DB_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/endpoints.h"

namespace dorvek {

struct Credentials {
  std::string user;
  std::string password;
  std::string database;
  ConnectOptions options;  // the port comes from each endpoint
};

class DbSession {
 public:
  // endpoints must not be empty.
  DbSession(std::vector<Endpoint> endpoints, Credentials credentials);
  ~DbSession();  // wipes the password
  DbSession(const DbSession&) = delete;
  DbSession& operator=(const DbSession&) = delete;

  // Tries the servers in list order. Ok, or the failure of the last one
  // tried, its context naming that server.
  DbStatus connectFirst();
  // Tries the servers after the current one, then the current one: ok, or
  // as connectFirst. A server that did not answer within the connect
  // timeout (frozen: it accepts, but never greets) is passed over, failing
  // as it did then, until a connection succeeds again, so the rounds of one
  // reconnect wait for it once: a frozen server ends a run within the read
  // timeout plus one connect timeout, not one per round.
  DbStatus connectNext();

  DbConnection& connection() { return connection_; }
  size_t size() const { return endpoints_.size(); }
  std::string currentName() const { return endpointName(endpoints_[current_]); }

  // Remembers the connection's session on its server as one that sent a
  // COMMIT whose answer was lost.
  void commitInDoubt();
  // Waits until that session has ended on the server that held it, asking
  // every kSettlePollMillis: over the connection when it is to the same
  // server, else over a connection of its own (a server that cannot be
  // reached holds nothing that will still commit). Ok when it has ended or
  // none is in doubt; kSessionNotEnded, its context
  // the current server, when it is still there after the read timeout; or
  // the failure of asking. Forgets it once ended.
  DbStatus settle();

 private:
  // Tries the servers from position first on, going round once.
  DbStatus connectFrom(size_t first);
  // Connects connection to endpoint and checks the node is usable
  // (connectAndCheck); a failure closes it and names the endpoint.
  DbStatus connectTo(DbConnection& connection, const Endpoint& endpoint);
  DbStatus connectAndCheck(DbConnection& connection, const Endpoint& endpoint);

  std::vector<Endpoint> endpoints_;
  Credentials credentials_;
  DbConnection connection_;
  size_t current_ = 0;
  // By server: how it failed when it timed out since the last connection;
  // ok for one that is tried.
  std::vector<DbStatus> unanswered_;

  struct InDoubt {
    size_t server;
    uint64_t session;
  };
  std::optional<InDoubt> inDoubt_;
};

constexpr int kSettlePollMillis = 10;

}  // namespace dorvek

#endif  // DORVEK_DB_DB_SESSION_H_
