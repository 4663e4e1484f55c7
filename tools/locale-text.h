// SPDX-License-Identifier: MIT
// Messages as the locale's character set can show them.
#pragma once

#include <string>

// message, which is UTF-8 but for what it quotes (a file name may hold any
// bytes), converted to charset: bytes that are not UTF-8 are shown as \xHH,
// typographic quotes, apostrophes, the ellipsis and the no-break space that
// charset cannot hold as their ASCII forms, any other character it cannot
// hold as "?". The whole message comes out, its line end included, whatever
// the conversion meets.
std::string to_locale_charset(const char* message, const char* charset);
