// Reading and sorting a large booking file, the echo going to /dev/null.
// The file is DORVEK_BENCH_FILE or /tmp/dorvek-bench-1000000.txt; one that
// does not exist yet is generated there (1,000,000 bookings).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "transfer/booking_reader.h"
#include "transfer/booking_table.h"

namespace {

// Returns the benchmark file's path, reusing a file that already opens for reading whatever it
// holds; otherwise it writes a new one there, and if even that cannot be created it still returns
// the path.
std::string benchFile() {
  const char* named = std::getenv("DORVEK_BENCH_FILE");
  const std::string path = named != nullptr ? named : "/tmp/dorvek-bench-1000000.txt";
  if (FILE* existing = std::fopen(path.c_str(), "r")) {
    std::fclose(existing);
    return path;
  }
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return path;  // the run shows bookings=0
  // The fixed seed gives the engine the same sequence of numbers on every run.
  std::mt19937 engine(42);
  auto rng = [&engine] { return static_cast<unsigned>(engine()); };
  // Schemas are padded to 20 characters and function types to 5, the widths of the file's fixed
  // columns; days stop at 28, so every month gets a valid date.
  const char* schemas[] = {"DBO                 ", "VANTORIUM           ", "WERK2               "};
  const char* types[] = {"KO   ", "GE   ", "PA   ", "DG   "};
  for (int i = 0; i < 1000000; ++i) {
    std::fprintf(f, "%s%08u%02u.%02u.%04u%02u:%02u%s%03u%s\n", schemas[rng() % 3], rng() % 5000,
                 1 + rng() % 28, 1 + rng() % 12, 2020 + rng() % 6, rng() % 24, rng() % 60,
                 types[rng() % 4], rng() % 1000, "Kostenstelle 4711");
  }
  std::fclose(f);
  return path;
}

void BM_ReadAndSort(benchmark::State& state) {
  const std::string path = benchFile();
  FILE* devNull = std::fopen("/dev/null", "w");
  size_t records = 0, bytes = 0;
  // Each iteration builds a fresh table, so allocation is timed along with the read and sort; the
  // echo is flushed inside the loop so its writes are timed too.
  for (auto _ : state) {
    dorvek::BookingTable table;
    dorvek::readBookingTable(path.c_str(), table, devNull);
    dorvek::sortBookingTable(table, devNull);
    std::fflush(devNull);
    // The counters take the values from the last iteration.
    records = table.size();
    bytes = table.memoryBytes();
  }
  std::fclose(devNull);
  state.counters["bookings"] = static_cast<double>(records);
  state.counters["table_bytes_per_booking"] =
      records ? static_cast<double>(bytes) / static_cast<double>(records) : 0;
  state.counters["record_bytes"] = sizeof(dorvek::BookingRecord);
}
// Real time is measured because the work includes file I/O, and three iterations keep a run over a
// million bookings short.
BENCHMARK(BM_ReadAndSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
