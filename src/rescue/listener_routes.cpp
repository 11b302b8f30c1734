/*
 * Matches the listener's routes, checks the pairing token and builds each JSON answer. handle runs
 * on the I/O thread and rejects early through done. It hands every store call to the blocking pool
 * through off_thread or Poll, whose answer is posted back to the same io_context before done runs.
 * Queries and bodies are decoded by the listener_decode functions, and answers are compact JSON
 * with sorted keys. A download that opens from the accepted folder also starts filing.
 */
#include "rescue/listener_routes.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "base/secret.hpp"
#include "rescue/download_path.hpp"
#include "rescue/filing.hpp"
#include "rescue/listener_decode.hpp"

namespace rescue::listener {
namespace http = boost::beast::http;
using Json = nlohmann::json;  // an object's keys come out sorted

namespace {

// These defaults apply when the query gives no limit. Any given limit is capped at kMaxLimit and
// wait_ms at kMaxWaitMs, so limit=1000 serves at most 250 items.
constexpr std::uint64_t kQueueDefaultLimit = 25;
constexpr std::uint64_t kDeletableDefaultLimit = 100;
constexpr std::uint64_t kMaxLimit = 250;
constexpr std::uint64_t kMaxWaitMs = 60000;
// How long Poll sleeps between store queries while GET /queue waits for items.
constexpr auto kPollStep = std::chrono::milliseconds(200);

Answer json_answer(unsigned status, const Json& body) {
  // Invalid UTF-8 in strings is replaced rather than thrown, so a stored label cannot make the
  // dump fail.
  return {status, body.dump(-1, ' ', false, Json::error_handler_t::replace), true};
}
Answer unknown_key() { return json_answer(404, {{"error", "unknown media key"}}); }

// An unset state is sent as null, not as "pending".
Json state_json(const std::optional<ItemState>& s) { return s ? Json(std::string(state_name(*s))) : Json(nullptr); }

// Runs `work` on the blocking pool and hands its answer to `done` on the I/O thread.
template <class Work>
void off_thread(boost::asio::io_context& io, Done done, Work work) {
  // `io` is captured by reference, so the io_context must outlive every job still on the pool.
  // `done` only ever runs on the I/O thread.
  base::Runtime::global().spawn_blocking([&io, done = std::move(done), work = std::move(work)]() mutable {
    Answer a = work();
    boost::asio::post(io, [done = std::move(done), a = std::move(a)]() mutable { done(std::move(a)); });
  });
}

// Same shape as an inventory body, with each item's keys in ascending order.
std::string items_answer(const std::vector<Item>& items) {
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += item_sorted_json(items[i]);
  }
  out += "]}";
  return out;
}

// GET /queue: re-queries the store every step until items are there or the wait is over.
struct Poll : std::enable_shared_from_this<Poll> {
  // Owned through shared_ptr. The copies of `self` held by the pool job, the posted handler and
  // the timer wait keep it alive until `done` has run.
  Poll(boost::asio::io_context& io, std::shared_ptr<Store> s, std::size_t l, std::chrono::steady_clock::time_point d,
       Done dn)
      : timer(io), store(std::move(s)), limit(l), deadline(d), done(std::move(dn)) {}
  boost::asio::steady_timer timer;
  std::shared_ptr<Store> store;
  std::size_t limit;
  std::chrono::steady_clock::time_point deadline;
  Done done;

  void step() {
    auto self = shared_from_this();
    auto& io = static_cast<boost::asio::io_context&>(timer.get_executor().context());
    base::Runtime::global().spawn_blocking([self, &io] {
      auto items = self->store->queue(self->limit);
      boost::asio::post(io, [self, items = std::move(items)] { self->after(items); });
    });
  }
  void after(const std::vector<Item>& items) {
    // With no wait_ms the deadline is the request time, so the first query answers even when it
    // finds nothing. Otherwise an empty result waits kPollStep and queries again.
    if (!items.empty() || std::chrono::steady_clock::now() >= deadline) {
      done(Answer{200, items_answer(items), true});
      return;
    }
    timer.expires_after(kPollStep);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->step(); });
  }
};

}  // namespace

RouteMatch match_route(http::verb method, std::string_view path) {
  struct Row {
    std::string_view path;
    http::verb method;
    Route route;
    const char* allow;
  };
  static constexpr Row kRows[] = {
      {"/health", http::verb::get, Route::health, "GET"},
      {"/inventory", http::verb::post, Route::inventory, "POST"},
      {"/queue", http::verb::get, Route::queue, "GET"},
      {"/downloaded", http::verb::post, Route::downloaded, "POST"},
      {"/deletable", http::verb::get, Route::deletable, "GET"},
      {"/failed", http::verb::post, Route::failed, "POST"},
      {"/deleted", http::verb::post, Route::deleted, "POST"},
  };
  // Paths match exactly. A known path under another method gives wrong_method with its allowed
  // method, and an unknown path gives the default RouteMatch.
  for (const Row& r : kRows) {
    if (r.path != path) continue;
    RouteMatch m;
    m.kind = r.method == method ? RouteMatch::Kind::found : RouteMatch::Kind::wrong_method;
    m.route = r.route;
    // Only the POST routes take a body.
    m.has_body = r.method == http::verb::post;
    m.allow = r.allow;
    return m;
  }
  return {};
}

