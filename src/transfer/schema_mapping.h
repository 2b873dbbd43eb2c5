// Where a booking goes: a schema beginning with "DBO" is the main schema
// VANTORIUM, every other one itself.
#ifndef DORVEK_TRANSFER_SCHEMA_MAPPING_H_
#define DORVEK_TRANSFER_SCHEMA_MAPPING_H_

#include "booking/booking_record.h"

namespace dorvek {

// Replaces a "DBO" schema of the booking by the main schema, blank-padded
// to the column's width as the file would have it.
void mapSchema(BookingRecord& booking);

}  // namespace dorvek

#endif  // DORVEK_TRANSFER_SCHEMA_MAPPING_H_
