// The endpoint configuration's strict reader and compact writer, its checks in their order, the target kinds and the
// family's answers by kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/command_error.h"
#include "sync/https_sync_config.h"
#include "sync/sync_errors.h"

namespace kestrane::sync {
namespace {

using enum SyncErrorKind;

struct ReadCase {
  const char* text;
  std::optional<HttpsSyncConfig> expected;
};

TEST(HttpsSyncConfigTest, ReadsExactlyTheThreeMembersInAnyOrder) {
  const HttpsSyncConfig config{1, "https://a.example/x", "t"};
  const ReadCase cases[] = {
      {R"({"version":1,"api_url":"https://a.example/x","bearer_token":"t"})", config},
      {" {\n\t\"bearer_token\" : \"t\" ,\r\n \"version\":1, \"api_url\":\"https://a.example/x\"}\n ", config},
      {R"({"version":0,"api_url":"","bearer_token":""})", HttpsSyncConfig{0, "", ""}},
      {R"({"version":255,"api_url":"u","bearer_token":"\u00e9\t"})", HttpsSyncConfig{255, "u", "\xC3\xA9\t"}},
      // Not a configuration.
      {R"({"version":1,"api_url":"u"})", std::nullopt},
      {R"({"version":1,"api_url":"u","bearer_token":"t","extra":null})", std::nullopt},
      {R"({"version":1,"api_url":"u","bearer_token":"t","version":1})", std::nullopt},
      {R"({"version":256,"api_url":"u","bearer_token":"t"})", std::nullopt},
      {R"({"version":-1,"api_url":"u","bearer_token":"t"})", std::nullopt},
      {R"({"version":1.0,"api_url":"u","bearer_token":"t"})", std::nullopt},
      {R"({"version":"1","api_url":"u","bearer_token":"t"})", std::nullopt},
      {R"({"version":1,"api_url":null,"bearer_token":"t"})", std::nullopt},
      {R"({"version":1,"api_url":"u","bearer_token":null})", std::nullopt},
      {R"([1,"u","t"])", std::nullopt},
      {R"({"version":1,"api_url":"u","bearer_token":"t"} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"version\":1,\"api_url\":\"u\",\"bearer_token\":\"t\"}", std::nullopt},
      {"", std::nullopt},
      {"mysql://user:pass@host/db", std::nullopt},
      {"null", std::nullopt},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_https_sync_config(c.text), c.expected) << c.text;
}

TEST(HttpsSyncConfigTest, WritesOneCompactObjectThatReadsBack) {
  const HttpsSyncConfig config{1, "https://a.example/\"q\"\\", "t\u00e9k\tn"};
  const std::string text = write_https_sync_config(config);
  EXPECT_EQ(text, "{\"version\":1,\"api_url\":\"https://a.example/\\\"q\\\"\\\\\",\"bearer_token\":\"t\u00e9k\\tn\"}");
  EXPECT_EQ(read_https_sync_config(text), config);
}

struct CheckCase {
  const char* version;
  const char* url;
  const char* token;
  std::optional<SyncErrorKind> refusal;
};

TEST(HttpsSyncConfigTest, ChecksInOrderAndTheFirstFailingAnswers) {
  const CheckCase cases[] = {
      {"1", "https://api.example.com/sync", "token", std::nullopt},
      {"1", "HTTPS://API.example.com:443/sync", "token with inner space", std::nullopt},
      {"1", "https://api.example.com/sync", "tab\\tinside", std::nullopt},
      {"1", "https://api.example.com/sync", "caf\u00e9\u00a0\u00a0x", std::nullopt},
      // The order: version before token before URL.
      {"2", "http://bad", "", ConfigVersion},
      {"0", "https://api.example.com/", "token", ConfigVersion},
      {"1", "not a url", "", TokenInvalid},
      // The token rule: not blank, untrimmed, no control byte but the tab.
      {"1", "https://api.example.com/", "   ", TokenInvalid},
      {"1", "https://api.example.com/", "token ", TokenInvalid},
      {"1", "https://api.example.com/", " token", TokenInvalid},
      {"1", "https://api.example.com/", "token\u00a0", TokenInvalid},
      {"1", "https://api.example.com/", "\u3000token", TokenInvalid},
      {"1", "https://api.example.com/", "tok\\u0001en", TokenInvalid},
      {"1", "https://api.example.com/", "tok\\u007fen", TokenInvalid},
      {"1", "https://api.example.com/", "tok\\nen", TokenInvalid},
      // The URL rules.
      {"1", "", "token", UrlInvalid},
      {"1", "https://", "token", UrlInvalid},
      {"1", "https://exa mple.com/", "token", UrlInvalid},
      {"1", "http://api.example.com/", "token", UrlNotHttps},
      {"1", "ftp://api.example.com/", "token", UrlNotHttps},
      {"1", "https://user@api.example.com/", "token", UrlHasExtras},
      {"1", "https://:secret@api.example.com/", "token", UrlHasExtras},
      {"1", "https://api.example.com/sync?", "token", UrlHasExtras},
      {"1", "https://api.example.com/sync#", "token", UrlHasExtras},
      {"1", "https://api.example.com/sync?a=1", "token", UrlHasExtras},
  };
  for (const CheckCase& c : cases) {
    const std::string text = std::string("{\"api_url\":\"") + c.url + "\",\"bearer_token\":\"" + c.token +
                             "\",\"version\":" + c.version + "}";
    const auto config = parse_https_sync_config(text);
    if (c.refusal) {
      ASSERT_FALSE(config) << text;
      EXPECT_EQ(config.error(), *c.refusal) << text;
    } else {
      ASSERT_TRUE(config) << text << " " << static_cast<int>(config.error());
      // The URL as read, not normalized.
      EXPECT_EQ(config->api_url, c.url);
    }
  }
  EXPECT_EQ(parse_https_sync_config("{\"version\":1}").error(), ConfigUnreadable);
}

TEST(HttpsSyncConfigTest, TheUrlAloneIsCheckedByTheSameRules) {
  const std::pair<const char*, std::optional<SyncErrorKind>> cases[] = {
      {"https://api.example.com/sync", std::nullopt},
      {" https://api.example.com ", std::nullopt},  // stripped by the parser, as the standard does
      {"https:\\\\api.example.com\\sync", std::nullopt},
      {"", UrlInvalid},
      {"api.example.com/sync", UrlInvalid},
      {"http://api.example.com/", UrlNotHttps},
      {"https://u:p@api.example.com/", UrlHasExtras},
      {"https://api.example.com/#top", UrlHasExtras},
      // A quotation mark or backslash in the URL cannot break out of the configuration the check writes.
      {"https://api.example.com/\",\"version\":2,\"x\":\"", std::nullopt},
  };
  for (const auto& [url, refusal] : cases) {
    const auto checked = validate_https_api_url(url);
    if (refusal) {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error(), *refusal) << url;
    } else {
      EXPECT_TRUE(checked) << url << " " << static_cast<int>(checked.error());
    }
  }
}

TEST(HttpsSyncConfigTest, OnlyTheExactKindNamesAreKinds) {
  EXPECT_EQ(parse_sync_target_kind("mysql"), SyncTargetKind::Mysql);
  EXPECT_EQ(parse_sync_target_kind("mssql"), SyncTargetKind::Mssql);
  for (const char* text : {"MySQL", "MSSQL", " mysql", "mysql ", "", "postgres", "mssql\n"}) {
    const auto kind = parse_sync_target_kind(text);
    ASSERT_FALSE(kind) << text;
    EXPECT_EQ(kind.error(), (SyncFailure{UnsupportedKind, text}));
    EXPECT_EQ(sync_error_text(kind.error()), std::string("不支援的同步目標類型：") + text + "。");
  }
}

TEST(SyncErrorsTest, TheOperatorsRefusalsAreShownAndEverythingElseIsHidden) {
  using base::CommandErrorKind;
  struct Case {
    SyncError error;
    CommandErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {SyncErrorKind::TokenInvalid, CommandErrorKind::SyncSettingsInvalid, "HTTPS API 存取權杖格式無效。"},
      {SyncErrorKind::UrlInvalid, CommandErrorKind::SyncSettingsInvalid, "HTTPS API URL 格式無效。"},
      {SyncErrorKind::UrlNotHttps, CommandErrorKind::SyncSettingsInvalid, "正式環境的同步 API 必須使用 HTTPS。"},
      {SyncErrorKind::UrlHasExtras, CommandErrorKind::SyncSettingsInvalid,
       "HTTPS API URL 不得包含認證資訊、查詢參數或片段。"},
      {SyncErrorKind::TokenRequired, CommandErrorKind::SyncSettingsInvalid, "啟用 HTTPS 同步前必須設定存取權杖。"},
      {SyncFailure{UnsupportedKind, "MySQL"}, CommandErrorKind::SyncSettingsInvalid, "不支援的同步目標類型：MySQL。"},
      {SyncErrorKind::ConfigUnreadable, CommandErrorKind::SyncUnavailable, "HTTPS 同步設定格式無效。"},
      {SyncErrorKind::ConfigVersion, CommandErrorKind::SyncUnavailable, "HTTPS 同步設定版本不受支援。"},
      {base::PoisonedLock{"SQLite connection"}, CommandErrorKind::SyncUnavailable,
       "SQLite connection lock was poisoned"},
      {db::Error{5, "database is locked"}, CommandErrorKind::SyncUnavailable, "database is locked"},
      {SyncSecretError{SyncSecretErrorKind::Decryption, "malformed nonce"}, CommandErrorKind::SyncUnavailable,
       "decryption failed: malformed nonce"},
      // A text that reads like a refusal is still only a text.
      {std::string("HTTPS API URL 格式無效。"), CommandErrorKind::SyncUnavailable, "HTTPS API URL 格式無效。"},
  };
  for (const Case& c : cases) {
    const base::CommandError answer = sync_error_to_command_error(c.error);
    EXPECT_EQ(answer.kind(), c.kind) << c.detail;
    EXPECT_EQ(answer.detail(), c.detail);
    EXPECT_EQ(sync_error_text(c.error), c.detail);
  }
}

}  // namespace
}  // namespace kestrane::sync
