// SPDX-License-Identifier: MIT
// Internal consistency checks of the writer and the build.
//
// A failed check is a fault in this program, never in its input: it names the
// program's source, the operation and the expression that failed, and aborts.
// The source name and the expression texts are the ones these checks have
// always been reported with, kept for whoever matches crash reports.
#pragma once

#include <glib.h>

#define check_invariant(condition, expression_text)                                        \
  do {                                                                                     \
    if (G_UNLIKELY(!(condition)))                                                          \
      g_assertion_message_expr(nullptr, "tools/verezovivuravod", __LINE__, __func__,       \
                               expression_text);                                           \
  } while (0)
