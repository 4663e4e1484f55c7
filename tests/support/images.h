// SPDX-License-Identifier: MIT
// Image files of the tests' own making.
#pragma once

#include <string>

// A PNG of the given size whose pixels derive from seed.
std::string png_image(int width, int height, bool alpha, int seed = 0);
// A two-colour XPM image.
std::string xpm_image(int width, int height);
