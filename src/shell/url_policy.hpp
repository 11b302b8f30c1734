#pragma once
// Which URLs leave the program for the system's handler, and where the web view may go.
#include <string_view>

namespace shell {

// The page's own origin: the top frame never leaves it.
inline constexpr std::string_view kPageOrigin = "app://main";

// URLs the opener hands to the system: those beginning with "mailto:", "tel:", "http://"
// or "https://" (the scheme compared without regard to letter case).
[[nodiscard]] bool opener_may_open(std::string_view url);

// Navigations the web view performs itself: the page's own documents, and for frames the
// asset protocol and the inert blank, data and blob documents. Everything else (a remote
// page, a file dropped onto the window as file://) is refused.
[[nodiscard]] bool navigation_allowed(std::string_view url);

}  // namespace shell
