// known_hosts text: line rules, name matching and the precedence of the answers.
#include "sftp/known_hosts.hpp"

#include <string>

#include <gtest/gtest.h>
#include <openssl/hmac.h>

namespace sftp {
namespace {

// Builds an SSH-style key blob, where each of the two strings goes in as a 4-byte big-endian
// length followed by its bytes. For example, type "ssh-ed25519" (11 bytes) gives the bytes
// 0,0,0,11 and then its 11 characters.
std::string blob(const std::string& type, const std::string& data) {
  std::string b;
  // Writes the length's most significant byte first; each cast to char keeps only the low 8 bits
  // of its shift.
  const auto put = [&b](const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    b.push_back(static_cast<char>(n >> 24));
    b.push_back(static_cast<char>(n >> 16));
    b.push_back(static_cast<char>(n >> 8));
    b.push_back(static_cast<char>(n));
    b += s;
  };
  put(type);
  put(data);
  return b;
}

// kServer is the key presented in every lookup here, and kSame is its key field as a known_hosts
// line writes it, so a line for the host with kSame answers match.
const KeyBlob kServer{"ssh-ed25519", blob("ssh-ed25519", "server-key")};
const std::string kSame = "ssh-ed25519 " + encode_base64(kServer.blob);
// kOld has the same type with other data, which lookups report as changed. kEcdsa has another
// type, which the cases expect to count as not recorded rather than changed.
const std::string kOld = "ssh-ed25519 " + encode_base64(blob("ssh-ed25519", "old-key"));
const std::string kEcdsa = "ecdsa-sha2-nistp256 " + encode_base64(blob("ecdsa-sha2-nistp256", "ec"));

// Builds a hashed host field: the HMAC-SHA1 of the name keyed with the salt, written as "|1|", the
// salt in base64, "|", then the MAC in base64. The 20-byte buffer holds a SHA-1 output.
std::string hashed(const std::string& salt, const std::string& name) {
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &len);
  return "|1|" + encode_base64(salt) + "|" + encode_base64(std::string(reinterpret_cast<char*>(mac), len));
}

// Port 22 leaves the name bare; any other port wraps the host in brackets followed by ":port", and
// an IPv6 address gets the same treatment.
TEST(KnownHosts, LookupNameCarriesThePortUnless22) {
  EXPECT_EQ(lookup_name("nas.local", 22), "nas.local");
  EXPECT_EQ(lookup_name("nas.local", 2222), "[nas.local]:2222");
  EXPECT_EQ(lookup_name("::1", 2222), "[::1]:2222");
}

TEST(KnownHosts, Base64IsStrict) {
  std::string out;
  EXPECT_TRUE(decode_base64("aGVsbG8=", out));
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(decode_base64("aGk=", out) && out == "hi");
  EXPECT_TRUE(decode_base64("aGV5", out) && out == "hey");
  // Strict decoding rejects empty input, a length that is not a multiple of four, padding in the
  // middle, excess padding, characters outside the alphabet and blanks.
  for (const char* bad : {"", "aGVsbG8", "aGV=sbG8", "a===", "aGk!", "aG k="})
    EXPECT_FALSE(decode_base64(bad, out)) << bad;
  // Round trip through encode and decode. The empty string is skipped because decode rejects "",
  // and the last string holds a NUL and a high byte.
  for (const std::string s : {"", "a", "ab", "abc", "\xff\x00\x7f"}) {
    ASSERT_TRUE(s.empty() || decode_base64(encode_base64(s), out)) << s;
    if (!s.empty()) {
      EXPECT_EQ(out, s);
    }
  }
}

// Pairs the known_hosts text with the expected answer and with whether any line was taken to name
// the host.
struct Case {
  const char* what;
  std::string text;
  Answer answer;
  bool named;
};

class Lookups : public ::testing::TestWithParam<Case> {};

TEST_P(Lookups, Answer) {
  const Case& c = GetParam();
  const Lookup got = look_up(c.text, "[nas.local]:2222", kServer);
  // Answers are compared as ints, so a failure prints plain numbers and Answer needs no printer.
  EXPECT_EQ(static_cast<int>(got.answer), static_cast<int>(c.answer));
  EXPECT_EQ(got.named, c.named);
}

// Must equal the name passed in Lookups.Answer, which is the lookup name for nas.local on port
// 2222.
const std::string kName = "[nas.local]:2222";

// The cases fix the precedence. A line for the host whose key cannot be read gives lookup_failed
// even beside a match. A revocation of the presented key, or a different key of the same type,
// beats a match. Lines for other names, comments and lines with no text are passed over.
INSTANTIATE_TEST_SUITE_P(
    Lines, Lookups,
    ::testing::Values(
        Case{"exact", kName + " " + kSame + "\n", Answer::match, true},
        Case{"a trailing comment field and CRLF", kName + " " + kSame + " me@there\r\n", Answer::match, true},
        Case{"in a pattern list", "a," + kName + ",b " + kSame, Answer::match, true},
        Case{"hashed", hashed("0123456789abcdefghij", kName) + " " + kSame, Answer::match, true},
        Case{"hashed for another name", hashed("0123456789abcdefghij", "nas.local") + " " + kSame, Answer::not_recorded,
             false},
        Case{"hashed with bad base64", "|1|!!|!! " + kSame, Answer::not_recorded, false},
        Case{"empty file", "", Answer::not_recorded, false},
        Case{"another name", "nas.local " + kSame, Answer::not_recorded, false},
        Case{"letter case", "[NAS.local]:2222 " + kSame, Answer::not_recorded, false},
        Case{"no wildcards", "[nas.*]:2222 " + kSame, Answer::not_recorded, false},
        Case{"two blanks shift the key field", kName + "  " + kSame, Answer::lookup_failed, true},
        Case{"no key field", kName + " ssh-ed25519", Answer::not_recorded, false},
        Case{"a comment", "#" + kName + " " + kSame, Answer::not_recorded, false},
        Case{"other type only", kName + " " + kEcdsa, Answer::not_recorded, true},
        Case{"changed", kName + " " + kOld, Answer::changed, true},
        Case{"changed beats match", kName + " " + kSame + "\n" + kName + " " + kOld, Answer::changed, true},
        Case{"bad key beats everything", kName + " " + kSame + "\n" + kName + " ssh-ed25519 AAAA\n",
             Answer::lookup_failed, true},
        Case{"bad key for another name is ignored", "x ssh-ed25519 !!\n" + kName + " " + kSame, Answer::match, true},
        Case{"revoked", kName + " " + kSame + "\n@revoked " + kName + " " + kSame, Answer::revoked, true},
        Case{"revoked other key is no match", "@revoked " + kName + " " + kOld, Answer::not_recorded, true},
        Case{"other markers name nothing", "@cert-authority " + kName + " " + kSame, Answer::not_recorded, false},
        Case{"bytes that are no text after the right line", kName + " " + kSame + "\n#\xc3\x28\n", Answer::match, true},
        Case{"a garbage line before the right one", "\xff\xfe\x01 garbage\n\x80\n" + kName + " " + kSame, Answer::match,
             true},
        Case{"the host's line with bytes that are no text", kName + " " + kSame + " \xff\n", Answer::match, true},
        Case{"a revocation with bytes that are no text still counts",
             "@revoked " + kName + " " + kSame + " \xc3\x28\n" + kName + " " + kSame, Answer::revoked, true},
        Case{"a truncated line for the host",
             kName + " " + kSame.substr(0, kSame.size() - 7) + "\n" + kName + " " + kSame, Answer::lookup_failed,
             true}));

// A line for the name whose key cannot be read is named by its number, counted from 1.
TEST(KnownHosts, TheFirstUnreadableLineIsNamed) {
  const std::string text =
      "# comment\n\xff\n" + kName + " " + kSame + "\n" + kName + " ssh-ed25519 AAAA\n" + kName + " ssh-ed25519 !!\n";
  const Lookup got = look_up(text, kName, kServer);
  EXPECT_EQ(static_cast<int>(got.answer), static_cast<int>(Answer::lookup_failed));
  EXPECT_EQ(got.unreadable_line, 4u);
}

}  // namespace
}  // namespace sftp
