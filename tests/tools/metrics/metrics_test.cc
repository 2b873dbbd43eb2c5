// The metrics file: its samples, and that promtool (when installed) takes
// it as valid exposition text.
#include "metrics/metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek::test {
namespace {

// Tests the Prometheus text that run::renderMetrics makes from a run report: the expected samples
// appear, counts from parsed run summaries are summed, parseMetrics reads back what renderMetrics
// wrote and rejects text that is no record of a run, and writeMetrics replaces the file whole with
// mode 0644 and writes through a symlink without removing it. Every test starts from sampleReport,
// a report that carries spool counts; some tests clear the spool to get the single-run form. When
// promtool is installed, it must accept the written file.
run::RunReport sampleReport() {
  run::RunReport r;
  r.startedSeconds = 1765584000.25;
  r.durationSeconds = 3.5;
  r.exitStatus = 255;
  r.counts.read = 10;
  r.counts.stored = 7;
  r.counts.duplicate = 2;
  r.counts.failed = 1;
  r.counts.interrupted = 3;
  r.transfersOk = 2;
  r.transfersFailed = 1;
  r.transfersUnknown = 1;
  r.filesDone = 2;
  r.spool = spool::SpoolCounts{4, 90.5, 1, 0, 3, 600};
  return r;
}

TEST(MetricsTest, SaysWhatTheRunDidAndWhatWaits) {
  const std::string text = run::renderMetrics(sampleReport());
  // Seconds are rendered with three decimals (1765584000.25 becomes "1765584000.250", 3.5 becomes
  // "3.500"), while counts are rendered as integers.
  for (const char* line : {
           "dorvek_last_run_timestamp_seconds 1765584000.250\n",
           "dorvek_last_run_duration_seconds 3.500\n",
           "dorvek_last_run_exit_status 255\n",
           "dorvek_last_run_bookings{outcome=\"stored\"} 7\n",
           "dorvek_last_run_bookings{outcome=\"failed\"} 1\n",
           "dorvek_last_run_transfers{result=\"unknown\"} 1\n",
           "dorvek_last_run_files{result=\"done\"} 2\n",
           "dorvek_spool_inbox_files 4\n",
           "dorvek_spool_inbox_oldest_age_seconds 90.500\n",
           "dorvek_spool_claimed_files 1\n",
           "dorvek_spool_outbox_lists 3\n",
           "dorvek_spool_outbox_oldest_age_seconds 600.000\n",
           "# TYPE dorvek_spool_failed_files gauge\n",
       }) {
    // Only the presence of each line is checked, so the order of the lines and any further lines
    // are left free.
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  run::RunReport single = sampleReport();
  // Without spool counts, no dorvek_spool_ sample is rendered at all, not even with zero values.
  single.spool.reset();
  EXPECT_EQ(run::renderMetrics(single).find("dorvek_spool_"), std::string::npos);
}

// Every count of dorVek's summaries reaches the gauges, summed over the
// run's transfers as the runner sums them.
TEST(MetricsTest, CarriesEveryCountOfTheSummaries) {
  run::RunReport r = sampleReport();
  // Counts are cleared so that the totals come only from the two summaries: read 6+4 gives 10,
  // stored 1+3 gives 4, conflicts 1+2 gives 3.
  r.counts = {};
  for (const char* text : {
           "status 255\nread 6\nstored 1\nduplicate 0\ntranslated 2\nfailed 1\ninterrupted 3\n"
           "conflicts 1\nfailovers 2\n",
           "status 0\nread 4\nstored 3\nduplicate 1\ntranslated 0\nfailed 0\ninterrupted 0\n"
           "conflicts 2\nfailovers 0\n",
       }) {
    const auto summary = parseRunSummary(text);
    ASSERT_TRUE(summary) << text;
    r.counts += summary->counts;
  }
  const std::string text = run::renderMetrics(r);
  for (const char* line : {
           "dorvek_last_run_bookings{outcome=\"read\"} 10\n",
           "dorvek_last_run_bookings{outcome=\"stored\"} 4\n",
           "dorvek_last_run_bookings{outcome=\"duplicate\"} 1\n",
           "dorvek_last_run_bookings{outcome=\"translated\"} 2\n",
           "dorvek_last_run_bookings{outcome=\"failed\"} 1\n",
           "dorvek_last_run_bookings{outcome=\"interrupted\"} 3\n",
           "dorvek_last_run_conflicts 3\n",
           "dorvek_last_run_failovers 2\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// dorVek-spool reads the last run from the file: what was written comes
// back, in either mode; what is no record of a run gives nothing.
TEST(MetricsTest, ReadsBackWhatItWrote) {
  run::RunReport single = sampleReport();
  single.spool.reset();
  for (const run::RunReport& written : {sampleReport(), single}) {
    const std::optional<run::RunReport> read = run::parseMetrics(run::renderMetrics(written));
    ASSERT_TRUE(read.has_value());
    // The round trip is judged by rendering again, so it holds whenever the report read back
    // renders to the same text.
    EXPECT_EQ(run::renderMetrics(*read), run::renderMetrics(written));
  }
  const std::string text = run::renderMetrics(sampleReport());
  // A record must begin with the run's start sample, and one malformed sample or value rejects the
  // whole text. Well-formed samples with unknown names are skipped, so newer gauges do not break
  // reading.
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"empty_before_the_first_run", "", false},
      {"without_the_start", text.substr(text.find("# HELP dorvek_last_run_duration")), false},
      {"a_line_that_is_no_sample", text + "dorvek_spool_inbox_files\n", false},
      {"a_value_that_is_no_number", text + "dorvek_spool_inbox_files 4x\n", false},
      {"unknown_samples_skipped", text + "dorvek_later_gauge{a=\"b\"} 1\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(run::parseMetrics(c.text).has_value(), c.read) << c.name;
  TempDir dir;
  std::optional<run::RunReport> none;
  // A missing file is reported as an ENOENT error, not as an empty report.
  EXPECT_EQ(run::readMetrics(dir.path() + "/missing.prom", none).code(), ENOENT);
}

TEST(MetricsTest, IsWrittenWholeAndReadableByTheExporter) {
  TempDir dir;
  const std::string path = dir.path() + "/dorvek.prom";
  ASSERT_TRUE(run::writeMetrics(path, sampleReport()).isOk());
  // A second write over an existing file must replace it: the content equals a single rendering,
  // not two.
  ASSERT_TRUE(run::writeMetrics(path, sampleReport()).isOk());
  EXPECT_EQ(TempDir::read(path), run::renderMetrics(sampleReport()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  size_t entries = 0;
  // Counting the entries shows that the temporary file used for the whole-file write was renamed
  // or removed.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it

  // A link in the exporter's directory: the file goes beside its target,
  // and the link stays.
  std::filesystem::create_directory(dir.path() + "/exporter");
  // The relative target resolves from the exporter directory to dir/dorvek.prom, the file written
  // above.
  std::filesystem::create_symlink("../dorvek.prom", dir.path() + "/exporter/dorvek.prom");
  run::RunReport later = sampleReport();
  later.exitStatus = 0;
  ASSERT_TRUE(run::writeMetrics(dir.path() + "/exporter/dorvek.prom", later).isOk());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/exporter/dorvek.prom"));
  // Reading through the link returns the new text, so the target itself was updated.
  EXPECT_EQ(TempDir::read(dir.path() + "/exporter/dorvek.prom"), run::renderMetrics(later));

  // The skip comes after every other check, so those checks still run where promtool is missing.
  if (std::system("command -v promtool >/dev/null") != 0) GTEST_SKIP() << "promtool not installed";
  // The file's text is passed to promtool on its standard input through the shell.
  const ProcessResult checked = runProcess("/bin/sh", {"-c", "promtool check metrics"}, TempDir::read(path));
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace dorvek::test
