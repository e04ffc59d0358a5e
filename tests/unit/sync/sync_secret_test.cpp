// The "enc:v1:" endpoint form: ours and an independent AES-GCM (python3-cryptography's AESGCM) read each other's
// texts, and every malformed or foreign text gets its own answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_lines.h"
#include "sync/base64.h"
#include "sync/sync_secret.h"

namespace kestrane::sync {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Requests, one per argument: "seal <key hex> <plaintext hex>" prints an "enc:v1:" text made by Python;
// "open <key hex> <text>" prints the plaintext in hex, or "refused" when the tag does not verify.
constexpr const char* kPeerScript = R"(
import base64, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.exceptions import InvalidTag
for request in sys.argv[1:]:
    f = request.split(" ")
    if f[0] == "seal":
        nonce = os.urandom(12)
        sealed = AESGCM(bytes.fromhex(f[1])).encrypt(nonce, bytes.fromhex(f[2]), None)
        print("enc:v1:" + base64.b64encode(nonce).decode() + ":" + base64.b64encode(sealed).decode())
    elif f[0] == "open":
        _, nonce, sealed = f[2].split(":", 1)[1].split(":")
        try:
            print(AESGCM(bytes.fromhex(f[1])).decrypt(base64.b64decode(nonce), base64.b64decode(sealed), None).hex())
        except InvalidTag:
            print("refused")
)";

// Runs the peer with `args`, without a shell; its standard output split in lines, or nothing when it failed.
std::optional<std::vector<std::string>> run_peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kPython, "-c", kPeerScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return kestrane::testing::child_output_lines(argv);
}

SyncDataKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, kDataKeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return SyncDataKey(bytes);
}

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string key_hex(const SyncDataKey& key) {
  return hex(std::string_view(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()));
}

std::string sealed_of(std::string_view stored) {
  return std::string(stored.substr(stored.rfind(':') + 1));
}

const std::string kConfig =
    R"({"version":1,"api_url":"https://sync.example.test/api","bearer_token":"t\u00f6ken \u2603 secret"})";

TEST(SyncSecret, PythonAndWeReadEachOthersTexts) {
  const SyncDataKey key = key_of(3);
  const std::vector<std::string> plaintexts = {"", "a", kConfig, std::string(1000, 'x'), "\xe2\x98\x83 snow"};
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const std::string& plain : plaintexts) {
    auto sealed = encrypt_sync_endpoint(plain, key);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().debug();
    ours.push_back(*sealed);
    requests.push_back("open " + key_hex(key) + " " + *sealed);
    requests.push_back("seal " + key_hex(key) + " " + hex(plain));
  }
  auto answers = run_peer(requests);
  ASSERT_TRUE(answers.has_value()) << "the Python peer (python3-cryptography) did not run";
  ASSERT_EQ(answers->size(), requests.size());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) {
    EXPECT_EQ((*answers)[2 * i], hex(plaintexts[i])) << "Python opening ours: " << ours[i];
    const std::string& theirs = (*answers)[2 * i + 1];
    auto opened = decrypt_sync_endpoint(theirs, key);
    ASSERT_TRUE(opened.has_value()) << theirs << ": " << opened.error().debug();
    EXPECT_EQ(*opened, plaintexts[i]);
  }
  // Under another key Python refuses ours, as we refuse theirs.
  auto refused = run_peer({"open " + key_hex(key_of(4)) + " " + ours[2]});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, std::vector<std::string>{"refused"});
}