Answer bad_token() { return json_answer(401, {{"error", "bad token"}}); }

// A missing header fails. Any byte other than a tab or visible ASCII also fails before the
// compare, as with a token holding a non-ASCII byte.
bool token_ok(const AppState& state, const Request& req) {
  const auto it = req.find("x-ovk-token");
  if (it == req.end()) return false;
  const std::string_view given(it->value().data(), it->value().size());
  const bool visible = std::all_of(given.begin(), given.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
  return visible && base::secret_matches(given, state.token);
}

void handle(const AppState& state, Route route, Request req, boost::asio::io_context& io, Done done) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto qmark = target.find('?');
  // Everything after the first '?' is the query. Without a '?' it is empty, which decodes to no
  // limit and no wait.
  const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  const auto store = state.store;

  switch (route) {
    // The health route needs no token.
    case Route::health:
      return off_thread(io, std::move(done), [store] {
        const auto c = store->counts_by_state();
        return json_answer(200, {{"app", "orvane-kestrune"},
                                 {"items", c.items},
                                 {"ok", true},
                                 {"queued", c.queued},
                                 {"ready_to_download", c.ready_to_download}});
      });

    case Route::queue:
    case Route::deletable: {
      // The query is decoded before the token is checked, so a malformed query answers 400 even
      // without a valid token.
      auto q = decode_query(query);
      if (!q) return done(q.error());
      if (!token_ok(state, req)) return done(bad_token());
      if (route == Route::deletable) {
        const auto limit = static_cast<std::size_t>(std::min(q->limit.value_or(kDeletableDefaultLimit), kMaxLimit));
        return off_thread(io, std::move(done), [store, limit] {
          Json keys = Json::array();
          for (const auto& item : store->deletable(limit)) keys.push_back(item.media_key);
          return json_answer(200, {{"media_keys", keys}});
        });
      }
      const auto limit = static_cast<std::size_t>(std::min(q->limit.value_or(kQueueDefaultLimit), kMaxLimit));
      const auto wait = std::chrono::milliseconds(std::min(q->wait_ms.value_or(0), kMaxWaitMs));
      // Poll takes ownership of `done`, and from here only Poll answers.
      auto poll = std::make_shared<Poll>(io, store, limit, std::chrono::steady_clock::now() + wait, std::move(done));
      return poll->step();
    }

    case Route::inventory: {
      if (!token_ok(state, req)) return done(bad_token());
      // The token is checked before the body is decoded, so a bad token never reaches the decoder.
      // The body is moved into the job.
      return off_thread(io, std::move(done), [store, text = std::move(req.body())]() mutable {
        auto items = decode_inventory(text);
        if (!items) return items.error();
        const auto counts = store->merge(std::move(*items));
        return json_answer(200, {{"added", counts.added}, {"updated", counts.updated}});
      });
    }

    case Route::downloaded: {
      if (!token_ok(state, req)) return done(bad_token());
      return off_thread(io, std::move(done), [store, text = std::move(req.body())] {
        auto body = decode_downloaded(text);
        if (!body) return body.error();
        // Opened once, from the accepted folder without following a link; verified and
        // later filed as that one file, whatever the path names meanwhile.
        const auto opened = open_download(body->local_path, store->download_folder());
        const bool allowed = opened.has_value();
        // A path that does not open under the accepted folder goes to record_refused_download with
        // kDownloadPathRefused and no file descriptor.
        const auto item = allowed ? store->record_download(body->media_key, body->local_path, body->bytes,
                                                           opened->fd.get(), opened->id)
                                  : store->record_refused_download(body->media_key, body->bytes, kDownloadPathRefused);
        // For an unknown media key the recorder gives no item, which answers 404.
        if (!item) return unknown_key();
        Answer a = json_answer(
            200, {{"detail", item->detail}, {"state", state_json(item->state)}, {"verdict", item->verdict}});
        // Filing is started only for a download that opened, after its answer is built.
        if (allowed) spawn_filing(store);
        return a;
      });
    }

    case Route::failed: {
      if (!token_ok(state, req)) return done(bad_token());
      return off_thread(io, std::move(done), [store, text = std::move(req.body())] {
        auto body = decode_failure(text);
        if (!body) return body.error();
        const auto item = store->record_failure(body->media_key, body->error);
        if (!item) return unknown_key();
        // The answer carries the attempt count and state that record_failure left on the item.
        return json_answer(200, {{"attempts", item->attempts}, {"state", state_json(item->state)}});
      });
    }

    case Route::deleted: {
      if (!token_ok(state, req)) return done(bad_token());
      return off_thread(io, std::move(done), [store, text = std::move(req.body())] {
        auto body = decode_keys(text);
        if (!body) return body.error();
        // `marked` is the count that mark_deleted answers for the given keys.
        return json_answer(200, {{"marked", store->mark_deleted(body->media_keys)}});
      });
    }
  }
}

}  // namespace rescue::listener
