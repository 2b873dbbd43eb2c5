// The servers of the host setting and which of them the one connection
// talks to: the first usable one at the start, the next usable one after a
// failure. Usable: the server answers, and a Galera node is in the primary
// component and ready; a server without Galera always is.
#ifndef DORVEK_DB_SERVER_LIST_H_
#define DORVEK_DB_SERVER_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/endpoints.h"

namespace dorvek {

// A Galera node that answers but refuses work.
constexpr int32_t kNodeNotReady = 1047;
// A COMMIT refused by a node that could not replicate it (outside the
// primary component): rolled back.
constexpr int32_t kCommitNotReplicated = 1180;

struct Credentials {
  std::string user;
  std::string password;
  std::string database;
  ConnectOptions options;  // the port comes from each endpoint
};

class ServerList {
 public:
  // endpoints must not be empty.
  ServerList(DbConnection& connection, std::vector<Endpoint> endpoints, Credentials credentials);
  ~ServerList();  // wipes the password
  ServerList(const ServerList&) = delete;
  ServerList& operator=(const ServerList&) = delete;

  // Tries the servers in list order. 0, or the error of the last one tried.
  int32_t connectFirst();
  // Tries the servers after the current one, then the current one. 0, or
  // the error of the last one tried.
  int32_t connectNext();

  size_t size() const { return endpoints_.size(); }
  std::string currentName() const { return endpointName(endpoints_[current_]); }
  // Of the last failed attempt: its error, message and server.
  int32_t lastError() const { return lastError_; }
  const std::string& lastErrorMessage() const { return lastMessage_; }
  const std::string& lastFailedName() const { return lastFailed_; }

 private:
  // Tries the servers from position first on, going round once.
  int32_t connectFrom(size_t first);
  int32_t connectTo(const Endpoint& endpoint);

  DbConnection& connection_;
  std::vector<Endpoint> endpoints_;
  Credentials credentials_;
  size_t current_ = 0;
  int32_t lastError_ = 0;
  std::string lastMessage_;
  std::string lastFailed_;
};

}  // namespace dorvek

#endif  // DORVEK_DB_SERVER_LIST_H_
