#include "fs/decision.hpp"

namespace fs {

Decision decode_decision(std::string_view text) {
  if (text == "skip") return Decision::skip;
  if (text == "keep_both") return Decision::keep_both;
  return Decision::overwrite;
}

Decisions decode_decisions(const std::map<std::string, std::string>& texts) {
  Decisions out;
  for (const auto& [destination, text] : texts) out.emplace(destination, decode_decision(text));
  return out;
}

Decision decision_for(const Decisions& decisions, std::string_view destination) {
  // The keys are destination paths as bytes (decoded from the page's exact forms).
  const auto it = decisions.find(destination);
  return it == decisions.end() ? Decision::overwrite : it->second;
}

}  // namespace fs
