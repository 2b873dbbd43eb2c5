// A server that is not what it should be: one that asks for the password in
// clear, one that ignores the character set the client asked for. The run
// refuses before any booking data leaves it.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#include <thread>

#include "support/booking_line.h"
#include "support/certificates.h"
#include "support/config_file.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::TempDir;

const char kPassword[] = "Kennwort-nie-im-Klartext-4711";

// The booking file b.txt in dir: one booking of the schema, with the cost
// centre as given.
std::string writeBooking(const TempDir& dir, const std::string& schema,
                         const std::string& cost = "K1") {
  return dir.write("b.txt",
                   test::line(schema, "00001001", "05.03.2009", "07:30", "KO", "001", cost) + "\n");
}

struct FakeServerRun {
  test::ProcessResult run;
  std::string captured;  // every byte the client sent
};

// One run against tests/e2e/fake_server.py in the given mode, with
// extraConfig added to the tool's write command.
FakeServerRun runAgainstFakeServer(const TempDir& dir, const char* mode,
                                   const std::vector<std::string>& extraConfig = {},
                                   const std::vector<std::string>& serverArgs = {}) {
  const std::string capture = dir.path() + "/captured";
  const std::string portFile = dir.path() + "/port";
  std::vector<std::string> args = {DORVEK_FAKE_SERVER, mode, capture, portFile};
  args.insert(args.end(), serverArgs.begin(), serverArgs.end());
  test::StartedProcess server("/usr/bin/python3", args);
  std::string port;
  for (int i = 0; i < 300 && port.empty(); ++i) {
    if (access(portFile.c_str(), R_OK) == 0) port = TempDir::read(portFile);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FakeServerRun r;
  if (port.empty()) {
    ADD_FAILURE() << "the fake server did not start";
    return r;
  }
  const std::string config = dir.path() + "/dorvek.ini";
  test::writeConfig(config, {.database = "zeit",
                             .host = "127.0.0.1",
                             .user = "dorvek",
                             .password = kPassword,
                             .options = extraConfig});
  const std::string bookings = writeBooking(dir, "VANTORIUM");
  r.run = test::runProcess(DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "",
                           {{"MYSQL_TCP_PORT", port}, {"MYSQL_UNIX_PORT", ""}});
  server.wait();
  r.captured = TempDir::read(capture);
  return r;
}

TEST(HostileServer, ClearTextAuthenticationNeverReceivesThePassword) {
  // Asked for in the greeting, the client answers nothing; asked for after
  // its first answer, it has sent that answer (no password in it) and no
  // second one.
  const struct {
    const char* mode;
    bool clientAnswers;
  } cases[] = {{"greeting", false}, {"switch", true}};
  for (const auto& c : cases) {
    const char* mode = c.mode;
    SCOPED_TRACE(mode);
    TempDir dir;
    const FakeServerRun r = runAgainstFakeServer(dir, mode);
    const test::ProcessResult& run = r.run;

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << run.err;
    const std::string& captured = r.captured;
    EXPECT_EQ(!captured.empty(), c.clientAnswers);
    EXPECT_EQ(captured.find(kPassword), std::string::npos);
  }
}

// Inside TLS, with a certificate of the right CA, a server asks for the
// password in clear. Only a server whose name was verified gets it: with
// TLSVERIFY 0 any holder of a certificate of that CA could be answering.
TEST(HostileServer, ClearTextPasswordOnlyToAServerWhoseNameIsVerified) {
  test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl could not make the test certificates";
  const struct {
    const char* label;
    const char* certifiedName;
    std::vector<std::string> config;
    bool passwordSent;
  } cases[] = {
      {"name verified", "127.0.0.1", {"--tls-ca", certificates.file("ca.pem")}, true},
      {"name not checked",
       "db.dorvek.invalid",
       {"--tls-ca", certificates.file("ca.pem"), "--no-verify-name"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const FakeServerRun r =
        runAgainstFakeServer(dir, "tls", c.config,
                             {certificates.file(std::string(c.certifiedName) + ".pem"),
                              certificates.file(std::string(c.certifiedName) + ".key")});
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    EXPECT_FALSE(r.captured.empty()) << "no answer inside TLS: " << r.run.err;
    EXPECT_EQ(r.captured.find(kPassword) != std::string::npos, c.passwordSent) << r.run.err;
  }
}

// A server's message reaches the terminal of whoever reads stderr: every
// control byte in it is shown as \xNN, and the line stays one line.
TEST(HostileServer, ControlBytesInAServerMessageAreEscaped) {
  TempDir dir;
  const FakeServerRun r = runAgainstFakeServer(dir, "escapes");
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err.find('\n'), r.run.err.size() - 1) << r.run.err;
  for (const char c : r.run.err.substr(0, r.run.err.size() - 1)) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c));
  }
  EXPECT_NE(r.run.err.find("Access \\x1B[31mdenied\\x1B]0;Titel\\x07\\x08"), std::string::npos)
      << r.run.err;
}

// A server answers the character-set question with one column where two
// were asked for: the run refuses it without reading past the row.
TEST(HostileServer, AnswerWithTooFewColumnsIsRefused) {
  TempDir dir;
  const FakeServerRun r = runAgainstFakeServer(dir, "one-column");
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << r.run.err;
  EXPECT_NE(r.run.err.find("answer with 1 columns, 2 expected"), std::string::npos) << r.run.err;
}

