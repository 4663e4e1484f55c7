// SPDX-License-Identifier: MIT
#include "owner-identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The groups of the calling thread alone: the C library's setgroups() sets
// those of every thread of the process, which would change them under
// other runs' threads.
int set_thread_groups(const std::vector<gid_t>& groups) {
  return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.data()));
}

std::vector<gid_t> thread_groups() {
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? size_t(count) : 0);
  if (count > 0 && getgroups(count, groups.data()) != count) groups.clear();
  return groups;
}

// The owner's group and groups as the user database gives them; the theme
// directory's group alone for an owner that is not in it.
std::vector<gid_t> owner_groups(const ThemeDir& theme, gid_t& group) {
  group = theme.group();
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(theme.owner(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {group};
  group = found->pw_gid;
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(found->pw_name, group, groups.data(), &count) >= 0) {
      groups.resize(size_t(count));
      return groups;
    }
    groups.resize(size_t(count) > groups.size() ? size_t(count) : groups.size() * 2);
  }
}

// setfsuid() and setfsgid() tell no error: they give the identity before,
// and asking with an impossible one gives the identity now.
bool is_fs_identity(uid_t uid, gid_t gid) {
  return uid_t(setfsuid(uid_t(-1))) == uid && gid_t(setfsgid(gid_t(-1))) == gid;
}

}  // namespace

OwnerIdentity::OwnerIdentity(ThemeDir& theme) {
  if (!theme.as_root() || theme.owner() == 0) return;
  gid_ = getegid();
  groups_ = thread_groups();
  gid_t group = 0;
  const std::vector<gid_t> groups = owner_groups(theme, group);
  taken_ = true;
  if (set_thread_groups(groups) != 0) {
    error_ = errno;
    return;
  }
  setfsgid(group);
  setfsuid(theme.owner());
  if (!is_fs_identity(theme.owner(), group)) {
    error_ = EPERM;
    return;
  }
  theme.act_as_owner();
}

OwnerIdentity::~OwnerIdentity() {
  if (!taken_) return;
  setfsuid(geteuid());
  setfsgid(gid_);
  set_thread_groups(groups_);
}
