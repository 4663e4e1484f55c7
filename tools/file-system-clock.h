// SPDX-License-Identifier: MIT
// The clock a file system stamps changes with, read through a file of it:
// touching the file sets its status-change time to that clock's now. Unlike
// the system's clocks, it has the file system's own granularity (whole
// seconds on some), and where the kernel gives fine-grained times to files
// whose times were just looked at, and coarse ones to the rest, it already
// holds both: every time it stamps is not earlier than any stamped before.
#pragma once

#include <time.h>

// Whether a is later than b.
bool later(const timespec& a, const timespec& b);

// Touches the file open at fd, setting its modification time to mtime
// (UTIME_NOW for the file system's now), until its status-change time is
// later than moment, pausing between tries; gives that time. On a file
// system whose clock does not move within a few seconds, it gives the last
// time it read. Where the file's times cannot be set, it gives the system's
// real time instead.
timespec stamp_later_than(int fd, const timespec& moment, const timespec& mtime);

// The moment a scan begins, on the clock of the file system that holds the
// file open at probe_fd (which it touches): whatever that file system
// changed before has an earlier time, whatever it changes afterwards a time
// not earlier.
timespec scan_start_time(int probe_fd);
