// SPDX-License-Identifier: MIT
// Runs of a program in a locale that the machine may not have installed.
#pragma once

#include <optional>
#include <string>

#include "run-tool.h"

// Run options for the locale NAME.CHARSET (as "de_DE", "UTF-8") in every
// category: the machine's own, or one that localedef compiles into dir;
// none when neither can be had. LANGUAGE is cleared, so that the locale alone
// decides the language of the messages.
std::optional<RunOptions> run_in_locale(const TempDir& dir, const std::string& name,
                                        const std::string& charset);
