// Reading the fixed-width booking file into the table.
#ifndef DORVEK_TRANSFER_BOOKING_READER_H_
#define DORVEK_TRANSFER_BOOKING_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/owned_path.h"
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
// and echoing each with "eingelesen" on out (none when out is null). For
// kCannotOpen and kReadError, *fault (when given) receives why (a missing
// file: FileFault::missing()). lines, when given, receives for each booking
// kept the line of the file it begins on, from 1: a short line's booking
// takes its fields from the lines after it, so the two counts part.
ReadResult readBookingTable(const char* path, BookingTable& table, FILE* out,
                            FileFault* fault = nullptr, std::vector<uint32_t>* lines = nullptr);

// Same, from an open input (for tests and fuzzing); in.errorCode() tells
// the errno of a kReadError.
ReadResult readBookingTable(TextInput& in, BookingTable& table, FILE* out,
                            std::vector<uint32_t>* lines = nullptr);

// The rest of the line: up to 500 characters; the line end is consumed when
// reached, the 501st character is consumed and lost. Returns the count
// stored in dst (which needs room for 501 bytes, terminator included);
// *lineEnded (when given) tells whether a line end was consumed.
size_t readRestOfLine(TextInput& in, char* dst, bool* lineEnded = nullptr);
constexpr size_t kRestOfLineMax = 500;

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_BOOKING_READER_H_
