/*
 * Builds the page's content security policy string; only the media directive changes with the
 * given origin.
 */
#include "shell/page_policy.hpp"

namespace shell {

std::string page_policy(std::string_view media_origin) {
  std::string media = "media-src 'self' asset: blob:";
  // An empty origin adds nothing, so media stay limited to self, asset and blob sources.
  if (!media_origin.empty()) media += " " + std::string(media_origin);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: data: blob:; " +
         media +
         "; frame-src 'self' asset: blob:; "
         "object-src 'self' asset:; font-src 'self' data:; connect-src 'self' asset:; base-uri 'self'; "
         "form-action 'none'";
}

}  // namespace shell
