/*
 * Turns the plaintext of a stored endpoint into a checked configuration and back, and names the
 * target kinds. Parsing has two stages: a strict reading of the JSON through the record table,
 * then the rules on version, token and URL. Checking a URL alone writes a configuration around it
 * and parses that again, so both entry points share one set of URL rules. The functions share no
 * mutable state.
 */
#include "sync/https_sync_config.h"

#include "base/call_json.h"
#include "base/record.h"
#include "core/json_writer.h"
#include "core/white_space.h"
#include "sync/whatwg_url.h"

namespace kestrane::base {

template <>
struct RecordTable<sync::HttpsSyncConfig> {
  // The member names here must match those that write_https_sync_config writes, or a written
  // configuration would no longer read back.
  static constexpr auto table =
      record<sync::HttpsSyncConfig>("HttpsSyncConfig", field("version", &sync::HttpsSyncConfig::version),
                                    field("api_url", &sync::HttpsSyncConfig::api_url),
                                    field("bearer_token", &sync::HttpsSyncConfig::bearer_token))
          .with_unknown_keys(UnknownKeys::Refuse)
          .with_sequence_form(SequenceForm::Refused);
};

}  // namespace kestrane::base

namespace kestrane::sync {
namespace {

using enum SyncErrorKind;

// A configuration is one flat object; nothing deeper is ever a configuration.
constexpr base::JsonTextOptions kTextOptions{.max_depth = 2, .skip_byte_order_mark = false, .compact_arrays = false};

// Satisfies the token rule, so that validate_https_api_url can only fail on the URL.
constexpr std::string_view kPlaceholderToken = "url-check-placeholder-token";

}  // namespace

std::optional<HttpsSyncConfig> read_https_sync_config(std::string_view text) {
  auto value = base::parse_json_text(text, kTextOptions);
  // Broken JSON and valid JSON of another shape, such as an array or a bare number, both end here;
  // the caller learns only that the text is unreadable.
  if (!value || !value->is_object()) return std::nullopt;
  auto config = base::read_record(base::RecordTable<HttpsSyncConfig>::table, *value);
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::string write_https_sync_config(const HttpsSyncConfig& config) {
  base::Json json = base::Json::object();
  json["version"] = config.version;
  json["api_url"] = config.api_url;
  json["bearer_token"] = config.bearer_token;
  return core::write_json(json);
}

bool bearer_token_is_valid(std::string_view token) {
  // Trimming only shortens, so equal sizes mean nothing was cut: " abc" has 4 bytes and trims to
  // 3, so it is refused.
  const std::string_view trimmed = core::trim_white_space(token);
  if (trimmed.empty() || trimmed.size() != token.size()) return false;
  for (const char c : token) {
    // Where plain char is signed, the byte 0xC3 would compare as -61 and be refused as a control
    // byte; as 195 it passes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != 9) || byte == 127) return false;
  }
  return true;
}

std::expected<HttpsSyncConfig, SyncErrorKind> parse_https_sync_config(std::string_view text) {
  std::optional<HttpsSyncConfig> config = read_https_sync_config(text);
  if (!config) return std::unexpected(ConfigUnreadable);
  if (config->version != kHttpsSyncConfigVersion) return std::unexpected(ConfigVersion);
  if (!bearer_token_is_valid(config->bearer_token)) return std::unexpected(TokenInvalid);
  const std::optional<WhatwgUrl> url = parse_whatwg_url(config->api_url);
  if (!url) return std::unexpected(UrlInvalid);
  if (url->scheme != "https") return std::unexpected(UrlNotHttps);
  // Query and fragment are tested for presence, not content, so a bare "?" or "#" at the end is
  // enough for a refusal.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment)
    return std::unexpected(UrlHasExtras);
  return std::move(*config);
}

std::expected<void, SyncErrorKind> validate_https_api_url(std::string_view url) {
  const std::string text = write_https_sync_config(
      {kHttpsSyncConfigVersion, std::string(url), {kPlaceholderToken.begin(), kPlaceholderToken.end()}});
  auto config = parse_https_sync_config(text);
  if (!config) return std::unexpected(config.error());
  return {};
}

std::string_view sync_target_kind_name(SyncTargetKind kind) {
  return kind == SyncTargetKind::Mssql ? "mssql" : "mysql";
}

std::string_view sync_target_row_name(SyncTargetKind kind) {
  return kind == SyncTargetKind::Mssql ? "MS SQL HTTPS API" : "MySQL HTTPS API";
}

std::expected<SyncTargetKind, SyncFailure> parse_sync_target_kind(std::string_view text) {
  if (text == "mysql") return SyncTargetKind::Mysql;
  if (text == "mssql") return SyncTargetKind::Mssql;
  return std::unexpected(SyncFailure{UnsupportedKind, std::string(text)});
}

}  // namespace kestrane::sync
