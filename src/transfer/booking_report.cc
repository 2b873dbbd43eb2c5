/*
 * Prints bookings on standard output. printBooking builds the whole echo line in a stack buffer
 * and writes it once. The three report blocks share printReportHead for their first six lines,
 * then add the function code, terminal name and cost centre, each with its own ending.
 */
#include "transfer/booking_report.h"

#include <cstring>

namespace dorvek {
namespace {

// The fields every report block opens with.
void printReportHead(FILE* out, const char* title, const BookingRecord& b) {
  std::fprintf(out,
               "%s:\n Schema:         %s\n Personalnummer: %s\n"
               " Datum:          %s\n Uhrzeit:        %s\n Funktionstyp:   %s\n",
               title, b.schema, b.personnelNumber, b.date, b.time, b.functionType);
}

}  // namespace

void printBooking(FILE* out, const BookingRecord& r, const char* verb) {
  // Assembled first and written once: the echo runs for every booking.
  char line[sizeof(BookingRecord) + 64];
  char* p = line;
  auto put = [&p](const char* text, size_t cap) {
    // Bounding strnlen by the area's size keeps in bounds a field that fills its area with no zero
    // inside it.
    size_t n = strnlen(text, cap);
    std::memcpy(p, text, n);
    p += n;
  };
  const char* fields[] = {r.schema,       r.personnelNumber, r.date,      r.time,
                          r.functionType, r.functionCode,    r.costCentre};
  const size_t caps[] = {sizeof r.schema,       sizeof r.personnelNumber, sizeof r.date,
                         sizeof r.time,         sizeof r.functionType,    sizeof r.functionCode,
                         sizeof r.costCentre};
  for (size_t i = 0; i < 7; ++i) {
    if (i > 0) put(", ", 2);
    put(fields[i], caps[i]);
  }
  put(" ", 1);
  put(verb, 32);
  put(".\n", 2);
  // fwrite_unlocked writes without taking the stream's lock; the line has no terminator, so its
  // length is p - line.
  fwrite_unlocked(line, 1, static_cast<size_t>(p - line), out);
}

void printTranslation(FILE* out, const BookingRecord& b, const char* newCode,
                      const char* terminalName) {
  printReportHead(out, "Funktionscode umsetzen", b);
  std::fprintf(out,
               " Meldungsart:    %s (alt)  =>  %s (neu)\n Terminalname:   %s\n"
               " Kostenstelle:   %s\n\n",
               b.functionCode, newCode, terminalName, b.costCentre);
}

void printDuplicate(FILE* out, const BookingRecord& b, const char* terminalName) {
  printReportHead(out, "Buchungs-Fehler", b);
  std::fprintf(out,
               " Meldungsart:    %s\n Terminalname:   %s\n Kostenstelle:   %s\n"
               " Fehler: Buchung mit dem Schl\xFC"
               "ssel existiert schon \n",
               b.functionCode, terminalName, b.costCentre);
}

void printInsertError(FILE* out, const BookingRecord& b, const char* terminalName,
                      int32_t code) {
  printReportHead(out, "Buchungs-Fehler", b);
  // Unlike the other blocks, this one ends with a blank line and then a separator line.
  std::fprintf(out,
               " Meldungsart:    %s\n Terminalname:   %s\n Kostenstelle:   %s\n"
               " SQL-Fehler: %d\n\n---\n",
               b.functionCode, terminalName, b.costCentre, static_cast<int>(code));
}

}  // namespace dorvek
