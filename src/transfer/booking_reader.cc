#include "transfer/booking_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text_input.h"
#include "transfer/booking_report.h"

namespace dorvek {

namespace {

// Reads width characters into a zero-filled field. A zero byte ends the
// field's text; whatever followed it is cleared so the area compares whole.
// The line ends read, also those behind a zero byte, add to *lineEnds.
size_t readField(TextInput& in, char* field, size_t width, uint32_t* lineEnds = nullptr) {
  size_t got = in.read(field, width);
  if (lineEnds != nullptr) *lineEnds += static_cast<uint32_t>(std::count(field, field + got, '\n'));
  if (void* zero = std::memchr(field, '\0', got)) {
    char* z = static_cast<char*>(zero);
    std::memset(z, 0, static_cast<size_t>(field + got - z));
  }
  return got;
}

}  // namespace

size_t readRestOfLine(TextInput& in, char* dst, bool* lineEnded) {
  size_t n = 0;
  bool ended = false;
  for (;;) {
    size_t run = in.plainSize();
    if (run == 0) {
      int c = in.get();
      ended = c == '\n';
      if (c == TextInput::kEof || c == '\n') break;
      if (n == kRestOfLineMax) break;  // the 501st character is lost
      dst[n++] = static_cast<char>(c);
      continue;
    }
    const char* p = in.plainData();
    size_t room = kRestOfLineMax - n;
    size_t look = run < room + 1 ? run : room + 1;
    if (const void* lf = std::memchr(p, '\n', look)) {
      size_t k = static_cast<size_t>(static_cast<const char*>(lf) - p);
      std::memcpy(dst + n, p, k);
      n += k;
      in.consume(k + 1);
      ended = true;
      break;
    }
    if (run > room) {  // the line goes on past 500: keep 500, lose the 501st
      std::memcpy(dst + n, p, room);
      n += room;
      in.consume(room + 1);
      break;
    }
    std::memcpy(dst + n, p, run);
    n += run;
    in.consume(run);
  }
  dst[n] = '\0';
  if (lineEnded != nullptr) *lineEnded = ended;
  return n;
}

ReadResult readBookingTable(TextInput& in, BookingTable& table, FILE* out,
                            std::vector<uint32_t>* lines) {
  char tail[kRestOfLineMax + 1];
  int32_t readCounter = 0;
  uint32_t line = 1;
  for (;;) {
    BookingRecord* r = table.append();
    if (r == nullptr) {
      table.shrinkToFit();
      return ReadResult::kOutOfMemory;
    }
    const uint32_t firstLine = line;
    uint32_t lineEnds = 0;
    uint32_t* counted = lines != nullptr ? &lineEnds : nullptr;
    if (readField(in, r->schema, kSchemaWidth, counted) < kSchemaWidth) {
      table.removeLast();
      break;
    }
    readField(in, r->personnelNumber, kPersonnelNumberWidth, counted);
    readField(in, r->date, kDateWidth, counted);
    readField(in, r->time, kTimeWidth, counted);
    readField(in, r->functionType, kFunctionTypeWidth, counted);
    readField(in, r->functionCode, kFunctionCodeWidth, counted);
    bool lineEnded = false;
    readRestOfLine(in, tail, &lineEnded);
    // A booking cut by a read error is no booking: it is neither echoed nor
    // kept, and the caller must not take the table for the whole file.
    if (in.error()) {
      table.removeLast();
      break;
    }
    // Only the first kCostCentreWidth characters are kept; the record is
    // zero-filled, so the area stays clean behind them.
    std::memcpy(r->costCentre, tail, strnlen(tail, kCostCentreWidth));
    if (lines != nullptr) {
      try {
        lines->push_back(firstLine);
      } catch (const std::bad_alloc&) {
        table.removeLast();
        table.shrinkToFit();
        return ReadResult::kOutOfMemory;
      }
      line = firstLine + lineEnds + (lineEnded ? 1 : 0);
    }
    r->sequenceNumber = ++readCounter;
    if (out != nullptr) printBooking(out, *r, "eingelesen");
  }
  // What the last doubling left over is given back.
  table.shrinkToFit();
  return in.error() ? ReadResult::kReadError : ReadResult::kRead;
}

ReadResult readBookingTable(const char* path, BookingTable& table, FILE* out, FileFault* fault,
                            std::vector<uint32_t>* lines) {
  TextInput in;
  FileFault opened;
  const ReadResult result = in.openOwned(path, opened) ? readBookingTable(in, table, out, lines)
                                                       : ReadResult::kCannotOpen;
  if (fault != nullptr) *fault = result == ReadResult::kReadError ? FileFault::system(in.errorCode()) : opened;
  return result;
}

}  // namespace dorvek
