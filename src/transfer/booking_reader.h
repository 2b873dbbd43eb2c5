// Reading the fixed-width booking file into the table.
#ifndef DORVEK_TRANSFER_BOOKING_READER_H_
#define DORVEK_TRANSFER_BOOKING_READER_H_

#include <cstddef>
#include <cstdio>

#include "transfer/booking_table.h"

namespace dorvek {

class TextInput;

enum class ReadResult {
  kRead,          // file read to its end (possibly no booking)
  kCannotOpen,    // nothing read, nothing printed
  kReadError,     // reading failed; the bookings read whole before are kept
  kOutOfMemory,   // the table could not grow; the bookings so far are kept
};

// Reads every booking of the file at path into table, numbering them from 1
// and echoing each with "eingelesen" on out. For kCannotOpen and
// kReadError, *errorCode (when given) receives the errno; ENOENT is a
// missing file.
ReadResult readBookingTable(const char* path, BookingTable& table, FILE* out,
                            int* errorCode = nullptr);

// Same, from an open input (for tests and fuzzing); in.errorCode() tells
// the errno of a kReadError.
ReadResult readBookingTable(TextInput& in, BookingTable& table, FILE* out);

// The rest of the line: up to 500 characters; the line end is consumed when
// reached, the 501st character is consumed and lost. Returns the count
// stored in dst (which needs room for 501 bytes, terminator included).
size_t readRestOfLine(TextInput& in, char* dst);
constexpr size_t kRestOfLineMax = 500;

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_BOOKING_READER_H_
