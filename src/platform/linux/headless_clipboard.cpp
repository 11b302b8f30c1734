// The clipboard of a process without a window: the selection belongs to a window that
// answers other programs' requests for as long as it lives, so there is nothing to hold it.
#include "platform/linux/facilities.hpp"

namespace platform::linux_impl {
namespace {

class HeadlessClipboard final : public Clipboard {
 public:
  base::Status set_text(const std::string&) override { return refuse(); }
  base::Status set_files(FileClip) override { return refuse(); }

 private:
  static base::Status refuse() { return base::fail("this program has no window to hold it"); }
};

}  // namespace

std::shared_ptr<Clipboard> make_headless_clipboard() { return std::make_shared<HeadlessClipboard>(); }

}  // namespace platform::linux_impl
