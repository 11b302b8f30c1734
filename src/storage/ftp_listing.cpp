/*
 * Turns the text of an FTP listing into items: parse_mlsd reads MLSD's fact lists, parse_unix_list
 * reads the columns of a Unix-style LIST. Both split the answer with each_line, drop any entry
 * whose name valid_name refuses, and leave a size or time unset when its text does not parse,
 * rather than failing the whole listing. Times become seconds since 1970 in UTC through
 * days_from_civil.
 */
#include "storage/ftp_listing.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "storage/http.hpp"
#include "storage/names.hpp"

namespace storage {

namespace {

// Strips one trailing '\r' so CRLF and LF answers read alike, and never calls f for an empty line;
// a last line without '\n' still counts. "a\r\n\r\nb" gives "a", then "b".
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(line);
    start = nl + 1;
  }
}

// Only an all-digit string is a number: from_chars takes no sign or leading space for an unsigned
// type, and the end check refuses trailing text, so "", "12x" and a value too large for 64 bits
// all give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// MLSD's "YYYYMMDDHHMMSS[.sss]", UTC.
std::optional<Time> mlsd_time(std::string_view t) {
  if (t.size() < 14) return std::nullopt;
  auto y = number(t.substr(0, 4)), mo = number(t.substr(4, 2)), d = number(t.substr(6, 2));
  auto h = number(t.substr(8, 2)), mi = number(t.substr(10, 2)), s = number(t.substr(12, 2));
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  std::uint32_t nanos = 0;
  // Fraction digits fill nanoseconds from the tenths down, so ".25" gives 250000000; a tenth digit
  // and later ones meet a scale of 0 and add nothing.
  if (t.size() > 15 && t[14] == '.') {
    std::uint32_t scale = 100000000;
    for (char c : t.substr(15)) {
      if (c < '0' || c > '9') break;
      nanos += static_cast<std::uint32_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  std::int64_t secs =
      days_from_civil(static_cast<std::int64_t>(*y), static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
      static_cast<std::int64_t>(*h * 3600 + *mi * 60 + *s);
  return Time{secs, nanos};
}

}  // namespace

std::vector<FtpItem> parse_mlsd(std::string_view text) {
  std::vector<FtpItem> items;
  each_line(text, [&](std::string_view line) {
    std::size_t space = line.find(' ');
    // A line without a space has no name part and is dropped.
    if (space == std::string_view::npos) return;
    std::string_view facts = line.substr(0, space);
    FtpItem item;
    // The name is everything after the first space, further spaces included.
    item.name = std::string(line.substr(space + 1));
    bool skip = false;
    std::size_t start = 0;
    while (start < facts.size()) {
      std::size_t semi = facts.find(';', start);
      if (semi == std::string_view::npos) semi = facts.size();
      std::string_view fact = facts.substr(start, semi - start);
      start = semi + 1;
      std::size_t eq = fact.find('=');
      // A fact without '=' is ignored; keys and the type value are compared in lower case.
      if (eq == std::string_view::npos) continue;
      std::string key = base::ascii_lower(fact.substr(0, eq));
      std::string_view value = fact.substr(eq + 1);
      if (key == "type") {
        std::string v = base::ascii_lower(value);
        // cdir and pdir stand for the listed folder itself and its parent, not for entries in it.
        if (v == "cdir" || v == "pdir")
          skip = true;
        else if (v == "dir")
          item.meta.mode = Mode::folder;
        else if (v == "file")
          item.meta.mode = Mode::file;
        else
          item.meta.mode = Mode::unknown;
      } else if (key == "size") {
        item.meta.content_length = number(value);
      } else if (key == "modify") {
        item.meta.last_modified = mlsd_time(value);
      }
    }
    if (skip || !valid_name(item.name)) return;
    // A size fact on a folder is dropped, so a folder never reports a length.
    if (item.meta.mode == Mode::folder) item.meta.content_length.reset();
    items.push_back(std::move(item));
  });
  return items;
}

std::vector<FtpItem> parse_unix_list(std::string_view text, std::int64_t now) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<FtpItem> items;
  each_line(text, [&](std::string_view line) {
    if (line.size() < 10) return;
    char type = line[0];
    // The first character is the entry kind; lines starting otherwise are skipped.
    if (std::string_view("-dlcbps").find(type) == std::string_view::npos) return;  // "total N" and the like
    // perms, links, owner, group, size, month, day, time-or-year, then the name. A date
    // that is no valid one (a year outside 1..9999, a time past 23:59) leaves the entry
    // without a modification time.
    std::string_view fields[8];
    std::size_t pos = 0;
    // Each of the eight fields must end in a space, else the line is dropped; pos stays on the
    // space after the eighth, and the name starts one character later, keeping any further spaces.
    for (auto& field : fields) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      std::size_t end = line.find(' ', pos);
      if (end == std::string_view::npos) return;
      field = line.substr(pos, end - pos);
      pos = end;
    }
    if (pos >= line.size()) return;
    std::string_view name = line.substr(pos + 1);
    FtpItem item;
    if (type == 'l') {
      // A link's name stops before " -> target"; its kind stays unknown.
      if (std::size_t arrow = name.find(" -> "); arrow != std::string_view::npos) name = name.substr(0, arrow);
      item.meta.mode = Mode::unknown;
    } else {
      item.meta.mode = type == 'd' ? Mode::folder : type == '-' ? Mode::file : Mode::unknown;
    }
    item.name = std::string(name);
    if (!valid_name(item.name)) return;
    if (item.meta.mode != Mode::folder) item.meta.content_length = number(fields[4]);
    std::string mon = base::ascii_lower(fields[5]);
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i)
      if (kMonths[i] == mon) month = i + 1;
    auto day = number(fields[6]);
    std::string_view when = fields[7];
    if (month && day && *day >= 1 && *day <= 31) {
      if (std::size_t colon = when.find(':'); colon != std::string_view::npos) {
        auto h = number(when.substr(0, colon)), mi = number(when.substr(colon + 1));
        if (h && mi && *h <= 23 && *mi <= 59) {
          // The year of `now`, from its day count.
          std::int64_t days = now / 86400;
          // Dividing by 366 never overshoots the year, and the loop steps forward: now 1700000000
          // gives day 19675, estimate 2023, and 2024-01-01 (day 19723) lies later, so 2023 stands.
          std::int64_t year = 1970 + days / 366;
          while (days_from_civil(year + 1, 1, 1) <= days) ++year;
          std::int64_t t = days_from_civil(year, month, static_cast<unsigned>(*day)) * 86400 +
                           static_cast<std::int64_t>(*h * 3600 + *mi * 60);
          // A date more than a day past `now` belongs to the year before, so "Dec 31 10:00" read
          // in January is the previous December.
          if (t > now + 86400)
            t = days_from_civil(year - 1, month, static_cast<unsigned>(*day)) * 86400 +
                static_cast<std::int64_t>(*h * 3600 + *mi * 60);
          item.meta.last_modified = Time{t, 0};
        }
      } else if (auto y = number(when); y && *y >= 1 && *y <= 9999) {
        std::int64_t t = days_from_civil(static_cast<std::int64_t>(*y), month, static_cast<unsigned>(*day)) * 86400;
        item.meta.last_modified = Time{t, 0};
      }
    }
    items.push_back(std::move(item));
  });
  return items;
}

}  // namespace storage
