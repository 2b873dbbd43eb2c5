/*
 * Decides who may run the tool and whether the service user can work in a terminal folder, using
 * passwd and group entries and the folder's owner, group and mode. lookUpUser builds the
 * ServiceUser, its uid and every group, once. The other functions only compare against that
 * ServiceUser, so a caller looks the user up first and passes the result along.
 */
#include "spool_tool/access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>

namespace dorvek::spool_tool {

std::optional<ServiceUser> lookUpUser(const char* name) {
  const passwd* pw = getpwnam(name);
  if (!pw) return std::nullopt;
  ServiceUser user;
  user.uid = pw->pw_uid;
  // The first try has room for 32 groups. If that is too few, getgrouplist returns -1 and sets
  // found to the number it needs, and the loop tries again with that size.
  int count = 32;
  for (;;) {
    user.groups.assign(static_cast<size_t>(count), 0);
    int found = count;
    if (getgrouplist(name, pw->pw_gid, user.groups.data(), &found) >= 0) {
      user.groups.resize(static_cast<size_t>(found));
      return user;
    }
    if (found <= count) return user;  // cannot happen; keep what there is
    count = found;
  }
}

bool mayUseSpool(uid_t caller, const std::optional<ServiceUser>& service, uid_t spoolOwner) {
  return caller == 0 || caller == spoolOwner || (service && caller == service->uid);
}

namespace {

bool isMember(const ServiceUser& user, gid_t group) {
  return std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end();
}

}  // namespace

bool serviceMayUse(const ServiceUser& user, uid_t owner, gid_t group, mode_t mode) {
  mode_t bits = 0;
  // Only the first class that fits counts: an owner without rights gets
  // none from the group.
  if (user.uid == owner) {
    bits = (mode & S_IRWXU) >> 6;
  } else if (isMember(user, group)) {
    bits = (mode & S_IRWXG) >> 3;
  } else {
    bits = mode & S_IRWXO;
  }
  // Only read, write and search together pass. For example, mode 0750 for a group member gives
  // bits 5, and the folder is refused.
  return bits == 7;
}

bool serviceReadsDeliveries(const ServiceUser& user, gid_t group, mode_t mode) {
  return (mode & S_ISGID) == 0 || isMember(user, group);
}

}  // namespace dorvek::spool_tool
