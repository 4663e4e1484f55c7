// SPDX-License-Identifier: MIT
// Whether an SVG file loads in the SVG library that desktops draw icons
// with, read but not drawn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The most of an SVG file that is loaded: the largest icons are a few
// megabytes, and the library takes memory several times a file's size.
constexpr size_t MAX_SVG_FILE_SIZE = size_t{16} << 20;

// Why an SVG file's contents do not load, in the library's words; nothing
// when they load. What bounds the work is MAX_SVG_FILE_SIZE, which the
// caller holds contents to, and the parsers' own limits on the elements of
// a document and on the expansion of XML entities: a file is parsed, never
// drawn, and with no base location, so nothing it refers to is read, and
// time and memory grow with its size alone.
std::optional<std::string> svg_load_error(const std::string& contents);

// The library's verdict on contents: why they do not load, or nothing.
// It parses with the XML parser underneath and builds its document, as a
// program does before it draws.
std::optional<std::string> svg_library_error(const std::string& contents);

// Whether contents surely load in the library: the XML parser, with the
// library's options, reports nothing at all, the root is an svg element,
// nothing is included, and they are small enough to hold fewer elements
// than the library allows. The library takes one lock for the whole process
// for much of its work, so that loads on several threads wait on each
// other; this parse does not, builds no tree, and costs a fraction of a
// load. Where it is unsure, the library decides.
bool svg_surely_loads(const std::string& contents);
