/*
 * Loads libarchive on first use and drives its streaming zip reader over bytes from a Feed
 * callback. api() binds the seven needed functions once per process and keeps the success or the
 * failure. Each EntryStream's Impl takes that table and a new reader handle. start() must come
 * before read(): it enables the streamable zip format, opens the reader with read_cb, which
 * forwards to the Feed, and reads the first header.
 */
#include "archive/libarchive_stream.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

#include "base/result.hpp"
#include "base/shared_module.hpp"

namespace libarchive_bridge {

namespace {

// libarchive decodes only the rare PPMd entries, so it is opened the first time one is
// read rather than at every start: by its library name, through the system's own
// search, as a link-time dependency would be.
constexpr const char* kLibrary = "libarchive.so.13";

// Each field takes its type from libarchive's own declaration, so a bound symbol is called with
// exactly its declared signature.
struct Api {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_format_zip_streamable) support_zip_streamable;
  decltype(&::archive_read_open) read_open;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
};

Result<Api> open_api() {
  auto lib = base::SharedModule::open(kLibrary);
  if (!lib) return base::fail(lib.error());
  Api api{};
  std::string error;
  // Binding stops at the first symbol that fails, with that failure's text in `error`.
  if (!lib->bind("archive_read_new", api.read_new, error) || !lib->bind("archive_read_free", api.read_free, error) ||
      !lib->bind("archive_read_support_format_zip_streamable", api.support_zip_streamable, error) ||
      !lib->bind("archive_read_open", api.read_open, error) ||
      !lib->bind("archive_read_next_header", api.read_next_header, error) ||
      !lib->bind("archive_read_data", api.read_data, error) ||
      !lib->bind("archive_error_string", api.error_string, error)) {
    return base::fail(error);
  }
  // The library stays mapped once its handle goes (SharedModule never unloads).
  return api;
}

const Result<Api>& api() {
  // A function-local static is initialised once, even across threads; a failed load is kept and
  // never retried.
  static const Result<Api> loaded = open_api();
  return loaded;
}

}  // namespace

struct EntryStream::Impl {
  Feed feed;
  // Members initialise in declaration order, so `lib` is set before `ar` uses it; when loading
  // failed both stay null.
  const Api* lib = api() ? &*api() : nullptr;
  struct archive* ar = lib ? lib->read_new() : nullptr;

  ~Impl() {
    if (ar) lib->read_free(ar);
  }
  // libarchive hands back the client pointer given to read_open, which is this Impl.
  static la_ssize_t read_cb(struct archive*, void* self, const void** buffer) {
    return static_cast<la_ssize_t>(static_cast<Impl*>(self)->feed(buffer));
  }
};

EntryStream::EntryStream(Feed feed) : impl_(std::make_unique<Impl>()) { impl_->feed = std::move(feed); }
EntryStream::~EntryStream() = default;

bool EntryStream::available() const { return impl_->lib != nullptr; }

bool EntryStream::start() {
  if (!impl_->ar || impl_->lib->support_zip_streamable(impl_->ar) != ARCHIVE_OK) return false;
  // The Impl is the client data, and the reader is freed in its destructor, so the callback never
  // outlives it.
  if (impl_->lib->read_open(impl_->ar, impl_.get(), nullptr, &Impl::read_cb, nullptr) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  return impl_->lib->read_next_header(impl_->ar, &entry) == ARCHIVE_OK;
}

std::ptrdiff_t EntryStream::read(void* out, std::size_t n) {
  const la_ssize_t got = impl_->lib->read_data(impl_->ar, out, n);
  // Every negative libarchive result is reported as -1.
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

std::string EntryStream::error() const {
  // Without the library, the text is the loader failure kept by api().
  if (!impl_->lib) return api().error();
  const char* text = impl_->ar ? impl_->lib->error_string(impl_->ar) : nullptr;
  return text ? text : "cannot start the decoder";
}

}  // namespace libarchive_bridge