// A server answers the one-row character-set question with that row and
// then some 256 MiB more, each row just under the 1 MiB packet limit. The
// run reads the answer to its end (the next statement's refusal is what
// stops it), yet its memory stays that of a run that read one row.
TEST(HostileServer, AnswerWithManyRowsKeepsOnlyTheFirst) {
  TempDir dir;
  const FakeServerRun r = runAgainstFakeServer(dir, "many-rows", {}, {"256"});
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << r.run.err;
  EXPECT_NE(r.run.err.find("rows all read"), std::string::npos) << r.run.err;
  EXPECT_LT(r.run.maxRssKiB, 64 * 1024);
}

// A client library that does not take an option (an older one without the
// plugin restriction, say) must not connect without that protection.
TEST(HostileServer, OptionTheLibraryRefusesStopsTheRun) {
  ASSERT_EQ(test::sandboxMissing(), "");
  test::AdminSession admin;
  ASSERT_TRUE(admin.ok()) << admin.error();
  const struct {
    const char* name;
    mysql_option option;
  } cases[] = {{"MARIADB_OPT_RESTRICTED_AUTH", MARIADB_OPT_RESTRICTED_AUTH},
               {"MYSQL_OPT_LOCAL_INFILE", MYSQL_OPT_LOCAL_INFILE},
               {"MYSQL_OPT_MAX_ALLOWED_PACKET", MYSQL_OPT_MAX_ALLOWED_PACKET}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestSchema schema(admin);
    TempDir dir;
    const std::string config = dir.path() + "/dorvek.ini";
    ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema.name()));
    const std::string bookings = writeBooking(dir, schema.name());
    test::Environment env = test::preloading(DORVEK_OPTION_FAULT_LIBRARY);
    env.push_back({"DORVEK_OPTION_FAULT", std::to_string(static_cast<int>(c.option))});
    const test::ProcessResult run =
        test::runProcess(DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "", env);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM " + schema.quoted() + ".Kvn321Bch"), "0");
  }
}

// A server that ignores the client's character set and talks gbk: escaped
// as latin1, 0xBF before a quote would become one gbk character and free
// the quote. The run stops before any statement with booking data.
TEST(HostileServer, ConnectionCharacterSetOtherThanLatin1IsRefused) {
  test::PrivateServer server;
  ASSERT_TRUE(server.start("--character-set-server=gbk --collation-server=gbk_chinese_ci"
                           " --skip-character-set-client-handshake")) << server.log();
  test::AdminSession admin(server.socket());
  ASSERT_TRUE(admin.ok()) << admin.error();
  test::TestSchema schema(admin);
  TempDir dir;
  const std::string config = dir.path() + "/dorvek.ini";
  ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema.name()));
  const std::string bookings = writeBooking(dir, schema.name(), "\xBF' IS NULL OR sleep(3))#");

  const test::ProcessResult run = test::runProcess(
      DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "", server.environment());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("gbk"), std::string::npos) << run.err;
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM " + schema.quoted() + ".Kvn321Bch"), "0");
}

// TLS from the configuration file to the server: with the right CA the
// bookings are stored over an encrypted connection; with another CA or a
// server certified for another name nothing is sent.
TEST(HostileServer, TlsRunStoresOnlyWithAServerThatProvesItself) {
  test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl could not make the test certificates";
  test::TlsServer tls(certificates);
  test::PrivateServer& server = tls.server();
  const struct {
    const char* label;
    const char* certifiedName;
    const char* ca;
    int status;
  } cases[] = {
      {"verified", "127.0.0.1", "ca.pem", 0},
      {"another CA", "127.0.0.1", "other.pem", 255},
      {"another name", "db.dorvek.invalid", "ca.pem", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(tls.present(c.certifiedName)) << server.log();
    test::AdminSession admin(server.socket());
    ASSERT_TRUE(admin.ok()) << admin.error();
    test::TestSchema schema(admin);
    admin.exec("CREATE USER IF NOT EXISTS tls@'127.0.0.1' IDENTIFIED BY 'Tls-Kennwort' REQUIRE SSL;"
               " GRANT ALL ON " + schema.quoted() + ".* TO tls@'127.0.0.1'");
    TempDir dir;
    const std::string config = dir.path() + "/dorvek.ini";
    ASSERT_NO_FATAL_FAILURE(test::writeConfig(config, {.database = schema.name(),
                                                       .host = "127.0.0.1",
                                                       .user = "tls",
                                                       .password = "Tls-Kennwort",
                                                       .options = {"--tls-ca", certificates.file(c.ca)}}));
    const std::string bookings = writeBooking(dir, schema.name());
    const test::ProcessResult run =
        test::runProcess(DORVEK_PROGRAM, {config, bookings, dir.path() + "/rzl.txt"}, "",
                         {{"MYSQL_TCP_PORT", std::to_string(server.port())}});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM " + schema.quoted() + ".Kvn321Bch"),
              c.status == 0 ? "1" : "0");
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("dorVek: Keine Verbindung", 0), 0u) << run.err;
    }
  }
}

}  // namespace
}  // namespace dorvek
