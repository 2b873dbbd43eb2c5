/*
 * Makes a throwaway CA, a second unrelated CA and two server certificates signed by the first, by
 * running openssl shell commands into a private temporary directory. TlsServer starts a
 * PrivateServer with the options for one certificate and restarts it only when a different name is
 * asked for.
 */
#include "support/certificates.h"

#include <sys/stat.h>

#include <cstdlib>

namespace dorvek::test {

TestCertificates::TestCertificates() {
  chmod(dir_.path().c_str(), 0755);  // the server runs as another user
  // d opens a single quote before the directory, and each use appends a file name and the closing
  // quote, so d + "ca.key'" makes '<dir>/ca.key' one shell word even if the path holds spaces.
  const std::string d = "'" + dir_.path() + "/";
  // Each signed certificate takes three steps: a key and request, an extension file that carries
  // its subjectAltName, then signing by ca.pem with a serial file.
  const auto signedFor = [&d](const std::string& name, const std::string& altName) {
    return "openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + d + name +
           ".key' -out " + d + name + ".csr' && printf 'subjectAltName=" + altName +
           "\\n' >" + d + name + ".ext' && openssl x509 -req -days 2 -in " + d + name +
           ".csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial -extfile " + d +
           name + ".ext' -out " + d + name + ".pem'";
  };
  // The CA comes first because the signed certificates need ca.pem and ca.key. The chmod comes
  // last and puts '*' outside the quotes, so the glob reaches every file, keys included.
  const std::string commands[] = {
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=dorvek test CA'"
      " -keyout " + d + "ca.key' -out " + d + "ca.pem'",
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=other CA'"
      " -keyout " + d + "other.key' -out " + d + "other.pem'",
      signedFor("127.0.0.1", "IP:127.0.0.1"),
      signedFor("db.dorvek.invalid", "DNS:db.dorvek.invalid"),
      "chmod 0644 " + d + "'*",
  };
  for (const std::string& command : commands) {
    // The && stops std::system from running once one command has failed, so ok_ stays false and
    // the rest are skipped.
    ok_ = ok_ && std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
}

std::string TestCertificates::serverOptions(const std::string& name) const {
  return "--ssl-cert='" + file(name + ".pem") + "' --ssl-key='" + file(name + ".key") + "'";
}

bool TlsServer::present(const std::string& name) {
  if (presented_ == name) return true;
  server_.stop();
  // The name is cleared before the start, so after a failed start the next call tries again and
  // does not return early.
  presented_.clear();
  if (!server_.start(certificates_.serverOptions(name))) return false;
  presented_ = name;
  return true;
}

}  // namespace dorvek::test
