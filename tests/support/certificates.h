// Throwaway certificates for TLS tests, made by openssl in a directory of
// their own: a CA ("ca.pem"); two server certificates it signed, one for
// the name 127.0.0.1 and one for "db.dorvek.invalid"; and a CA that signed
// nothing of the server's ("other.pem").
#ifndef DORVEK_TESTS_SUPPORT_CERTIFICATES_H_
#define DORVEK_TESTS_SUPPORT_CERTIFICATES_H_

#include <string>

#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek::test {

class TestCertificates {
 public:
  TestCertificates();
  // False when openssl could not make them.
  bool ok() const { return ok_; }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  // Server options to present the certificate for name.
  std::string serverOptions(const std::string& name) const;

 private:
  TempDir dir_;
  bool ok_ = true;
};

// A private server that presents the certificate for one name at a time;
// it is restarted only when the name changes.
class TlsServer {
 public:
  explicit TlsServer(const TestCertificates& certificates) : certificates_(certificates) {}
  // False when the server did not start; server().log() tells why.
  bool present(const std::string& name);
  PrivateServer& server() { return server_; }

 private:
  const TestCertificates& certificates_;
  PrivateServer server_;
  std::string presented_;
};

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_CERTIFICATES_H_
