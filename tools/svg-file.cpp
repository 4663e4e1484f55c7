// SPDX-License-Identifier: MIT
#include "svg-file.h"

#include <dlfcn.h>
#include <librsvg/rsvg.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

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

// What the parse of one document met, on this thread.
struct ParseNotes {
  bool reported = false;  // the parser reported anything
  int elements = 0;       // started so far
  bool svg_root = false;  // the root is an svg element of no or the SVG namespace
};
thread_local ParseNotes parse_notes;

void note_report(void*, xmlErrorPtr) { parse_notes.reported = true; }

// Only the root is looked at, and no element is kept: a document without
// its tree takes a fraction of the parse.
void note_element(void*, const xmlChar* name, const xmlChar*, const xmlChar* uri, int,
                  const xmlChar**, int, int, const xmlChar**) {
  if (parse_notes.elements++ != 0) return;
  parse_notes.svg_root =
      strcmp(reinterpret_cast<const char*>(name), "svg") == 0 &&
      (!uri || strcmp(reinterpret_cast<const char*>(uri), "http://www.w3.org/2000/svg") == 0);
}

// The XML parser's functions that the quick parse calls. Like the SVG
// library, the parser is opened on first use: a build never maps it, nor
// the Unicode libraries it needs, which took a sixth of the start of every
// run (a millisecond).
struct XmlParser {
  decltype(&xmlSAXVersion) sax_version;
  decltype(&xmlNewParserCtxt) new_parser_ctxt;
  decltype(&xmlFreeParserCtxt) free_parser_ctxt;
  decltype(&xmlDictSize) dict_size;
  decltype(&xmlCtxtReadMemory) ctxt_read_memory;
  decltype(&xmlFreeDoc) free_doc;
};

// The parser, set up; null when it cannot be opened, and the SVG library,
// which needs it too, then tells why.
const XmlParser* xml_parser() {
  static const std::optional<XmlParser> parser = []() -> std::optional<XmlParser> {
    void* library = dlopen(XML_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    XmlParser found;
    decltype(&xmlInitParser) init_parser;
    if (!find(found.sax_version, "xmlSAXVersion") ||
        !find(found.new_parser_ctxt, "xmlNewParserCtxt") ||
        !find(found.free_parser_ctxt, "xmlFreeParserCtxt") ||
        !find(found.dict_size, "xmlDictSize") ||
        !find(found.ctxt_read_memory, "xmlCtxtReadMemory") || !find(found.free_doc, "xmlFreeDoc") ||
        !find(init_parser, "xmlInitParser"))
      return std::nullopt;
    // The parser sets up its global state on first use, which two threads
    // must not do at once.
    init_parser();
    return found;
  }();
  return parser ? &*parser : nullptr;
}

// The parser's handlers with the library's declarations and entities, but
// no tree of elements.
xmlSAXHandler rootless_handler(const XmlParser& xml) {
  xmlSAXHandler handler;
  xml.sax_version(&handler, 2);
  handler.startElementNs = note_element;
  handler.endElementNs = nullptr;
  handler.characters = nullptr;
  handler.ignorableWhitespace = nullptr;
  handler.cdataBlock = nullptr;
  handler.comment = nullptr;
  handler.processingInstruction = nullptr;
  handler.reference = nullptr;
  handler.serror = note_report;
  return handler;
}

// A parser context for each thread, used again for every document it
// parses: making and freeing a context, and a document that shares its
// dictionary of names, take a lock of the parser's for the whole process,
// on which the threads of a check would wait longer than they parse.
class ThreadParser {
 public:
  ThreadParser() = default;
  ~ThreadParser() {
    if (context_) xml_parser()->free_parser_ctxt(context_);
  }
  ThreadParser(const ThreadParser&) = delete;
  ThreadParser& operator=(const ThreadParser&) = delete;

  // With the handlers of rootless_handler; null when there is no memory.
  // The dictionary keeps the names of every document the context parsed,
  // and it is made anew once they are many.
  xmlParserCtxtPtr context(const XmlParser& xml) {
    if (context_ && xml.dict_size(context_->dict) > MAX_NAMES_KEPT) {
      xml.free_parser_ctxt(context_);
      context_ = nullptr;
    }
    if (!context_ && (context_ = xml.new_parser_ctxt())) {
      static const xmlSAXHandler handler = rootless_handler(xml);
      *context_->sax = handler;
    }
    return context_;
  }

 private:
  static constexpr int MAX_NAMES_KEPT = 100000;
  xmlParserCtxtPtr context_ = nullptr;
};
thread_local ThreadParser thread_parser;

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
  const XmlParser* xml = xml_parser();
  if (!xml) return false;
  xmlParserCtxtPtr parser = thread_parser.context(*xml);
  if (!parser) return false;
  parse_notes = ParseNotes{};
  // The document keeps no names in the context's dictionary, so that
  // freeing it leaves the dictionary alone.
  xmlDocPtr document =
      xml->ctxt_read_memory(parser, contents.data(), int(contents.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NODICT);
  const bool clean =
      !parse_notes.reported && parser->wellFormed && parser->nsWellFormed && parse_notes.svg_root;
  if (document) xml->free_doc(document);
  return clean;
}

std::optional<std::string> svg_load_error(const std::string& contents) {
  if (svg_surely_loads(contents)) return std::nullopt;
  LoadSlots& slots = load_slots();
  slots.take();
  std::optional<std::string> verdict = svg_library_error(contents);
  slots.give_back();
  return verdict;
}
