/*
 * Prefix checks, ignoring ASCII letter case, that decide what the opener hands to the system and
 * what the web view may load.
 */
#include "shell/url_policy.hpp"

#include <array>

#include "base/ascii.hpp"

namespace shell {
namespace {

using base::ascii_starts_with_nocase;

}  // namespace

bool opener_may_open(std::string_view url) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (const auto p : kPrefixes) {
    if (ascii_starts_with_nocase(url, p)) return true;
  }
  return false;
}

bool navigation_allowed(std::string_view url) {
  if (ascii_starts_with_nocase(url, kPageOrigin)) {
    const auto rest = url.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }
  constexpr std::array<std::string_view, 5> kFrameDocuments = {"asset://localhost/", "about:blank", "about:srcdoc",
                                                               "data:", "blob:app://main/"};
  for (const auto p : kFrameDocuments) {
    if (ascii_starts_with_nocase(url, p)) return true;
  }
  return false;
}

}  // namespace shell
