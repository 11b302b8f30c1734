// What the clients send, seen by a recording loopback responder: hostile hrefs, requests
// without credentials, no request for an empty range, nothing secret after a redirect,
// and a silent server that must fail within the stall bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "servers.hpp"
#include "storage/s3_client.hpp"
#include "storage/storage_place.hpp"
#include "storage/webdav_client.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Responder {
  std::string routes, log;
  std::unique_ptr<storage_test::Process> process;
  int port = 0;

  Responder(const testing_support::TempDir& dir, const std::string& name, const nlohmann::json& table) {
    routes = testing_support::write_file(dir / (name + ".routes"), table.dump());
    log = dir / (name + ".log");
    std::string port_file = dir / (name + ".port");
    process = std::make_unique<storage_test::Process>(
        std::vector<std::string>{"/usr/bin/python3", storage_test::source_dir() + "/tests/servers/responder.py",
                                 "--routes", routes, "--log", log, "--port-file", port_file},
        dir / (name + ".out"));
    port = storage_test::wait_for_port_file(port_file, *process);
  }
  void set_routes(const nlohmann::json& table) const { testing_support::write_file(routes, table.dump()); }
  [[nodiscard]] std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::string text = storage_test::read_text(log);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::string multistatus(const std::vector<std::string>& hrefs) {
  std::string body = R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)";
  for (const auto& h : hrefs)
    body += "<D:response><D:href>" + h +
            "</D:href><D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength><D:resourcetype/></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  return body + "</D:multistatus>";
}

class Recorded : public testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(Recorded, HostileHrefsAreDroppedAndNoCredentialsGoWithoutAUser) {
  Responder r(dir_, "dav", nlohmann::json::array());
  ASSERT_NE(r.port, 0);
  std::string origin = r.origin();
  r.set_routes({{{"method", "PROPFIND"},
                 {"path", "/dav/"},
                 {"status", 207},
                 {"body", multistatus({"/dav/", "/dav/ok.txt", "rel%20name.txt", origin + "/dav/abs.txt",
                                       "/dav/../etc/passwd", "/dav/%2e%2e", "/dav/a%2Fb", "/dav/x/y",
                                       "http://other.invalid/dav/far.txt", "/elsewhere/z"})}}});
  storage::WebdavSettings s;
  s.endpoint = origin + "/dav";
  s.password = "unused secret";
  auto c = storage::WebdavClient::create(s);
  ASSERT_TRUE(c);
  auto entries = (*c)->list("", false);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"abs.txt", "ok.txt", "rel name.txt"}));
  auto seen = r.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
  EXPECT_EQ(seen[0]["headers"]["depth"], "1");
}

// A folder is deleted only when nothing is in it, counting a member the server answers
// for without its properties (a listing cannot show it): a WebDAV collection's DELETE
// would take that member too, so none is sent. An empty folder is deleted.
TEST_F(Recorded, AWebdavFolderWithAMemberWithoutPropertiesIsNotDeleted) {
  const std::string hidden_member =
      "<D:response><D:href>/dav/mv/secret.txt</D:href><D:propstat><D:prop><D:getcontentlength/></D:prop>"
      "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response></D:multistatus>";
  std::string with_hidden = multistatus({"/dav/mv/"});
  with_hidden.replace(with_hidden.rfind("</D:multistatus>"), std::string::npos, hidden_member);
  struct Row {
    std::string body;
    bool deleted;
  };
  const Row rows[] = {{with_hidden, false}, {multistatus({"/dav/mv/"}), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.deleted ? "empty" : "a member without properties");
    Responder r(dir_, row.deleted ? "empty" : "hidden",
                {{{"method", "PROPFIND"}, {"path", "/dav/mv/"}, {"status", 207}, {"body", row.body}},
                 {{"method", "DELETE"}, {"path", "/dav/mv/"}, {"status", 204}}});
    ASSERT_NE(r.port, 0);
    storage::WebdavSettings s;
    s.endpoint = r.origin() + "/dav";
    auto c = storage::WebdavClient::create(s);
    ASSERT_TRUE(c);
    auto listed = (*c)->list("mv/", false);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty()) << "the listing shows no member";
    const remote::Shared place = storage::make_place(*c);
    EXPECT_TRUE(place->remove_if_empty("mv"));
    std::vector<std::string> deletes;
    for (const auto& seen : r.requests())
      if (seen["method"] == "DELETE") deletes.push_back(seen["path"]);
    EXPECT_EQ(deletes, row.deleted ? std::vector<std::string>{"/dav/mv/"} : std::vector<std::string>{});
  }
}

