#include "xfer/entry_prefetch.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/runtime.hpp"

namespace xfer {

namespace {
constexpr std::size_t kMaxHelpers = 8;
}  // namespace

struct EntryPrefetch::State {
  enum class Slot {
    waiting,   // nobody has it yet
    working,   // a helper is inflating it
    ready,     // inflated, waiting for the writer
    passed,    // the writer went past it or reads it itself
    not_held,  // a helper could not hold it: the writer reads it itself
  };

  State(const archive::ZipArchive& z, std::vector<std::size_t> e, std::size_t r)
      : zip(z), entries(std::move(e)), read_size(r), slots(entries.size(), Slot::waiting), results(entries.size()) {}

  archive::ZipArchive zip;  // shares the open file and the directory
  std::vector<std::size_t> entries;
  std::size_t read_size;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::vector<InflatedEntry> results;
  std::size_t next = 0;    // the first slot no helper has taken and the writer has not passed
  std::size_t asked = 0;   // the writer has passed every slot before this one
  std::uint64_t held = 0;  // declared bytes of the slots taken and not yet let go
  std::size_t active = 0;  // helpers inside work()
  bool stopping = false;

  [[nodiscard]] std::uint64_t size_of(std::size_t slot) const { return zip.record(entries[slot]).size; }

  // The next slot a helper may take, under the lock: the first waiting one that is held,
  // when the budget has room for it. Slots too large to hold are left to the writer.
  std::optional<std::size_t> next_to_take() {
    while (next < slots.size() && (slots[next] != Slot::waiting || size_of(next) > kLargestHeld)) ++next;
    if (next >= slots.size() || held + size_of(next) > kBudget) return std::nullopt;
    return next++;
  }

  // Inflates slot `s` without the lock. Gives up (nothing) when the writer went past it or
  // the extraction stops.
  std::optional<InflatedEntry> inflate(std::size_t s) {
    InflatedEntry out;
    auto reader = zip.open_entry(entries[s]);
    if (!reader) {
      out.open_error = reader.error();
      return out;
    }
    const std::uint64_t size = size_of(s);
    out.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    std::uint64_t at = 0;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (stopping || slots[s] == Slot::passed) return std::nullopt;
      }
      // The same reads the writer would make through its own buffer: the reader never
      // gives more than the declared size, so the room left is what it would fill.
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(read_size, size - at));
      const auto n = reader->read(std::span<std::uint8_t>(out.bytes.get() + at, room));
      if (!n) {
        out.read_error = n.error();
        return out;
      }
      if (*n == 0) return out;
      out.reads.push_back(*n);
      at += *n;
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    if (stopping) return;
    ++active;
    for (;;) {
      std::optional<std::size_t> s;
      changed.wait(lock, [&] { return stopping || next >= slots.size() || (s = next_to_take()).has_value(); });
      if (!s) break;
      slots[*s] = Slot::working;
      held += size_of(*s);
      lock.unlock();
      std::optional<InflatedEntry> got;
      bool could_hold = true;
      try {
        got = inflate(*s);
      } catch (const std::exception&) {
        could_hold = false;  // no room for it (or its reads): the writer reads it itself
      }
      lock.lock();
      if (slots[*s] == Slot::working && got) {
        slots[*s] = Slot::ready;
        results[*s] = std::move(*got);
      } else {
        held -= size_of(*s);
        if (slots[*s] == Slot::working) slots[*s] = could_hold ? Slot::passed : Slot::not_held;
      }
      changed.notify_all();
    }
    --active;
    changed.notify_all();
  }
};

EntryPrefetch::EntryPrefetch(const archive::ZipArchive& zip, std::vector<std::size_t> entries, std::size_t read_size,
                             std::size_t helpers)
    : state_(std::make_shared<State>(zip, std::move(entries), read_size)) {
  helpers = std::min(helpers, state_->entries.size());
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      base::Runtime::global().spawn_blocking([state = state_] { state->work(); });
    } catch (const std::exception&) {
      break;  // no more threads: the writer reads what no helper takes
    }
  }
}

EntryPrefetch::~EntryPrefetch() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->active == 0; });
  state_->results.clear();  // a helper yet to start finds nothing to do, and holds nothing
}

std::optional<InflatedEntry> EntryPrefetch::take(std::size_t index) {
  State& st = *state_;
  std::unique_lock lock(st.mutex);
  // Let go of every slot before this entry's: the writer never comes back to them.
  std::size_t s = st.asked;
  for (; s < st.slots.size() && st.entries[s] < index; ++s) {
    if (st.slots[s] == State::Slot::ready) {
      st.held -= st.size_of(s);
      st.results[s] = {};
    }
    st.slots[s] = State::Slot::passed;
  }
  st.asked = s;
  if (s >= st.slots.size() || st.entries[s] != index) return std::nullopt;
  st.asked = s + 1;
  if (st.next <= s) {
    // No helper took it: the writer reads it itself, and the helpers go on after it.
    st.next = s + 1;
    st.slots[s] = State::Slot::passed;
    st.changed.notify_all();
    return std::nullopt;
  }
  st.changed.wait(lock, [&] { return st.slots[s] != State::Slot::working; });
  if (st.slots[s] != State::Slot::ready) {
    st.slots[s] = State::Slot::passed;
    return std::nullopt;
  }
  InflatedEntry got = std::move(st.results[s]);
  st.results[s] = {};
  st.slots[s] = State::Slot::passed;
  st.held -= st.size_of(s);
  st.changed.notify_all();
  return got;
}

std::size_t EntryPrefetch::helpers_for_this_machine() {
  // On one core a helper would only take turns with the writer.
  const std::size_t cores = base::usable_cores();
  return cores < 2 ? 0 : std::min(cores, kMaxHelpers);
}

}  // namespace xfer
