/*
 * Defines a GInputStream subclass, registered with GObject on first use, whose instance holds a
 * descriptor and the half-open byte window [pos, end). bounded_file_stream creates the object and
 * takes the descriptor out of the UniqueFd. Reads go through bounded_read, which advances pos, and
 * both closing the stream and finalising the object close the descriptor, only the first of them
 * doing anything.
 */
#include "shell/bounded_stream.hpp"

#include <unistd.h>

#include <cerrno>

namespace shell {
namespace {

struct BoundedStream {
  GInputStream parent;
  int fd;
  std::uint64_t pos;
  std::uint64_t end;
};

struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

// Set in class_init so that bounded_finalize can chain to GInputStream's own finalize.
gpointer parent_class = nullptr;

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  // At or past the end, the read reports end of stream (0) rather than an error.
  if (self->pos >= self->end) return 0;
  const std::uint64_t left = self->end - self->pos;
  // Example: pos 100, end 150 and count 4096 give want 50, so a read never crosses the range even
  // when the file goes on. pread may return fewer bytes; the next read starts from the advanced
  // pos.
  const gsize want = count < left ? count : static_cast<gsize>(left);
  for (;;) {
    const ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->pos));
    // A read interrupted by a signal is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
      return -1;
    }
    self->pos += static_cast<std::uint64_t>(n);
    return n;
  }
}

void close_fd(BoundedStream* self) {
  if (self->fd >= 0) ::close(self->fd);
  // Resetting fd to -1 makes the second call, close followed by finalize, do nothing.
  self->fd = -1;
}

gboolean bounded_close(GInputStream* stream, GCancellable*, GError**) {
  close_fd(reinterpret_cast<BoundedStream*>(stream));
  return TRUE;
}

void bounded_finalize(GObject* object) {
  close_fd(reinterpret_cast<BoundedStream*>(object));
  static_cast<GObjectClass*>(parent_class)->finalize(object);
}

void bounded_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  auto* input = static_cast<GInputStreamClass*>(klass);
  input->read_fn = bounded_read;
  input->close_fn = bounded_close;
  static_cast<GObjectClass*>(klass)->finalize = bounded_finalize;
}

GType bounded_stream_type() {
  // The function-local static registers the type only once, even when several threads reach it
  // first.
  static const GType type =
      g_type_register_static_simple(g_input_stream_get_type(), "OvkBoundedFileStream", sizeof(BoundedStreamClass),
                                    bounded_class_init, sizeof(BoundedStream), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GInputStream* bounded_file_stream(base::UniqueFd fd, std::uint64_t offset, std::uint64_t length) {
  auto* self = static_cast<BoundedStream*>(g_object_new(bounded_stream_type(), nullptr));
  self->fd = fd.release();
  self->pos = offset;
  // end is the first byte past the range; a length of 0 gives a stream that is at its end from the
  // start.
  self->end = offset + length;
  return &self->parent;
}

}  // namespace shell
