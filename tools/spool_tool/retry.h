// dorVek-spool retry: failed files in failed/ back into the inbox of
// their terminal, under their own name, for the next run.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_RETRY_H_
#define DORVEK_TOOLS_SPOOL_TOOL_RETRY_H_

#include <cstdio>
#include <string>
#include <vector>

#include "spool/spool.h"
#include "spool/views.h"

namespace dorvek::spool_tool {

// The failed entry a NAME means: as status shows it ("000000000042",
// "failed/000000000042", a trailing '/' allowed), or its bytes as they
// are. Nothing when there is none.
const spool::FailedEntry* findFailed(const std::vector<spool::FailedEntry>& entries, std::string name);

// Each entry back, one line on out for each one returned and one on err
// (starting with the program's name) for each one refused or failing;
// true when every one went back.
bool retryEntries(const spool::Spool& spool, const std::vector<const spool::FailedEntry*>& entries, FILE* out,
                  FILE* err);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_RETRY_H_
