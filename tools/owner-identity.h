// SPDX-License-Identifier: MIT
// Run as root, a theme that another user owns is read and written as that
// user: its scan, the check of its currency, the images and .icon files
// read, a check, a prune and the install all go by the owner's rights, so
// that root's build of it is the owner's own build, status and bytes alike,
// and takes turns with the owner's runs as two runs of one user do. A link
// the owner made can then lead only where the owner could go.
//
// The identity is the file-system one (user, group and groups), which the
// kernel checks for every access to files; it drops root's rights over
// files. On Linux it belongs to one thread: it is taken on the thread that
// runs the theme, before the run's threads start, and those inherit it.
#pragma once

#include <sys/types.h>

#include <vector>

#include "theme-dir.h"

class OwnerIdentity {
 public:
  // Takes the identity of the theme's owner on the calling thread, when the
  // run is root's and the theme another user's; the theme then acts as its
  // owner. The owner's groups are those of the user database; a user that
  // is not in it gets the theme directory's group alone.
  explicit OwnerIdentity(ThemeDir& theme);
  // Gives root's identity back.
  ~OwnerIdentity();
  OwnerIdentity(const OwnerIdentity&) = delete;
  OwnerIdentity& operator=(const OwnerIdentity&) = delete;

  // The system's reason when the identity could not be taken; the run must
  // not go on then.
  int error() const { return error_; }

 private:
  bool taken_ = false;
  int error_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;  // root's, to give back
};
