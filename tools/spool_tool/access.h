// Who may use dorVek-spool, and what the service user may do with a
// folder.
#ifndef DORVEK_TOOLS_SPOOL_TOOL_ACCESS_H_
#define DORVEK_TOOLS_SPOOL_TOOL_ACCESS_H_

#include <sys/types.h>

#include <optional>
#include <vector>

namespace dorvek::spool_tool {

struct ServiceUser {
  uid_t uid = 0;
  std::vector<gid_t> groups;  // its own group first
};

// The user of that name and every group it is in; nothing when there is none.
std::optional<ServiceUser> lookUpUser(const char* name);

// Root, the service user, or the owner of the spool's folder (the service
// user of a spool that is not the package's): the others see the spool
// only as far as its modes let them, and would get half a picture.
bool mayUseSpool(uid_t caller, const std::optional<ServiceUser>& service, uid_t spoolOwner);

// Whether the service user may read, write and search a folder of that
// owner, group and mode, by the mode bits as the kernel applies them to a
// user that is not root (access control lists aside): what a run of the
// service needs to take the files of a terminal folder.
bool serviceMayUse(const ServiceUser& user, uid_t owner, gid_t group, mode_t mode);

// Whether the service user reads what collectors deliver into a folder of
// that group and mode: in a setgid folder their files get its group (and
// their umask leaves the others out), so the service must be a member.
bool serviceReadsDeliveries(const ServiceUser& user, gid_t group, mode_t mode);

}  // namespace dorvek::spool_tool

#endif  // DORVEK_TOOLS_SPOOL_TOOL_ACCESS_H_
