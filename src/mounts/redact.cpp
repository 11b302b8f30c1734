#include "mounts/redact.hpp"

#include <algorithm>
#include <vector>

#include "base/ascii.hpp"
#include "base/percent.hpp"

namespace mounts {
namespace {

void replace_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3)) {
    text.replace(at, what.size(), "***");
  }
}

}  // namespace

std::string redact(std::string message, std::string_view secret) {
  if (secret.empty()) return message;
  const std::string encoded = base::percent_encode(secret, base::kUriUnreserved);
  // The same escapes with lower-case hex digits, which other encoders write.
  std::string lower_hex = encoded;
  for (std::size_t i = 0; i + 2 < lower_hex.size(); ++i) {
    if (lower_hex[i] != '%') continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) lower_hex[k] = base::ascii_lower(lower_hex[k]);
    i += 2;
  }
  // Longest first, so that a shorter form inside a longer one cannot leave a part behind.
  std::vector<std::string> forms{std::string(secret), encoded};
  if (lower_hex != encoded && encoded != secret) forms.push_back(lower_hex);
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) replace_all(message, form);
  return message;
}

}  // namespace mounts
