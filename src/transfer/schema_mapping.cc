/*
 * Sends every booking whose schema begins with "DBO" to the main schema, overwriting the
 * fixed-width field in place.
 */
#include "transfer/schema_mapping.h"

#include <cstring>

namespace dorvek {
namespace {

constexpr char kMappedPrefix[] = "DBO";
constexpr char kMainSchema[] = "VANTORIUM           ";
static_assert(sizeof kMainSchema == sizeof BookingRecord::schema);

}  // namespace

void mapSchema(BookingRecord& booking) {
  // Compares only the three prefix bytes, so "DBO" and "DBOX" both map.
  if (std::strncmp(booking.schema, kMappedPrefix, sizeof kMappedPrefix - 1) == 0) {
    std::memcpy(booking.schema, kMainSchema, sizeof kMainSchema);
  }
}

}  // namespace dorvek
