#include "support/run_output.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace dorvek::test {
namespace {

// The place a stderr line gives after marker; 0 when it gives none.
size_t placeAfter(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  if (at == std::string::npos) return 0;
  return std::strtoul(line.c_str() + at + marker.size(), nullptr, 10);
}

}  // namespace

RunOutput parseRunOutput(const std::string& out, const std::string& err) {
  RunOutput run;
  std::istringstream outLines(out);
  std::string line, pnr;
  while (std::getline(outLines, line)) {
    // Whole lines only: output cut short may end in half an echo. The
    // schema's 20 columns and ", " come before the personnel number.
    if (line.ends_with(" geschrieben.") && !outLines.eof()) {
      run.echoLines.push_back(line);
      run.echoed.push_back(line.substr(std::min<size_t>(line.size(), 22), 8));
    }
    // A report block names the booking a few lines before its verdict.
    if (line.starts_with(" Personalnummer: ")) pnr = line.substr(17, 8);
    if (line.find("existiert schon") != std::string::npos || line == " SQL-Fehler: 1062") {
      run.reported.insert(pnr);
    }
  }
  std::istringstream errLines(err);
  while (std::getline(errLines, line)) {
    run.errLines.push_back(line);
    const size_t inDoubt = line.starts_with("dorVek: COMMIT fuer Buchung ")
                               ? placeAfter(line, "COMMIT fuer Buchung ")
                               : placeAfter(line, ", ob Buchung ");
    if (inDoubt != 0) run.uncertain.insert(inDoubt);
    if (const size_t n = placeAfter(line, " versagte bei Buchung "); n != 0) {
      run.failedOver.insert(n);
    }
  }
  return run;
}

}  // namespace dorvek::test
