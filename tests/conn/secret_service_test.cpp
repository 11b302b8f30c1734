// Connection secrets in a real Secret Service (run under with-keyring.sh), and in a
// session without one (run with an unreachable session bus).
#include "platform/linux/secret_service.hpp"

#include <filesystem>

#include "conn/secret.hpp"
#include "conn_fixture.hpp"

using nlohmann::json;
using testing_support::read_file;

namespace {

class RealSecrets : public testing_support::ConnCommands {
 protected:
  RealSecrets() : ConnCommands(false) { store = app.state().get<platform::Secrets>(); }
  std::shared_ptr<platform::Secrets> store;
};

}  // namespace

TEST_F(RealSecrets, KeyringSecretRules) {
  ASSERT_TRUE(store);
  struct Case {
    std::optional<json> secret;
    std::string stored;  // afterwards; "" = no item
  } cases[] = {
      {std::nullopt, "old"}, {json(nullptr), "old"}, {json(""), ""}, {json("n\xC3\xA9w pass"), "n\xC3\xA9w pass"}};
  for (const auto& c : cases) {
    const std::string label = c.secret ? c.secret->dump() : "absent";
    ASSERT_EQ(save(record("nas", "NAS"), json("old")), "nas");
    ASSERT_EQ(conn::get_secret(store.get(), "nas"), "old");
    EXPECT_EQ(save(record("nas", "NAS"), c.secret), "nas") << label;
    EXPECT_EQ(conn::get_secret(store.get(), "nas"), c.stored) << label;
    EXPECT_EQ(call("connection_has_secret", {{"id", "nas"}}), c.stored.empty() ? "false" : "true") << label;
  }
  // Accounts are ids exactly; another connection's item is its own.
  EXPECT_EQ(save(record("", "Other"), json("other secret")), "other");
  EXPECT_EQ(call("connection_has_secret", {{"id", "NAS"}}), "false");
  EXPECT_EQ(call("connection_has_secret", {{"id", ""}}), "false");
  EXPECT_EQ(conn::get_secret(store.get(), ""), "");
  // The file never holds a secret.
  EXPECT_EQ(read_file(file()).find("secret\""), std::string::npos);
  EXPECT_EQ(read_file(file()).find("other secret"), std::string::npos);
  // Deleting takes the item along; deleting one that never had a secret succeeds.
  EXPECT_EQ(call("delete_connection", {{"id", "nas"}}), "null");
  EXPECT_EQ(call("delete_connection", {{"id", "nas"}}), "null");
  EXPECT_EQ(call("connection_has_secret", {{"id", "nas"}}), "false");
  EXPECT_EQ(conn::get_secret(store.get(), "other"), "other secret");
  EXPECT_EQ(call("delete_connection", {{"id", "other"}}), "null");
  EXPECT_EQ(call("connection_has_secret", {{"id", "other"}}), "false");
}

TEST_F(RealSecrets, NoSecretService) {
  ASSERT_TRUE(store);
  EXPECT_EQ(save(record("", "Kept")), "kept");
  EXPECT_EQ(conn::get_secret(store.get(), "kept"), "");
  EXPECT_EQ(call("connection_has_secret", {{"id", "kept"}}), "false");
  // Storing fails with libsecret's own words, and the new record is taken out again.
  const std::string failed = save(record("", "My NAS"), json("pw"));
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_GT(failed.size(), std::string("error: ").size());
  EXPECT_EQ(ids(), "kept");
  EXPECT_EQ(read_file(file()).find("\"pw\""), std::string::npos);
  // Removing a secret is never a failure.
  EXPECT_EQ(save(record("kept", "Kept"), json("")), "kept");
  EXPECT_EQ(call("delete_connection", {{"id", "kept"}}), "null");
  EXPECT_EQ(ids(), "");
}
