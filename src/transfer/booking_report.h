// What the run prints about a booking on standard output: the echo line
// and the report blocks. The bytes are the program's contract with its
// caller: Latin-1, one 0xFC.
#ifndef DORVEK_TRANSFER_BOOKING_REPORT_H_
#define DORVEK_TRANSFER_BOOKING_REPORT_H_

#include <cstdint>
#include <cstdio>

#include "booking/booking_record.h"

namespace dorvek {

// Writes "<schema>, <pnr>, <date>, <time>, <type>, <code>, <cost> <verb>.\n".
void printBooking(FILE* out, const BookingRecord& r, const char* verb);

// "Funktionscode umsetzen:" with the old and the new code.
void printTranslation(FILE* out, const BookingRecord& booking, const char* newCode,
                      const char* terminalName);
// "Buchungs-Fehler:" for a booking that is stored already.
void printDuplicate(FILE* out, const BookingRecord& booking, const char* terminalName);
// "Buchungs-Fehler:" with the error number of a failed insert or commit.
void printInsertError(FILE* out, const BookingRecord& booking, const char* terminalName,
                      int32_t code);

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_BOOKING_REPORT_H_
