// What the crash tests against the sandbox server share: a schema of their
// own, a configuration file for it, and booking lines of that schema.
#ifndef DORVEK_TESTS_CRASH_SERVER_CRASH_TEST_H_
#define DORVEK_TESTS_CRASH_SERVER_CRASH_TEST_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/booking_line.h"
#include "support/config_file.h"
#include "support/crash_states.h"
#include "support/sandbox.h"
#include "support/temp_file.h"

namespace dorvek {

class ServerCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::sandboxMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = test::crash::shimMissing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(admin.ok()) << admin.error();
    schema.emplace(admin);
    config = outside.path() + "/dorvek.ini";
    ASSERT_NO_FATAL_FAILURE(test::writeRootConfig(config, schema->name()));
    padded = schema->name();
    padded.resize(20, ' ');
  }

  // One booking of the schema, with its line end.
  std::string booking(const std::string& pnr, const std::string& date,
                      const std::string& time = "07:00", const std::string& type = "KO") const {
    return test::line(schema->name(), pnr, date, time, type, "001", "K1") + "\n";
  }

  // How many bookings the server holds, as text.
  std::string stored() {
    return admin.value("SELECT COUNT(*) FROM " + schema->quoted() + ".Kvn321Bch");
  }

  test::AdminSession admin;
  std::optional<test::TestSchema> schema;
  test::TempDir outside;  // the configuration file, and what a test keeps out of the trace
  std::string config;
  std::string padded;  // the schema as the bookings carry it
};

}  // namespace dorvek

#endif  // DORVEK_TESTS_CRASH_SERVER_CRASH_TEST_H_
