/*
 * Turns a PROPFIND multistatus body into one DavResponse per DAV:response element, then maps an
 * href to a decoded absolute path and such a path to a child name of a folder. parse_multistatus
 * is driven by parse_xml's start and end callbacks and tracks, in shared flags, whether it is
 * inside a response and a propstat. Each propstat's values wait in `props` until its status is
 * known. child_name takes what href_path returns.
 */
#include "storage/webdav_multistatus.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "storage/http.hpp"
#include "storage/names.hpp"
#include "storage/xml.hpp"

namespace storage {

namespace {

constexpr std::string_view kDav = "DAV:";

}  // namespace

Result<std::vector<DavResponse>> parse_multistatus(std::string_view xml) {
  std::vector<DavResponse> out;
  // Reset at each response start; `props` is reset at each propstat start, so values never leak
  // between them.
  DavResponse cur;
  Metadata props;
  bool in_response = false, in_propstat = false, typed = false, collection = false;
  std::string status;
  XmlHandler h;
  h.start = [&](XmlName n) {
    // Elements outside the DAV: namespace change no state, so foreign properties nested in a
    // propstat are skipped.
    if (n.ns != kDav) return;
    if (n.local == "response") {
      in_response = true;
      cur = {};
    } else if (n.local == "propstat" && in_response) {
      in_propstat = true;
      props = {};
      typed = collection = false;
      status.clear();
    } else if (n.local == "resourcetype" && in_propstat) {
      typed = true;
    } else if (n.local == "collection" && in_propstat) {
      collection = true;
    }
  };
  h.end = [&](XmlName n, std::string_view text) {
    if (n.ns != kDav || !in_response) return;
    // Only the href directly under response, not inside a propstat, names the resource; a second
    // such href replaces the first.
    if (n.local == "href" && !in_propstat) {
      cur.href = text;
    } else if (n.local == "getcontentlength" && in_propstat) {
      std::string_view t = text;
      while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t')) t.remove_suffix(1);
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // Only a whole decimal number counts: "12a" or blank text leaves content_length unset.
      if (ec == std::errc{} && end == t.data() + t.size() && !t.empty()) props.content_length = v;
    } else if (n.local == "getetag" && in_propstat) {
      std::string_view t = text;
      while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r'))
        t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
      // A tag travels back in a header: one with a line break in it is not used.
      if (t.find_first_of("\r\n") == std::string_view::npos) props.etag = t;
    } else if (n.local == "getlastmodified" && in_propstat) {
      if (auto secs = parse_http_date(text)) props.last_modified = Time{*secs, 0};
    } else if (n.local == "status" && in_propstat) {
      status = text;
    } else if (n.local == "propstat") {
      in_propstat = false;
      // "HTTP/1.1 200 OK" matches, while "HTTP/1.1 404 Not Found" does not, so that propstat's
      // values are dropped. Several 200 propstats merge, and later values overwrite earlier ones.
      if (status.find(" 200") != std::string::npos) {
        cur.ok = true;
        // Without a resource type the answer leaves open what the name is.
        if (typed) cur.meta.mode = collection ? Mode::folder : Mode::file;
        if (props.content_length) cur.meta.content_length = props.content_length;
        if (props.last_modified) cur.meta.last_modified = props.last_modified;
        if (!props.etag.empty()) cur.meta.etag = props.etag;
      }
    } else if (n.local == "response") {
      in_response = false;
      // Pushed even when no propstat succeeded; `ok` stays false then.
      out.push_back(std::move(cur));
    }
  };
  if (auto s = parse_xml(xml, h); !s) return base::fail(s.error());
  return out;
}

std::optional<std::string> href_path(std::string_view href, std::string_view origin, std::string_view request_path) {
  std::string path;
  if (std::size_t sep = href.find("://"); sep != std::string_view::npos && href.find('/') > sep) {
    std::size_t path_at = href.find('/', sep + 3);
    std::string_view href_origin = href.substr(0, path_at);
    if (!base::ascii_equal_nocase(href_origin, origin)) return std::nullopt;
    path = path_at == std::string_view::npos ? "/" : std::string(href.substr(path_at));
  } else if (href.starts_with("//")) {
    return std::nullopt;  // another server, scheme-relative
  } else if (href.starts_with("/")) {
    path = std::string(href);
  } else {
    // Relative to the folder of the request (the request itself when it names a folder).
    std::string_view dir = request_path.substr(0, request_path.rfind('/') + 1);
    path = std::string(dir) + std::string(href);
  }
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
  if (std::size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  return base::percent_decode(path);
}

std::optional<std::string> child_name(std::string_view decoded_href, std::string_view folder) {
  // A plain byte prefix test; since `folder` ends in "/", "/a/bc" does not fall inside "/a/b/".
  // For "/dav/docs/sub/" inside "/dav/docs/", `rest` is "sub".
  if (!decoded_href.starts_with(folder)) return std::nullopt;
  std::string_view rest = decoded_href.substr(folder.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!valid_name(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace storage
