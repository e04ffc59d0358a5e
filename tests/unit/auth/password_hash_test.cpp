/*
 * Checks password hashing and verification end to end: fresh hashes go from hash_password through
 * parse_argon2_phc and back into verify_password, while fixed strings computed elsewhere pin the
 * results to outside answers. Stored text comes in two families, SHA-256 digests in hex and Argon2
 * strings, and both are fed to the same verify_password. Whether a string is current is a separate
 * question, answered by is_current_password_hash, and check_password reports the match and the
 * need to upgrade together. The last test covers the unpadded Base64 that carries salt and output
 * inside the Argon2 strings.
 */
#include "auth/password_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/argon2_phc.h"

namespace kestrane::auth {
namespace {

using namespace std::string_literals;

// Reference digests computed once with coreutils' sha256sum over the exact bytes.
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kHorseDigest =
    "4104d36f8da2c254349f85836793ebe029e0c957063a34c91c2e9203187b5631";  // "correct horse"
constexpr std::string_view kNonUtf8Digest =
    "d64a7d1b559bfecbde0c8c50e9af091b4ba020a4349c2242f82ef19804b8e4de";  // p\xe4ss\xff
constexpr std::string_view kChineseDigest = "ef8b49458c14f6596350242ed373a70d63b8ba1332b01cd6f9802335aeae637c";  // 密碼

// Known answers computed once with the Python argon2-cffi bindings for the password "operator-7" and the salt
// "saltsaltsalt1234".
constexpr std::string_view kArgon2iV19 =
    "$argon2i$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$q3MDJL0riaDmxd8P6LBSLVLV/UqG5hm1d5ik4xf4K5A";
// Password, salt and costs are the same in all four strings, so the outputs differ through the
// variant or the version alone. Taking one variant or version for another therefore shows up as a
// failed match.
constexpr std::string_view kArgon2dV19 =
    "$argon2d$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$2Fb4Z6zWHu+14uHHuOQxEJ+RU7Zqfel5xG8rCvIipcg";
constexpr std::string_view kArgon2idV16 =
    "$argon2id$v=16$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$q99LXxkYSz6e9UKQTEu3BOlmCGaVhsSG9p18JzH5neg";
constexpr std::string_view kArgon2idV19 =
    "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$4ygGDx/IYHBAJNqoQaq+CzZAXQcQTOeyzhfhTYHFW9Y";

TEST(PasswordHash, HashHasTheFixedFormAndFreshSalt) {
  auto first = hash_password("correct horse");
  auto second = hash_password("correct horse");
  ASSERT_TRUE(first.has_value()) << static_cast<int>(first.error());
  ASSERT_TRUE(second.has_value()) << static_cast<int>(second.error());
  for (const std::string& hash : {*first, *second}) {
    // The length follows from the fixed settings: 31 characters up to and including the `$` before
    // the salt, 22 for 16 salt bytes in unpadded Base64, one `$`, and 43 for 32 output bytes, 97
    // in all. A change to any cost or size moves this number and the prefix below.
    EXPECT_EQ(hash.size(), 97u) << hash;
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
    auto parsed = parse_argon2_phc(hash);
    ASSERT_TRUE(parsed.has_value()) << hash;
    EXPECT_EQ(parsed->salt.size(), 16u);
    EXPECT_EQ(parsed->output.size(), 32u);
    EXPECT_TRUE(verify_password(hash, "correct horse"));
    EXPECT_FALSE(verify_password(hash, "correct horse "));
    EXPECT_FALSE(verify_password(hash, "Correct horse"));
    EXPECT_TRUE(is_current_password_hash(hash));
  }
  // The same password gives two different strings because each call draws its own salt, so stored
  // hashes can't be compared as text; verification has to recompute with the salt in the string.
  EXPECT_NE(*first, *second);
}

TEST(PasswordHash, EmptyAndNonUtf8PasswordsHashAndVerifyLikeAnyText) {
  // The explicit length 3 keeps the NUL and the `b`; built from the bare literal, the string would
  // end after `a`.
  for (std::string password : {std::string(), std::string("p\xe4ss\xff"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(password.size());
    auto hash = hash_password(password);
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(verify_password(*hash, password));
    EXPECT_FALSE(verify_password(*hash, password + "x"));
  }
  // A password with an embedded NUL is not cut at the NUL.
  auto hash = hash_password(std::string("a\0b", 3));
  ASSERT_TRUE(hash.has_value());
  EXPECT_FALSE(verify_password(*hash, "a"));
}

TEST(PasswordHash, LegacyDigestsVerifyInTheirTwoFormsOnly) {
  struct Case {
    std::string stored;
    std::string password;
    bool matches;
  };
  // Changes the hex letters and leaves the digits, so the result names the same 32 bytes in a
  // spelling that must be refused. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  // The accepted forms are 64 lowercase hex digits, bare or after a lowercase `sha256:`.
  // Surrounding whitespace, an uppercase prefix or a digest one digit short gives no match even
  // with the right password, and an empty stored value doesn't match the empty password.
  const Case cases[] = {
      {std::string(kHorseDigest), "correct horse", true},
      {"sha256:" + std::string(kHorseDigest), "correct horse", true},
      {std::string(kEmptyDigest), "", true},
      {"sha256:" + std::string(kEmptyDigest), "", true},
      {std::string(kNonUtf8Digest), "p\xe4ss\xff", true},
      {"sha256:" + std::string(kChineseDigest), "密碼", true},
      {std::string(kHorseDigest), "correct horse!", false},
      {"sha256:" + std::string(kHorseDigest), "wrong", false},
      {upper(kHorseDigest), "correct horse", false},
      {"sha256:" + upper(kHorseDigest), "correct horse", false},
      {"SHA256:" + std::string(kHorseDigest), "correct horse", false},
      {" " + std::string(kHorseDigest), "correct horse", false},
      {std::string(kHorseDigest) + "\n", "correct horse", false},
      {"sha256:" + std::string(kHorseDigest.substr(0, 63)), "correct horse", false},
      {"", "", false},
      {"sha256:", "", false},
      {"\xff\xfe", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(verify_password(c.stored, c.password), c.matches);
    // Holds for the rows that match as well: a correct legacy digest verifies and still isn't
    // current.
    EXPECT_FALSE(is_current_password_hash(c.stored));
  }
}

TEST(PasswordHash, ArgonFamilyStringsVerifyWithTheirOwnSettings) {
  for (std::string_view stored : {kArgon2iV19, kArgon2dV19, kArgon2idV16, kArgon2idV19}) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(verify_password(stored, "operator-7"));
    EXPECT_FALSE(verify_password(stored, "operator-8"));
  }
  // A string without a version is version 19.
  std::string no_version(kArgon2idV19);
  // Removes the five characters `v=19$`, which leaves `$argon2id$m=19456,...` with no empty field
  // between the dollar signs.
  no_version.erase(no_version.find("v=19$"), 5);
  EXPECT_TRUE(verify_password(no_version, "operator-7"));
  std::string v16_without_version(kArgon2idV16);
  v16_without_version.erase(v16_without_version.find("v=16$"), 5);
  // With its version gone, this output from version 16 is checked against a version 19 computation
  // and no longer matches.
  EXPECT_FALSE(verify_password(v16_without_version, "operator-7"));
  // Parameters may come in another order; a key id names no secret and changes nothing.
  std::string reordered(kArgon2idV19);
  reordered.replace(reordered.find("m=19456,t=2,p=1"), 15, "p=1,t=2,m=19456,keyid=AAECAw");
  EXPECT_TRUE(verify_password(reordered, "operator-7"));
  // Associated data takes part in the computation, so the same output no longer matches.
  std::string with_data(kArgon2idV19);
  with_data.replace(with_data.find("p=1"), 3, "p=1,data=AAECAw");
  EXPECT_FALSE(verify_password(with_data, "operator-7"));
}

// The decision rests on the prefix `$argon2id$`, closing dollar sign included. The bare prefix
// counts as current although it verifies nothing, so a true result here says nothing about whether
// the string is well formed.
TEST(PasswordHash, CurrentMeansArgon2idWhateverTheParameters) {
  EXPECT_TRUE(is_current_password_hash(kArgon2idV19));
  EXPECT_TRUE(is_current_password_hash(kArgon2idV16));
  EXPECT_TRUE(is_current_password_hash("$argon2id$"));
  EXPECT_FALSE(is_current_password_hash("$argon2id"));
  EXPECT_FALSE(is_current_password_hash(kArgon2iV19));
  EXPECT_FALSE(is_current_password_hash(kArgon2dV19));

  EXPECT_EQ(check_password(kArgon2iV19, "operator-7").should_upgrade, true);
  EXPECT_EQ(check_password(kArgon2iV19, "operator-7").matched, true);
  // An upgrade is asked for when the password matched and the stored form isn't current. A wrong
  // guess against an old hash must not ask for one, or the hash would be replaced using a password
  // that was never proven.
  EXPECT_EQ(check_password(kArgon2iV19, "nope").should_upgrade, false);
  EXPECT_EQ(check_password(kArgon2idV19, "operator-7").should_upgrade, false);
  EXPECT_EQ(check_password(kHorseDigest, "correct horse").should_upgrade, true);
  EXPECT_EQ(check_password(kHorseDigest, "correct horse").matched, true);
  EXPECT_EQ(check_password(kHorseDigest, "wrong").matched, false);
}

TEST(PasswordHash, MalformedArgonStringsVerifyNothing) {
  const std::string good(kArgon2idV19);
  // Swaps the first occurrence of `from`. The text must be present in `good`: otherwise find gives
  // npos and replace throws.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each entry breaks one thing in a string that otherwise verifies. Cutting the last character
  // leaves 42 Base64 characters ending in `9`, whose low four bits are 1101 where canonical text
  // needs zeros. The `s` suffix on the last entry keeps what follows its embedded NUL.
  const std::string cases[] = {
      "$argon2",
      "$argon2id",
      "$argon2id$",
      good.substr(0, 40),
      good.substr(0, good.size() - 1),  // output no longer canonical Base64
      good + "$",
      good + "=",
      replaced("argon2id", "argon2x"),
      replaced("argon2id", "Argon2id"),
      replaced("v=19", "v=18"),
      replaced("v=19", "v=019"),
      replaced("v=19", "v="),
      replaced("m=19456,", ""),
      replaced("t=2", "t=2,t=2"),
      replaced("t=2", "t=0"),
      replaced("p=1", "p=0"),
      replaced("m=19456", "m=7"),
      replaced("m=19456", "m=+19456"),
      replaced("m=19456", "m=99999999999"),
      replaced("p=1", "p=1,x=1"),
      replaced("p=1", "p=1,"),
      replaced("c2FsdHNhbHRzYWx0MTIzNA", "c2FsdA"),                    // 4-byte salt: too short for Argon2
      replaced("c2FsdHNhbHRzYWx0MTIzNA", "c2BnbBDqoUZgIIy8ZJXlQH=="),  // padding is not PHC Base64
      replaced("c2FsdHNhbHRzYWx0MTIzNA", ""),
      replaced("4ygGDx/IYHBAJNqoQaq+CzZAXQcQTOeyzhfhTYHFW9Y", "AAAAAAAAAAAA"),        // 9-byte output
      replaced("4ygGDx/IYHBAJNqoQaq+CzZAXQcQTOeyzhfhTYHFW9Y", std::string(87, 'A')),  // 65-byte output
      replaced("4ygGDx/IYHBAJNqoQaq+CzZAXQcQTOeyzhfhTYHFW9Y", "4ygGDx_IYHBAJNqoQaq-CzZAXQcQTOeyzhfhTYHFW9Y"),
      replaced("$m=", "$$m="),
      std::string("$argon2id$v=19$m=19456,t=2,p=1$\xff\xfe\xfd\xfc$AAAAAAAAAAAAAAAA"),
      "$argon2i\0d$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$AAAAAAAAAAAAAAAA"s,
  };
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(verify_password(stored, "operator-7"));
    EXPECT_FALSE(verify_password(stored, ""));
  }
}

TEST(PasswordHash, LoginDummyHashHasTheWrittenParameters) {
  // One more than a fresh hash: the 17-byte salt takes 23 Base64 characters instead of 22, so 31 +
  // 23 + 1 + 43 = 98.
  EXPECT_EQ(kLoginDummyPasswordHash.size(), 98u);
  EXPECT_TRUE(kLoginDummyPasswordHash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  auto parsed = parse_argon2_phc(kLoginDummyPasswordHash);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->salt.size(), 17u);
  EXPECT_EQ(parsed->output.size(), 32u);
  EXPECT_TRUE(is_current_password_hash(kLoginDummyPasswordHash));
  for (std::string_view guess : {"", "admin", "password", "0"})
    EXPECT_FALSE(verify_password(kLoginDummyPasswordHash, guess));
}

TEST(PhcBase64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 19 cover the empty input and every remainder modulo 3, which decides whether the
  // last group has two, three or four characters.
  for (std::size_t n = 0; n < 20; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
    std::string text = encode_phc_base64(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = decode_phc_base64(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(encode_phc_base64(std::vector<std::uint8_t>{'s', 'a', 'l', 't'}), "c2FsdA");
  // `salt` ends in `dA`, where the `A` supplies four unused zero bits. `B` sets the lowest of
  // them, so a lax decoder would read two texts as the same bytes.
  EXPECT_FALSE(decode_phc_base64("c2FsdB").has_value());  // stray low bits
  EXPECT_FALSE(decode_phc_base64("c2FsdA=").has_value());
  // One character carries six bits, too few for a byte.
  EXPECT_FALSE(decode_phc_base64("c").has_value());
  EXPECT_FALSE(decode_phc_base64("c2-s").has_value());
}

}  // namespace
}  // namespace kestrane::auth
