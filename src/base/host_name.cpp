/*
 * Accepts a host as a bracketed or bare IPv6 literal, an IPv4 literal or a DNS name, after first
 * refusing any character that could split or redirect it. inet_pton decides both literal forms.
 */
#include "base/host_name.hpp"

#include <arpa/inet.h>

#include <string>

namespace base {

namespace {

bool dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);  // a fully qualified name
  std::size_t start = 0;
  // The condition is start <= size so that a trailing empty label is still checked. "a.." loses
  // one dot, then its second label is empty and is refused.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!dns_label_char(c)) return false;
    start = dot + 1;
  }
  return true;
}

bool ip_literal(int family, std::string_view text) {
  unsigned char buf[16];
  return inet_pton(family, std::string(text).c_str(), buf) == 1;
}

}  // namespace

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '@' || c == '/' || c == '?' || c == '#' || c == '\\') return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return ip_literal(AF_INET6, host.substr(1, host.size() - 2));
  }
  // A colon outside brackets can only mean IPv6, so "host:22" fails rather than passing as a name.
  if (host.find(':') != std::string_view::npos) return ip_literal(AF_INET6, host);
  if (ip_literal(AF_INET, host)) return true;
  return dns_name(host);
}

}  // namespace base