// A collection's DELETE takes whatever is in it at that moment: it is sent on condition
// of the collection's tag as it was when counted empty, so one a member was put in
// meanwhile (the server answers 412) stays. A file a move copied goes on condition of
// the tag it was copied at; another file in its place (412, and a stat telling another
// tag) stays.
TEST_F(Recorded, WebdavDeletesAreConditionalOnWhatWasSeen) {
  const std::string tagged_folder =
      R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/mv/</D:href><D:propstat>)"
      R"(<D:prop><D:getetag>"c1"</D:getetag><D:resourcetype><D:collection/></D:resourcetype></D:prop>)"
      R"(<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)";
  const std::string other_file =
      R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/f.txt</D:href><D:propstat>)"
      R"(<D:prop><D:getetag>"v2"</D:getetag><D:getcontentlength>5</D:getcontentlength><D:resourcetype/></D:prop>)"
      R"(<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)";
  for (const int answer : {204, 412}) {
    SCOPED_TRACE(answer);
    Responder r(dir_, "cond" + std::to_string(answer),
                {{{"method", "PROPFIND"}, {"path", "/dav/mv/"}, {"status", 207}, {"body", tagged_folder}},
                 {{"method", "DELETE"}, {"path", "/dav/mv/"}, {"status", answer}},
                 {{"method", "PROPFIND"}, {"path", "/dav/f.txt"}, {"status", 207}, {"body", other_file}},
                 {{"method", "DELETE"}, {"path", "/dav/f.txt"}, {"status", answer}}});
    ASSERT_NE(r.port, 0);
    storage::WebdavSettings s;
    s.endpoint = r.origin() + "/dav";
    auto c = storage::WebdavClient::create(s);
    ASSERT_TRUE(c);
    const remote::Shared place = storage::make_place(*c);
    EXPECT_TRUE(place->remove_if_empty("mv"));
    const auto removed =
        place->remove_unchanged("f.txt", remote::Version{.size = 5, .etag = "\"v1\"", .modified = {}, .identity = {}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, answer == 204);
    std::vector<std::string> deletes;
    for (const auto& seen : r.requests())
      if (seen["method"] == "DELETE")
        deletes.push_back(seen["path"].get<std::string>() + " " + seen["headers"].value("if-match", "-"));
    EXPECT_EQ(deletes, (std::vector<std::string>{"/dav/mv/ \"c1\"", "/dav/f.txt \"v1\""}));
  }
}

// A fresh S3 upload (the name was seen free) completes only while no object has the name:
// its last request carries "If-None-Match: *"; a service that refuses it as not
// implemented gets a HEAD right before, and a taken name fails either way, with no
// second write sent.
TEST_F(Recorded, AFreshS3UploadNeverReplacesAnObject) {
  struct Row {
    const char* name;
    int put;
    std::vector<std::string> asked;
  };
  const Row rows[] = {{"refused by the condition", 412, {"PUT *"}},
                      {"no conditional writes: looked at first", 501, {"PUT *", "HEAD -"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Responder r(dir_, std::string("fresh") + std::to_string(row.put),
                {{{"method", "PUT"}, {"path", "/b/new.txt"}, {"status", row.put}},
                 {{"method", "HEAD"}, {"path", "/b/new.txt"}, {"status", 200}, {"headers", {{"ETag", "\"e\""}}}}});
    ASSERT_NE(r.port, 0);
    storage::S3Settings s;
    s.bucket = "b";
    s.endpoint = r.origin();
    auto c = storage::S3Client::create(s);
    ASSERT_TRUE(c);
    auto w = (*c)->fresh_writer("new.txt");
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(std::span<const char>("bytes", 5)));
    const auto closed = (*w)->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "new.txt: File already exists");
    std::vector<std::string> asked;
    for (const auto& seen : r.requests())
      asked.push_back(seen["method"].get<std::string>() + " " + seen["headers"].value("if-none-match", "-"));
    EXPECT_EQ(asked, row.asked);
  }
}

// Whether a WebDAV name is a folder: the name as given answers first, and only an answer
// that leaves it open (no resource type, not found) asks the folder form, where the
// refusals servers give for a file's name mean "not a folder". A failure names the path
// as given.
TEST_F(Recorded, AWebdavFolderTestAsksTheNameFirstAndTakesRefusalsAsNoFolder) {
  const std::string file = multistatus({"/dav/x.bin"});
  std::string untyped = file;
  untyped.replace(untyped.find("<D:resourcetype/>"), std::string("<D:resourcetype/>").size(), "");
  std::string folder = multistatus({"/dav/x.bin/"});
  folder.replace(folder.find("<D:resourcetype/>"), std::string("<D:resourcetype/>").size(),
                 "<D:resourcetype><D:collection/></D:resourcetype>");
  struct Row {
    const char* name;
    int as_given;
    std::string given_body;
    int folder_form;     // 0: not asked
    std::string answer;  // "true", "false" or the failure
  };
  const Row rows[] = {
      {"a file", 207, file, 0, "false"},
      {"a folder", 207, folder, 0, "true"},
      {"untyped, 403", 207, untyped, 403, "false"},
      {"untyped, 405", 207, untyped, 405, "false"},
      {"untyped, 409", 207, untyped, 409, "false"},
      {"missing, 403", 404, "", 403, "false"},
      {"missing, 404", 404, "", 404, "false"},
      {"failing", 500, "", 500, "x.bin: the request failed (HTTP 500)"},
  };
  Responder r(dir_, "isfolder", nlohmann::json::array());
  ASSERT_NE(r.port, 0);
  storage::WebdavSettings s;
  s.endpoint = r.origin() + "/dav";
  auto c = storage::WebdavClient::create(s);
  ASSERT_TRUE(c);
  const remote::Shared place = storage::make_place(*c);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json routes = {
        {{"method", "PROPFIND"}, {"path", "/dav/x.bin"}, {"status", row.as_given}, {"body", row.given_body}}};
    if (row.folder_form != 0)
      routes.push_back({{"method", "PROPFIND"}, {"path", "/dav/x.bin/"}, {"status", row.folder_form}});
    r.set_routes(routes);
    const std::size_t before = r.requests().size();
    auto answer = place->is_folder("x.bin");
    EXPECT_EQ(answer ? std::string(*answer ? "true" : "false") : answer.error(), row.answer);
    std::vector<std::string> asked;
    const auto seen = r.requests();
    for (std::size_t i = before; i < seen.size(); ++i) asked.push_back(seen[i]["path"]);
    const std::vector<std::string> expected = row.folder_form == 0
                                                  ? std::vector<std::string>{"/dav/x.bin"}
                                                  : std::vector<std::string>{"/dav/x.bin", "/dav/x.bin/"};
    EXPECT_EQ(asked, expected);
  }
}

