#pragma once
// Turns a plain C++ function into a command handler. The parameter specs are listed in
// the command's argument order: page arguments are decoded from the JSON object by key,
// injected ones are supplied by the shell, and decoding stops at the first failure.
//
//   handler(browse::dir_size, made(conn_context), shared<conn::Registry>, path_arg<std::string>("path"))
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json_writer.hpp"
#include "ipc/app.hpp"
#include "ipc/decode.hpp"
#include "ipc/reply.hpp"

namespace ipc {

// What a handler sees of one call.
struct Call {
  std::string_view name;
  const Json& args;
  App& app;
};

using Handler = std::function<Reply(const Call&)>;

template <class T>
struct ArgSpec {
  std::string_view key;
};
// A page argument naming files or folders (a path, a list of paths, a new name): after
// decoding, a NUL byte in it refuses the call before the command runs (refuse_nul).
template <class T>
struct PathArgSpec {
  std::string_view key;
};
struct AppSpec {};
struct WindowSpec {};
template <class T>
struct SharedSpec {};
// A value built from the handle for each call: a service's context, made by the command
// layer so that the service itself never sees the handle.
template <class Make>
struct MadeSpec {
  Make make;
};

template <class T>
[[nodiscard]] constexpr ArgSpec<T> arg(std::string_view key) {
  return {key};
}
template <class T>
[[nodiscard]] constexpr PathArgSpec<T> path_arg(std::string_view key) {
  return {key};
}
inline constexpr AppSpec app_handle{};
inline constexpr WindowSpec calling_window{};
template <class T>
inline constexpr SharedSpec<T> shared{};
template <class Make>
[[nodiscard]] constexpr MadeSpec<Make> made(Make make) {
  return {make};
}

namespace detail {

template <class T>
Result<T> resolve(const Call& c, const ArgSpec<T>& s) {
  return decode_arg<T>(c.args, c.name, s.key);
}
template <class T>
Result<T> resolve(const Call& c, const PathArgSpec<T>& s) {
  return decode_path_arg<T>(c.args, c.name, s.key);
}
inline Result<std::reference_wrapper<App>> resolve(const Call& c, AppSpec) { return std::ref(c.app); }
inline Result<Window*> resolve(const Call& c, WindowSpec) { return c.app.window(); }
template <class T>
Result<std::shared_ptr<T>> resolve(const Call& c, SharedSpec<T>) {
  return c.app.state().get<T>();
}
template <class Make>
auto resolve(const Call& c, const MadeSpec<Make>& s) -> Result<std::invoke_result_t<const Make&, App&>> {
  return s.make(c.app);
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, base::Error>> : std::true_type {};

template <class T>
Reply encode_value(const T& v) {
  if constexpr (std::is_same_v<T, RawBytes>) {
    return Reply::bytes(v.data);
  } else {
    base::JsonWriter w;
    write_json(w, v);
    return Reply::json(w.take());
  }
}

template <class R>
Reply encode(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsResult<T>::value) {
    if (!r) return Reply::error(std::move(r).error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Reply::json("null");
    } else {
      return encode_value(*r);
    }
  } else {
    return encode_value(r);
  }
}

template <class Fn, class Tuple>
Reply step(const Call&, const Fn& fn, Tuple&& done) {
  using R = decltype(std::apply(fn, std::forward<Tuple>(done)));
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::forward<Tuple>(done));
    return Reply::json("null");
  } else {
    return encode(std::apply(fn, std::forward<Tuple>(done)));
  }
}

template <class Fn, class Tuple, class Spec, class... Rest>
Reply step(const Call& c, const Fn& fn, Tuple&& done, const Spec& spec, const Rest&... rest) {
  auto v = resolve(c, spec);
  if (!v) return Reply::error(std::move(v).error());
  return step(c, fn, std::tuple_cat(std::forward<Tuple>(done), std::make_tuple(std::move(*v))), rest...);
}

}  // namespace detail

template <class Fn, class... Specs>
[[nodiscard]] Handler handler(Fn fn, Specs... specs) {
  return [fn, specs...](const Call& c) -> Reply { return detail::step(c, fn, std::tuple<>(), specs...); };
}

}  // namespace ipc
