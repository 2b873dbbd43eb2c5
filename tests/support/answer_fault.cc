// Preloaded into the program under test (LD_PRELOAD): the client library
// reads the answer to one statement as it always does (whatever the server
// did with it stays done), then reports a failure of its own with the given
// number, as a malformed packet or a TLS error would. No server sends a
// broken answer on demand.
//
//   DORVEK_ANSWER_FAULT_STATEMENT  how the statement begins ("COMMIT",
//                                  "INSERT")
//   DORVEK_ANSWER_FAULT_NUMBER     the library's error number (2027, 2026)
//   DORVEK_ANSWER_FAULT_AT         which of those statements' answers,
//                                  counted from 1 (default 1)
#include <dlfcn.h>
#include <mysql.h>
#include <errmsg.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

namespace {

struct Sent {
  MYSQL* mysql;
  bool named;  // begins as DORVEK_ANSWER_FAULT_STATEMENT says
};

// Statements sent and not yet answered, oldest first: answers come in the
// order the statements went out, also when several went out at once.
std::deque<Sent>& unanswered() {
  static std::deque<Sent> sent;
  return sent;
}

// As the library words them; its own table is not exported.
const char* textOf(unsigned int error) {
  switch (error) {
    case CR_SSL_CONNECTION_ERROR: return "SSL connection error: decryption failed";
    case CR_MALFORMED_PACKET: return "Malformed packet";
    default: return "Error while reading the answer";
  }
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int mysql_send_query(MYSQL* mysql, const char* query, unsigned long length) {
  static const auto next = real<int (*)(MYSQL*, const char*, unsigned long)>("mysql_send_query");
  static const char* const statement = std::getenv("DORVEK_ANSWER_FAULT_STATEMENT");
  const int sent = next(mysql, query, length);
  if (sent == 0) {
    const size_t n = statement != nullptr ? std::strlen(statement) : 0;
    unanswered().push_back({mysql, n != 0 && length >= n && std::strncmp(query, statement, n) == 0});
  }
  return sent;
}

extern "C" my_bool mysql_read_query_result(MYSQL* mysql) {
  static const auto next = real<my_bool (*)(MYSQL*)>("mysql_read_query_result");
  static const char* const number = std::getenv("DORVEK_ANSWER_FAULT_NUMBER");
  static const char* const at = std::getenv("DORVEK_ANSWER_FAULT_AT");
  static const int faulting = at != nullptr ? std::atoi(at) : 1;
  static int seen = 0;
  bool named = false;
  std::deque<Sent>& sent = unanswered();
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    if (it->mysql == mysql) {
      named = it->named;
      sent.erase(it);
      break;
    }
  }
  const my_bool read = next(mysql);
  if (named && number != nullptr && ++seen == faulting) {
    const unsigned int error = static_cast<unsigned int>(std::atoi(number));
    SET_CLIENT_ERROR(mysql, error, "HY000", textOf(error));
    return 1;
  }
  return read;
}

// Its statements left unanswered are forgotten: another connection may
// get the same address.
extern "C" void mysql_close(MYSQL* mysql) {
  static const auto next = real<void (*)(MYSQL*)>("mysql_close");
  std::deque<Sent>& sent = unanswered();
  for (auto it = sent.begin(); it != sent.end();) {
    it = it->mysql == mysql ? sent.erase(it) : std::next(it);
  }
  next(mysql);
}
