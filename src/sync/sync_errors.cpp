/*
 * Keeps one table that gives each sync error kind its command error kind and its text, and answers
 * for both from it. Failures from the database or the key handling have no row of their own: their
 * text comes from the error itself, and as command errors they travel under Unavailable.
 */
#include "sync/sync_errors.h"

#include "base/error_table.h"

namespace kestrane::sync {
namespace {

using base::CommandErrorKind;
using enum SyncErrorKind;

constexpr CommandErrorKind kInvalid = CommandErrorKind::SyncSettingsInvalid;
constexpr CommandErrorKind kUnavailable = CommandErrorKind::SyncUnavailable;

// The family's texts, byte for byte.
constexpr base::KindTable<SyncErrorKind, kSyncErrorKindCount> kSyncErrors{{{
    {ConfigUnreadable, kUnavailable, "HTTPS 同步設定格式無效。"},
    {ConfigVersion, kUnavailable, "HTTPS 同步設定版本不受支援。"},
    {TokenInvalid, kInvalid, "HTTPS API 存取權杖格式無效。"},
    {UrlInvalid, kInvalid, "HTTPS API URL 格式無效。"},
    {UrlNotHttps, kInvalid, "正式環境的同步 API 必須使用 HTTPS。"},
    {UrlHasExtras, kInvalid, "HTTPS API URL 不得包含認證資訊、查詢參數或片段。"},
    {TokenRequired, kInvalid, "啟用 HTTPS 同步前必須設定存取權杖。"},
    {UnsupportedKind, kInvalid, "不支援的同步目標類型：{}。"},
    {LockPoisoned, kUnavailable, "{} lock was poisoned"},
    {Unavailable, kUnavailable, "{}"},
}}};

}  // namespace

std::string sync_error_text(const SyncFailure& failure) {
  return kSyncErrors.text(failure.kind, failure.value);
}

std::string sync_error_text(const SyncError& error) {
  if (const auto* database = std::get_if<db::Error>(&error.error)) return database->message;
  if (const auto* secret = std::get_if<SyncSecretError>(&error.error)) return secret->display();
  // Only SyncFailure is left at this point, so std::get finds it.
  return sync_error_text(std::get<SyncFailure>(error.error));
}

base::CommandError sync_error_to_command_error(const SyncError& error) {
  if (const auto* failure = error.failure()) return kSyncErrors.map(failure->kind, failure->value);
  // The failure's own text becomes the value for the "{}" of the Unavailable row, so a database or
  // secret failure maps to SyncUnavailable.
  return kSyncErrors.map(Unavailable, sync_error_text(error));
}

}  // namespace kestrane::sync
