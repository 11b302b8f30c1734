#include "shell/url_policy.hpp"

#include <array>
#include <cctype>

namespace shell {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool opener_may_open(std::string_view url) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (const auto p : kPrefixes) {
    if (starts_with_nocase(url, p)) return true;
  }
  return false;
}

bool navigation_allowed(std::string_view url) {
  if (starts_with_nocase(url, kPageOrigin)) {
    const auto rest = url.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }
  constexpr std::array<std::string_view, 5> kFrameDocuments = {"asset://localhost/", "about:blank", "about:srcdoc",
                                                               "data:", "blob:app://main/"};
  for (const auto p : kFrameDocuments) {
    if (starts_with_nocase(url, p)) return true;
  }
  return false;
}

}  // namespace shell
