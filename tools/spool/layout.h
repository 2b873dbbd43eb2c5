// Every name in the spool, made and parsed here and nowhere else
// (dorvek(5) for operators):
//
//   inbox/NAME, inbox/TERMINAL/NAME   delivered by a rename; names starting
//                                     with "." are ignored (a collector's
//                                     file in work), and so are folders
//                                     inside a terminal folder
//   work/C/[TERMINAL/]NAME            claim C: the runner's own copy of the
//                                     delivered file, tried until done
//   work/C/[TERMINAL/].copy.tmp-X     that copy while it is made (an older
//                                     runner named it .copy)
//   work/C/.list-R                    the list of run R of that file
//   work/C/.failed-R                  run R was refused for the file itself
//   outbox/rzl-R.txt                  published lists, R in run order
//   done/C/[TERMINAL/]NAME            transferred: the bytes dorVek read
//   failed/C/[TERMINAL/]NAME          failed, never followed or opened
//   failed/C/.grund                   why, one line
//   failed/C-[TERMINAL-]NAME          failed under a runner from before the
//                                     claim folders; counted, never moved
//   sequence, lock                    the service user's alone
//
// C and R come from one counter and are never reused; both are written
// with twelve digits, so names sort in the order of their numbers. A claim
// keeps the original names, so no name in done/ or failed/ is longer than
// it was in the inbox.
#ifndef DORVEK_TOOLS_SPOOL_LAYOUT_H_
#define DORVEK_TOOLS_SPOOL_LAYOUT_H_

#include <cstdint>
#include <string>

namespace dorvek::spool {

inline constexpr char kServiceUser[] = "dorvek";
inline constexpr char kCollectGroup[] = "dorvek-collect";
inline constexpr char kRecalcGroup[] = "dorvek-recalc";

inline constexpr char kInbox[] = "inbox";
inline constexpr char kWork[] = "work";
inline constexpr char kDone[] = "done";
inline constexpr char kFailed[] = "failed";
inline constexpr char kOutbox[] = "outbox";
inline constexpr char kSequence[] = "sequence";
inline constexpr char kLock[] = "lock";
inline constexpr char kReasonName[] = ".grund";
// The name the runner's copy is made beside (createBeside's scheme), then
// renamed to the booking file's: short, as a name in the inbox may be as
// long as the file system allows.
inline constexpr char kCopyName[] = "copy";
// What a runner before that scheme left of a cut-short copy.
inline constexpr char kOlderCopyName[] = ".copy";

// The spool's folders as the package makes them (systemd/dorvek.tmpfiles,
// which a test holds to this table) and the runner makes what is missing.
// inbox/ lets the collectors in (setgid: their files get the group, so the
// service can take them; sticky: each renames only its own), outbox/ the
// recalculation.
struct FolderMode {
  const char* name;
  unsigned mode;
  const char* group;
};
inline constexpr FolderMode kFolderModes[] = {
    {kInbox, 03770, kCollectGroup}, {kOutbox, 02770, kRecalcGroup}, {kWork, 0700, kServiceUser},
    {kFailed, 0750, kServiceUser},  {kDone, 0750, kServiceUser},
};
// A terminal folder in inbox/, the service's: the collectors' group (or
// one of its own), setgid; sticky, so a collector renames or removes only
// its own deliveries and never moves another's to another terminal.
inline constexpr unsigned kTerminalFolderMode = 03770;
// A claim and its terminal folder, and the counter: the service's alone.
inline constexpr unsigned kClaimMode = 0700;
inline constexpr unsigned kSequenceMode = 0600;

// "000000000042": the twelve digits of names.
std::string numberText(uint64_t number);
// Twelve digits and nothing else.
bool parseNumber(const std::string& text, uint64_t& number);

// A name the spool's own programs pass over: starting with ".".
bool isHidden(const std::string& name);

// ".list-R": run R's list in its claim.
std::string listName(uint64_t run);
bool parseListName(const std::string& name, uint64_t& run);
// dorVek's new list, made beside its place in the claim and never renamed
// into place (killed first); it holds no line, lines follow the rename.
bool isUnplacedList(const std::string& name);

// ".failed-R": run R counted against the claim's file.
std::string failedMarkerName(uint64_t run);
bool isFailedMarker(const std::string& name);

// What a crash left of a write beside its place in a claim (the runner's
// copy, a reason) other than a list, or of an older runner's copy.
bool isCutShortWrite(const std::string& name);

// "rzl-R.txt": a published list in outbox/.
std::string publishedListName(uint64_t number);

// "outbox/rzl-R.txt", "done/C": places as the lines name them.
std::string publishedPlace(uint64_t number);
std::string claimPlace(const char* folder, uint64_t number);

// failed/C-[TERMINAL-]NAME: the number at its start, when it has one.
bool parseOlderFailedName(const std::string& name, uint64_t& number);

}  // namespace dorvek::spool

#endif  // DORVEK_TOOLS_SPOOL_LAYOUT_H_
