/*
 * Builds and parses every spool name: twelve-digit zero-padded numbers, a claim's list and
 * failure-marker names, the published list name and its outbox place, and a numbered claim's place
 * in a folder. The parsers return false for a name that does not fit. The classifiers sort what a
 * crash left in a claim, using placedNameOf.
 */
#include "spool/layout.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/durable_file.h"

namespace dorvek::spool {
namespace {

constexpr char kListPrefix[] = ".list-";
constexpr char kFailedPrefix[] = ".failed-";
// The name an older dorVek gave a list it had not yet renamed into place.
constexpr char kOlderUnplacedListPrefix[] = ".rzl-";
constexpr size_t kNumberDigits = 12;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string numberText(uint64_t number) {
  char text[24];
  // A buffer of 24 holds the twenty digits of any uint64_t and its NUL; 42 prints as 000000000042.
  std::snprintf(text, sizeof text, "%012" PRIu64, number);
  return text;
}

bool parseNumber(const std::string& text, uint64_t& number) {
  if (text.size() != kNumberDigits || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // Twelve decimal digits stay below 10^12, so strtoull cannot overflow here.
  number = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string listName(uint64_t run) { return kListPrefix + numberText(run); }

bool parseListName(const std::string& name, uint64_t& run) {
  // sizeof counts the NUL, so minus one is the six characters of ".list-": ".list-000000000007"
  // gives run 7.
  return startsWith(name, kListPrefix) && parseNumber(name.substr(sizeof kListPrefix - 1), run);
}

bool isUnplacedList(const std::string& name) {
  return startsWith(placedNameOf(name), kListPrefix) || startsWith(name, kOlderUnplacedListPrefix);
}

std::string failedMarkerName(uint64_t run) { return kFailedPrefix + numberText(run); }

bool isFailedMarker(const std::string& name) { return startsWith(name, kFailedPrefix); }

bool isCutShortWrite(const std::string& name) {
  return name == kOlderCopyName || (!placedNameOf(name).empty() && !isUnplacedList(name));
}

std::string publishedListName(uint64_t number) { return "rzl-" + numberText(number) + ".txt"; }

std::string publishedPlace(uint64_t number) { return std::string(kOutbox) + "/" + publishedListName(number); }

std::string claimPlace(const char* folder, uint64_t number) { return std::string(folder) + "/" + numberText(number); }

bool parseOlderFailedName(const std::string& name, uint64_t& number) {
  // Only the first twelve characters are read, so "000000000042-T1-name" gives 42; a shorter name
  // yields a shorter string, which parseNumber refuses.
  return parseNumber(name.substr(0, kNumberDigits), number);
}

}  // namespace dorvek::spool
