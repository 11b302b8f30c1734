#include "archive/libarchive_stream.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace libarchive_bridge {

struct EntryStream::Impl {
  Feed feed;
  struct archive* ar = ::archive_read_new();

  ~Impl() {
    if (ar) ::archive_read_free(ar);
  }
  static la_ssize_t read_cb(struct archive*, void* self, const void** buffer) {
    return static_cast<la_ssize_t>(static_cast<Impl*>(self)->feed(buffer));
  }
};

EntryStream::EntryStream(Feed feed) : impl_(std::make_unique<Impl>()) { impl_->feed = std::move(feed); }
EntryStream::~EntryStream() = default;

bool EntryStream::start() {
  if (!impl_->ar || ::archive_read_support_format_zip_streamable(impl_->ar) != ARCHIVE_OK) return false;
  if (::archive_read_open(impl_->ar, impl_.get(), nullptr, &Impl::read_cb, nullptr) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  return ::archive_read_next_header(impl_->ar, &entry) == ARCHIVE_OK;
}

std::ptrdiff_t EntryStream::read(void* out, std::size_t n) {
  const la_ssize_t got = ::archive_read_data(impl_->ar, out, n);
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

std::string EntryStream::error() const {
  const char* text = impl_->ar ? ::archive_error_string(impl_->ar) : nullptr;
  return text ? text : "cannot start the decoder";
}

}  // namespace libarchive_bridge
