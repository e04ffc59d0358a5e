#pragma once

// The error family of the record commands: a session refusal, or a text (database, lock, validation and worker
// failures alike), and its one mapping to the command error object.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"
#include "base/json_reader.h"

namespace kestrane::records {

// The texts the family shows the operator, byte for byte.
inline constexpr std::string_view kRecordNotFoundText = "找不到可刪除的紀錄，或紀錄已刪除。";
inline constexpr std::string_view kRecordIdRequiredText = "紀錄 ID 不可為空。";
inline constexpr std::string_view kNoChartSamplesPrefix = "此紀錄類型沒有曲線樣本：";
inline constexpr std::string_view kDeletionKindUnsupportedPrefix = "不支援刪除此紀錄類型：";
inline constexpr std::string_view kExcelExportPrefix = "Excel 匯出";
inline constexpr std::string_view kKindTextEnd = "。";
// The database lock's poison texts: the static torque list and page, the chart samples and the deletion say the
// first; the other lists and pages and the counts the second.
inline constexpr std::string_view kDatabaseLockFailedText = "資料庫連線鎖定失敗。";
inline constexpr std::string_view kSqliteConnectionPoisonedText = "SQLite connection lock was poisoned";

struct RecordsError {
  std::variant<auth::SessionError, std::string> error;

  RecordsError(auth::SessionError session) : error(std::move(session)) {}  // NOLINT: a refusal is an error
  RecordsError(std::string text) : error(std::move(text)) {}               // NOLINT: a failure known by its text
};

// A session refusal through the session mapping; a text, decided on its exact bytes: the not-found text gives
// `record_not_found`; the empty-id text, and texts beginning with the no-curve, the unsupported-kind or the Excel
// export beginnings, `record_invalid` showing the text; anything else `record_unavailable` (its text never sent).
base::CommandError map_record_error(RecordsError error);

// A plain integer answer: its decimal digits, "-" first when negative.
base::Json serialize_integer_result(std::int64_t value);

}  // namespace kestrane::records
