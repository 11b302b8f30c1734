/*
 * Carries out the update flow. check fetches the manifest over HTTPS, and read_manifest turns it
 * into an Offer when it names a newer version for this architecture. install downloads the build
 * into memory through an HttpSink that reports progress, and verify_build checks its minisign
 * signature and that the trusted comment names the offered version. replace_executable then writes
 * the build beside the executable and renames it over it. check, verify_build and install fail
 * first when no public key is configured.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "update/http_get.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace update {
namespace {

// "tool" gives ".", "/tool" gives "/" and "/opt/app/tool" gives "/opt/app".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Absent and null both count as missing: an error when required, otherwise an empty string. Any
// other non-string value is an error.
Result<std::string> text_field(const nlohmann::json& j, const char* key, bool required) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) return base::fail(std::string("the update manifest has no ") + key);
    return std::string();
  }
  if (!it->is_string()) return base::fail(std::string("the update manifest's ") + key + " is not text");
  return it->get<std::string>();
}

// The signature as ".minisig" text; the manifest may carry it in base64.
std::string signature_text(const std::string& field) {
  // Text with the minisig header is used as is. Otherwise the field is decoded as base64, skipping
  // spaces and line breaks; if decoding fails the field is returned unchanged, so verify reports
  // it as malformed.
  if (field.starts_with("untrusted comment:")) return field;
  std::string out(field.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), field.data(), field.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return field;
  out.resize(len);
  return out;
}

// Looks for a whole whitespace-separated word: "file:x version:1.2.0" names 1.2.0, while
// "version:1.2.0-rc" does not.
bool names_version(std::string_view comment, std::string_view version) {
  std::istringstream words{std::string(comment)};
  for (std::string w; words >> w;)
    if (w == "version:" + std::string(version)) return true;
  return false;
}

}  // namespace

Result<std::optional<Offer>> read_manifest(const UpdaterSettings& s, std::string_view manifest_json) {
  // Exceptions are turned off, so malformed JSON gives a discarded value instead of throwing.
  const auto j = nlohmann::json::parse(manifest_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::fail("the update manifest is not valid JSON");
  auto version = text_field(j, "version", true);
  if (!version) return base::fail(version.error());
  std::string v = *version;
  // "v1.4.0" becomes "1.4.0", and this stripped text is the version the signature's comment must
  // name.
  if (v.starts_with('v')) v.erase(0, 1);
  const auto offered = parse_version(v);
  if (!offered) return base::fail("the update manifest's version is not version text: " + *version);
  const auto running = parse_version(s.current_version);
  if (!running) return base::fail("the running version is not version text: " + s.current_version);
  // An equal or older version yields an empty optional, not an error. Example: running 1.4.0,
  // offered 1.4.0-rc.1 compares less, so there is no offer.
  if (compare(*offered, *running) != std::strong_ordering::greater) return std::optional<Offer>();

  // The platform key is "linux-" plus the configured arch, for example "linux-x86_64".
  const std::string key = "linux-" + s.arch;
  const auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(key))
    return base::fail("the update manifest has no build for " + key);
  const auto& p = (*platforms)[key];
  if (!p.is_object()) return base::fail("the update manifest's " + key + " entry is not an object");
  auto url = text_field(p, "url", true);
  if (!url) return base::fail(url.error());
  // Refused here, so an offer never carries a non-HTTPS address; https_get checks again at
  // download.
  if (!url->starts_with("https://")) return base::fail("the update's download address is not HTTPS: " + *url);
  auto sig = text_field(p, "signature", true);
  if (!sig) return base::fail(sig.error());
  auto date = text_field(j, "pub_date", false);
  if (!date) return base::fail(date.error());
  Offer o;
  o.version = v;
  o.current_version = s.current_version;
  o.date = *date;
  // Unlike the fields read through text_field, notes is dropped without error when it is not a
  // string.
  if (const auto n = j.find("notes"); n != j.end() && n->is_string()) o.notes = n->get<std::string>();
  o.url = *url;
  o.signature = signature_text(*sig);
  o.raw = j;
  return std::optional<Offer>(std::move(o));
}

Result<std::optional<Offer>> check(const UpdaterSettings& s) {
  if (s.public_key.empty()) return base::fail(std::string(kNoKeyMessage));
  HttpOptions http;
  http.ca_file = s.ca_file;
  // The manifest gets a 60-second overall limit and the manifest size cap; the build download has
  // no overall limit.
  http.total_timeout_s = 60;
  http.max_bytes = s.max_manifest_bytes;
  auto body = https_get(s.endpoint, http);
  if (!body) return base::fail(body.error());
  return read_manifest(s, *body);
}

// Parses the key on every call. The bytes must verify, and the trusted comment must name
// offer.version, so a signed older build offered as newer is refused.
Result<void> verify_build(const UpdaterSettings& s, const Offer& offer, std::string_view data) {
  if (s.public_key.empty()) return base::fail(std::string(kNoKeyMessage));
  auto key = parse_public_key(s.public_key);
  if (!key) return base::fail(key.error());
  auto comment = verify(*key, offer.signature, data);
  if (!comment) return base::fail(comment.error());
  if (!names_version(*comment, offer.version))
    return base::fail("the update's signature is for another version (" + *comment + ")");
  return {};
}

Result<void> replace_executable(const std::string& path, std::string_view data) {
  const std::string folder = folder_of(path);
  // A folder the process cannot write to is taken as package-managed, and nothing is created.
  if (::access(folder.c_str(), W_OK) != 0)
    return base::fail(path + ": installed by the system's package manager; update it there");
  // mkostemp replaces the six X's in place and creates the file exclusively with mode 0600, which
  // is why fchmod follows.
  std::string temp = path + ".update-XXXXXX";
  base::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return base::fail(base::os_error_at(folder, errno));
  // Used for every failure once the temporary file exists: it removes that file and reports the
  // error against the target path.
  auto fail_removing = [&](int err) {
    ::unlink(temp.c_str());
    return base::fail(base::os_error_at(path, err));
  };
  if (::fchmod(fd.get(), 0755) != 0) return fail_removing(errno);
  // Loops over short writes and retries after EINTR; a zero-byte write counts as EIO so the loop
  // cannot spin.
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_removing(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the executable's name never points at a file whose data has not
  // been flushed.
  if (::fsync(fd.get()) != 0) return fail_removing(errno);
  // release() hands the descriptor to close so UniqueFd does not close it again, and an error from
  // close is still reported.
  if (::close(fd.release()) != 0) return fail_removing(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail_removing(errno);
  // Syncing the folder makes the rename durable; if it cannot be opened or synced the update still
  // counts as done, because the file is already in place.
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Result<void> install(const UpdaterSettings& s, const Offer& offer, const InstallProgress& progress) {
  if (s.public_key.empty()) return base::fail(std::string(kNoKeyMessage));
  const std::string folder = folder_of(s.installed_path);
  // Refused before the download: the user cannot replace a build the system installed.
  if (::access(folder.c_str(), W_OK) != 0)
    return base::fail(s.installed_path + ": installed by the system's package manager; update it there");
  std::string data;
  HttpSink sink;
  // The announced length only reserves memory when it is within the download cap, so a huge
  // announced size cannot force a large allocation.
  sink.on_start = [&](std::optional<std::uint64_t> length) {
    if (length && *length <= s.max_download_bytes) data.reserve(*length);
    progress({InstallEvent::Kind::started, length});
  };
  // The whole build is held in memory until it is verified; each chunk's size is reported as
  // progress.
  sink.on_chunk = [&](std::string_view chunk) {
    data.append(chunk);
    progress({InstallEvent::Kind::progress, chunk.size()});
  };
  HttpOptions http;
  http.ca_file = s.ca_file;
  // Only the connect and low-speed limits and the byte cap bound the download; there is no overall
  // timeout.
  http.max_bytes = s.max_download_bytes;
  auto got = https_get(offer.url, http, &sink);
  if (!got) return base::fail(got.error());
  // Finished is reported when the download ends, before the check, so a signature failure can
  // still follow it.
  progress({InstallEvent::Kind::finished, std::nullopt});
  // Only a verified build reaches replace_executable, which checks the folder's write access
  // again.
  if (auto ok = verify_build(s, offer, data); !ok) return ok;
  return replace_executable(s.installed_path, data);
}

// The page's names differ from the struct's: current_version is "currentVersion", raw is
// "rawJson", and notes becomes "body", left out when absent.
nlohmann::json offer_json(const Offer& o) {
  nlohmann::json j = {
      {"version", o.version}, {"currentVersion", o.current_version}, {"date", o.date}, {"rawJson", o.raw}};
  if (o.notes) j["body"] = *o.notes;
  return j;
}

}  // namespace update