TEST_F(Recorded, UnsignedS3RequestsAndEmptyRanges) {
  Responder r(dir_, "s3", {{{"method", "GET"}, {"path", "/b/f.txt"}, {"status", 200}, {"body", "0123456789"}}});
  ASSERT_NE(r.port, 0);
  storage::S3Settings s;
  s.bucket = "b";
  s.endpoint = r.origin();
  auto c = storage::S3Client::create(s);
  ASSERT_TRUE(c);
  // A server that ignores the Range header still yields exactly the asked bytes.
  auto part = (*c)->read("f.txt", 3, 6);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(*part, "345");
  auto empty = (*c)->read("f.txt", 10, 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto seen = r.requests();
  ASSERT_EQ(seen.size(), 1u) << "an empty range sends no request";
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
  EXPECT_EQ(seen[0]["headers"]["x-amz-content-sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(seen[0]["headers"]["range"], "bytes=3-5");
}

TEST_F(Recorded, NoCredentialsAfterARedirect) {
  Responder target(dir_, "target",
                   {{{"method", "PROPFIND"}, {"path", "/dav/"}, {"status", 207}, {"body", multistatus({"/dav/"})}},
                    {{"method", "GET"}, {"path", "/b/k"}, {"status", 200}, {"body", "x"}}});
  ASSERT_NE(target.port, 0);
  Responder first(
      dir_, "first",
      {{{"method", "PROPFIND"},
        {"path", "/dav/"},
        {"status", 307},
        {"headers", {{"Location", target.origin() + "/dav/"}}}},
       {{"method", "GET"}, {"path", "/b/k"}, {"status", 307}, {"headers", {{"Location", target.origin() + "/b/k"}}}}});
  ASSERT_NE(first.port, 0);
  storage::WebdavSettings dav;
  dav.endpoint = first.origin() + "/dav";
  dav.user = "alice";
  dav.password = "hunter2";
  auto d = storage::WebdavClient::create(dav);
  ASSERT_TRUE(d);
  (void)(*d)->list("", false);
  storage::S3Settings s3;
  s3.bucket = "b";
  s3.endpoint = first.origin();
  s3.access_key_id = "AKIDEXAMPLE";
  s3.secret_access_key = "secret-key";
  auto c = storage::S3Client::create(s3);
  ASSERT_TRUE(c);
  auto got = (*c)->read("k", 0, 1);
  ASSERT_FALSE(got) << "a signed request is not followed to another address";
  EXPECT_NE(got.error().text.find("HTTP 307"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().text.find("secret-key"), std::string::npos);

  auto at_first = first.requests();
  ASSERT_EQ(at_first.size(), 2u);
  EXPECT_TRUE(at_first[0]["headers"].contains("authorization"));
  for (const auto& req : target.requests()) {
    EXPECT_FALSE(req["headers"].contains("authorization")) << req.dump();
    EXPECT_EQ(req.dump().find("hunter2"), std::string::npos);
  }
}

TEST_F(Recorded, SilentServerFailsWithinTheStallBound) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);  // accepts connections in the kernel, never answers
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string origin = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (const std::string scheme : {"http", "https"}) {
    storage::WebdavSettings s;
    s.endpoint = scheme + "://" + origin + "/dav";
    s.bounds = {2, 2};
    auto c = storage::WebdavClient::create(s);
    ASSERT_TRUE(c);
    auto started = std::chrono::steady_clock::now();
    auto r = (*c)->list("", false);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r) << scheme;
    // The bound is 2 s; the margin only keeps a loaded machine from a false alarm.
    EXPECT_LT(waited, std::chrono::seconds(20)) << scheme;
  }
  close(fd);
}

}  // namespace
