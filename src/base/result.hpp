#pragma once
// Every fallible call answers a value or an error: the one English message the page
// shows, and the kind of failure for the few callers that act on one. Callers tell
// failures apart by the kind, never by the words of the message.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class ErrorKind : unsigned char {
  other,
  cancelled,     // the job's cancel flag stopped it; the message is "cancelled"
  not_found,     // the item, program or file named is not there
  exists,        // the name is taken already (an item at the destination, a key given twice)
  link_loop,     // "<path>: too many levels of symbolic links"
  unknown_host,  // the server's host key was refused
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;

  Error() = default;
  explicit Error(std::string message, ErrorKind k = ErrorKind::other) : kind(k), text(std::move(message)) {}

  [[nodiscard]] bool is(ErrorKind k) const { return kind == k; }

  // Wherever a message was a string, the error still reads as its text; text built from
  // it is plain text, of no kind.
  operator const std::string&() const noexcept { return text; }
  friend std::string operator+(const Error& e, std::string_view more) {
    std::string out = e.text;
    out += more;
    return out;
  }
  friend std::string operator+(std::string_view before, const Error& e) {
    std::string out(before);
    out += e.text;
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;
  friend bool operator==(const Error& e, std::string_view message) { return e.text == message; }
  // Any stream that takes a string takes an error. The constraint names std::string, not
  // the member: Error is incomplete inside its own body, where the friend is declared.
  template <class Out>
  requires requires(Out& out, const std::string& message) { out << message; }
  friend decltype(auto) operator<<(Out& out, const Error& e) { return out << e.text; }
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message), kind);
}
// Passes a failure on as it came, its kind with it.
[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

[[nodiscard]] inline std::unexpected<Error> cancelled() { return fail(ErrorKind::cancelled, "cancelled"); }

// The message as the page receives it: a refused host key keeps the code word the page
// and scripts tell it apart by ("UNKNOWN_HOST<host>: ..."); every other text as it is.
[[nodiscard]] inline std::string wire_text(const Error& e) {
  if (e.is(ErrorKind::unknown_host)) return "UNKNOWN_HOST" + e.text;
  return e.text;
}

namespace detail {
template <class T>
T take_value(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void take_value(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace base

// The value of a Result, or a return of its error, kind and all, from the enclosing
// function (which answers a Result itself):
//   auto fd = OVK_TRY(open_folder(path));
// A GNU statement expression; `__extension__` keeps -Wpedantic quiet about it.
#define OVK_TRY(...)                                                             \
  __extension__({                                                                \
    auto ovk_try_result = (__VA_ARGS__);                                         \
    if (!ovk_try_result) return ::base::fail(std::move(ovk_try_result).error()); \
    ::base::detail::take_value(std::move(ovk_try_result));                       \
  })

using base::Result;