TEST(SyncSecret, EncryptsToTheDocumentedShapeWithAFreshNonceEachTime) {
  const SyncDataKey key = key_of(1);
  for (std::size_t n : {0U, 1U, 2U, 3U, 17U, 100U}) {
    const std::string plain(n, 'p');
    auto first = encrypt_sync_endpoint(plain, key);
    auto second = encrypt_sync_endpoint(plain, key);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(*first, *second) << "the same nonce twice";
    ASSERT_TRUE(first->starts_with("enc:v1:"));
    EXPECT_EQ(first->size(), 7 + 16 + 1 + 4 * ((n + 16 + 2) / 3)) << *first;
    EXPECT_EQ(first->find(':', 7), 7U + 16) << *first;
    EXPECT_EQ(first->substr(7, 16).find('='), std::string::npos);
    auto opened = decrypt_sync_endpoint(*second, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
  auto empty = encrypt_sync_endpoint("", key);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 7U + 16 + 1 + 24);
  EXPECT_TRUE(empty->ends_with("==")) << *empty;
}

// A text sealed under `key` with a chosen nonce length and plaintext bytes, as Python makes it.
std::string python_sealed(const SyncDataKey& key, std::string_view plain, std::size_t nonce_bytes) {
  const std::string script_request = "seal " + key_hex(key) + " " + hex(plain);
  auto answers = run_peer({script_request});
  if (!answers || answers->size() != 1) return {};
  if (nonce_bytes == 12) return (*answers)[0];
  // Another nonce length: keep the sealed data, which then fails for the nonce before anything else.
  const std::vector<std::uint8_t> nonce(nonce_bytes, 0x5a);
  return "enc:v1:" + encode_base64(nonce) + ":" + sealed_of((*answers)[0]);
}

TEST(SyncSecret, AnswersEachMalformedOrForeignText) {
  const SyncDataKey key = key_of(7);
  auto good = encrypt_sync_endpoint(kConfig, key);
  ASSERT_TRUE(good.has_value());
  const std::string nonce_text = good->substr(7, 16);
  const std::string sealed = sealed_of(*good);
  std::string one_changed = *good;
  // A changed character that keeps the base64 canonical (not the last one, whose low bits may be unused).
  char& middle = one_changed[7 + 16 + 1 + sealed.size() / 2];
  middle = middle == 'A' ? 'B' : 'A';
  auto under_other_key = encrypt_sync_endpoint(kConfig, key_of(8));
  ASSERT_TRUE(under_other_key.has_value());
  const std::string not_utf8 = python_sealed(key, "\xff\xfe plain", 12);
  ASSERT_FALSE(not_utf8.empty()) << "the Python peer did not run";

  struct Case {
    std::string name;
    std::string stored;
    std::optional<std::string_view> failure;  // none: passed through unchanged
  };
  const std::vector<Case> cases = {
      {"empty text", "", std::nullopt},
      {"plain configuration", kConfig, std::nullopt},
      {"upper-case prefix", "ENC:V1:" + good->substr(7), std::nullopt},
      {"another version", "enc:v2:" + good->substr(7), std::nullopt},
      {"six characters of the prefix", "enc:v1", std::nullopt},
      {"prefix alone", "enc:v1:", kMalformedCiphertext},
      {"no separator", "enc:v1:" + nonce_text + sealed, kMalformedCiphertext},
      {"nothing sealed", "enc:v1:" + nonce_text + ":", kFailedToDecrypt},
      {"sealed data shorter than a tag", "enc:v1:" + nonce_text + ":" + encode_base64(std::vector<std::uint8_t>(15)),
       kFailedToDecrypt},
      {"11-byte nonce", python_sealed(key, "x", 11), kMalformedNonce},
      {"13-byte nonce", python_sealed(key, "x", 13), kMalformedNonce},
      {"URL-safe '-' in the nonce", "enc:v1:" + nonce_text.substr(0, 15) + "-:" + sealed, kMalformedNonce},
      {"URL-safe '_' in the nonce", "enc:v1:_" + nonce_text.substr(1) + ":" + sealed, kMalformedNonce},
      {"both pieces bad: the nonce is reported", "enc:v1:!!:!!", kMalformedNonce},
      {"a further ':' in the sealed data", "enc:v1:" + nonce_text + ":" + sealed + ":" + sealed, kMalformedCiphertext},
      {"sealed data not base64", "enc:v1:" + nonce_text + ":" + sealed.substr(1), kMalformedCiphertext},
      {"one changed character", one_changed, kFailedToDecrypt},
      {"another key", *under_other_key, kFailedToDecrypt},
      {"plaintext not UTF-8", not_utf8, kNotUtf8},
  };
  for (const Case& c : cases) {
    auto opened = decrypt_sync_endpoint(c.stored, key);
    if (!c.failure) {
      ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().debug();
      EXPECT_EQ(*opened, c.stored) << c.name;
    } else {
      ASSERT_FALSE(opened.has_value()) << c.name << " opened as " << *opened;
      EXPECT_EQ(opened.error(), (SyncSecretError{SyncSecretErrorKind::Decryption, std::string(*c.failure)})) << c.name;
      EXPECT_EQ(opened.error().display(), "decryption failed: " + std::string(*c.failure)) << c.name;
    }
  }
}

TEST(SyncSecret, ErrorsShowTheirKindAndText) {
  const SyncSecretError errors[] = {
      {SyncSecretErrorKind::KeyStoreUnavailable, "data key initialization lock is unavailable"},
      {SyncSecretErrorKind::Encryption, "failed to encrypt endpoint"},
      {SyncSecretErrorKind::Decryption, "malformed \"nonce\""},
  };
  EXPECT_EQ(errors[0].display(), "key store unavailable: data key initialization lock is unavailable");
  EXPECT_EQ(errors[1].display(), "encryption failed: failed to encrypt endpoint");
  EXPECT_EQ(errors[2].display(), "decryption failed: malformed \"nonce\"");
  EXPECT_EQ(errors[0].debug(), "KeyStoreUnavailable(\"data key initialization lock is unavailable\")");
  EXPECT_EQ(errors[2].debug(), "Decryption(\"malformed \\\"nonce\\\"\")");
}

TEST(SyncSecret, AMovedKeyLeavesNoCopyBehind) {
  SyncDataKey key = key_of(9);
  SyncDataKey moved = std::move(key);
  for (std::uint8_t b : key.bytes()) EXPECT_EQ(b, 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.bytes()[1], static_cast<std::uint8_t>(9 * 31 + 7));
}

}  // namespace
}  // namespace kestrane::sync
