/*
 * Runs Expat over a whole document with namespace processing, calling an XmlHandler's start and
 * end with each name split into namespace and local part. End also receives the text gathered
 * directly in that element. The C callbacks share one State through the parser's user data, where
 * a stack of text buffers is pushed on each start and popped on each end. A document type
 * declaration stops the parse and gets its own message.
 */
#include "storage/xml.hpp"

#include <expat.h>

#include <memory>
#include <vector>

namespace storage {

namespace {

// Expat joins a namespace and a local name with this byte; a name without a namespace has none,
// giving an empty namespace.
constexpr char kSep = '\x01';

XmlName split_name(const char* name) {
  std::string_view n(name);
  std::size_t sep = n.find(kSep);
  if (sep == std::string_view::npos) return {{}, n};
  return {n.substr(0, sep), n.substr(sep + 1)};
}

struct State {
  XML_Parser parser;
  const XmlHandler* handler;
  std::vector<std::string> texts;
  bool refused = false;
};

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* st = static_cast<State*>(data);
  st->texts.emplace_back();
  if (st->handler->start) st->handler->start(split_name(name));
}

void on_end(void* data, const XML_Char* name) {
  auto* st = static_cast<State*>(data);
  std::string text = std::move(st->texts.back());
  st->texts.pop_back();
  if (st->handler->end) st->handler->end(split_name(name), text);
}

void on_text(void* data, const XML_Char* s, int len) {
  auto* st = static_cast<State*>(data);
  // Text goes only to the innermost open element, so a parent's text leaves out its children's.
  if (!st->texts.empty()) st->texts.back().append(s, static_cast<std::size_t>(len));
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* st = static_cast<State*>(data);
  st->refused = true;
  // Stopping makes XML_Parse report an error; `refused` tells this case apart from bad XML.
  XML_StopParser(st->parser, XML_FALSE);
}

}  // namespace

base::Status parse_xml(std::string_view document, const XmlHandler& handler) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, kSep),
                                                                      &XML_ParserFree);
  if (!parser) return base::fail("The server's answer could not be read: out of memory");
  State st{parser.get(), &handler, {}};
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_Parse takes an int length, so larger documents are refused before the cast.
  if (document.size() > static_cast<std::size_t>(INT32_MAX)) return base::fail("The server's answer is too large");
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_ERROR) {
    if (st.refused) return base::fail("The server's answer declares a document type, which is not accepted");
    return base::fail(std::string("The server's answer is not valid XML: ") +
                      XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  return {};
}

}  // namespace storage
