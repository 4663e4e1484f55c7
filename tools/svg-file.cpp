// SPDX-License-Identifier: MIT
#include "svg-file.h"

#include <dlfcn.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "theme-dir.h"

namespace {

// Beyond a few threads, loads in the library only wait on each other and
// spin.
constexpr int MAX_CONCURRENT_LOADS = 4;

// A file of this size holds far fewer elements than the library takes (a
// million), whatever it holds.
constexpr size_t SURELY_FEW_ELEMENTS_SIZE = size_t{1} << 20;

class LoadSlots {
 public:
  void take() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return taken_ < MAX_CONCURRENT_LOADS; });
    taken_++;
  }
  void give_back() {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_--;
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int taken_ = 0;
};

LoadSlots& load_slots() {
  static LoadSlots* slots = new LoadSlots;  // never destroyed: threads may outlive main's end
  return *slots;
}

// Whether the parser reported anything on this thread since it was reset.
thread_local bool parser_reported = false;

void note_report(void*, xmlErrorPtr) { parser_reported = true; }

bool is_svg_root(const xmlDoc* document) {
  const xmlNode* root = xmlDocGetRootElement(document);
  if (!root || strcmp(reinterpret_cast<const char*>(root->name), "svg") != 0) return false;
  return !root->ns ||
         strcmp(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg") == 0;
}

using LoadFromData = RsvgHandle* (*)(const guint8*, gsize, GError**);

// The library's loader, or null with why in failure. It is opened on first
// use, so that a build, run as root for every package, never maps it and
// the dozens of drawing libraries it needs.
LoadFromData library_loader(std::string& failure) {
  static std::string why;
  static const LoadFromData loader = [] {
    void* library = dlopen(SVG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* symbol = library ? dlsym(library, "rsvg_handle_new_from_data") : nullptr;
    if (!symbol) why = dlerror();
    return reinterpret_cast<LoadFromData>(symbol);
  }();
  failure = why;
  return loader;
}

}  // namespace

std::optional<std::string> svg_library_error(const std::string& contents) {
  std::string failure;
  const LoadFromData load = library_loader(failure);
  if (!load) return "the SVG library cannot be opened to load it: " + failure;
  GError* error = nullptr;
  RsvgHandle* handle =
      load(reinterpret_cast<const guint8*>(contents.data()), contents.size(), &error);
  if (handle) {
    g_object_unref(handle);
    return std::nullopt;
  }
  std::string reason = error ? error->message : "the library gives no reason";
  if (error) g_error_free(error);
  while (!reason.empty() && g_ascii_isspace(reason.back())) reason.pop_back();
  return reason;
}

bool svg_surely_loads(const std::string& contents) {
  if (contents.size() > SURELY_FEW_ELEMENTS_SIZE || contents.find("XInclude") != std::string::npos)
    return false;
  // The parser sets up its global state on first use, which two threads
  // must not do at once.
  static const bool parser_ready = (xmlInitParser(), true);
  (void)parser_ready;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return false;
  parser->sax->serror = note_report;
  parser_reported = false;
  xmlDocPtr document = xmlCtxtReadMemory(parser, contents.data(), int(contents.size()), nullptr,
                                         nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
  const bool clean = document && !parser_reported && parser->wellFormed && parser->nsWellFormed &&
                     is_svg_root(document);
  if (document) xmlFreeDoc(document);
  xmlFreeParserCtxt(parser);
  return clean;
}

std::optional<std::string> svg_load_error(int fd) {
  const std::optional<std::string> contents = read_open_file(fd, MAX_SVG_FILE_SIZE);
  if (!contents)
    return errno == EFBIG ? "it is larger than 16 MiB, more than any icon needs"
                          : std::string(g_strerror(errno));
  if (svg_surely_loads(*contents)) return std::nullopt;
  LoadSlots& slots = load_slots();
  slots.take();
  std::optional<std::string> verdict = svg_library_error(*contents);
  slots.give_back();
  return verdict;
}
