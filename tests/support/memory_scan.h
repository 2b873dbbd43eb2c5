// Looks through this process's heap for bytes a secret left behind: after
// a buffer or a library copy was freed, what was in it stays until the
// memory is used again. The needle is handed over masked, so the search
// itself never puts it in memory in clear.
#ifndef DORVEK_TESTS_SUPPORT_MEMORY_SCAN_H_
#define DORVEK_TESTS_SUPPORT_MEMORY_SCAN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvek::test {

// Why the heap cannot be searched in this build ("" when it can).
std::string memoryScanUnsupported();

// Fills out with printable bytes that nothing else in the process holds
// (they depend on the process and the call), as a stand-in for a secret.
void fillUnique(char* out, size_t size);

// The bytes of clear, each XOR a fixed mask.
std::string masked(std::string_view clear);

// Whether the heap and the anonymous mappings (not the stack) hold the
// bytes that maskedNeedle stands for.
bool heapHolds(std::string_view maskedNeedle);

}  // namespace dorvek::test

#endif  // DORVEK_TESTS_SUPPORT_MEMORY_SCAN_H_
