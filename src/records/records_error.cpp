/*
 * Turns whatever made a record command fail into the one command error object its caller receives.
 * Export refusals become the family's own kinds on construction, so the mapping only has three
 * cases to tell apart: a session refusal, a database failure and a record failure. The first goes
 * to the session mapping; the other two look up their text in one constant table, filled with the
 * values the error carries.
 */
#include "records/records_error.h"

#include "base/error_table.h"

namespace kestrane::records {

namespace {

using base::CommandErrorKind;
using enum RecordErrorKind;

constexpr CommandErrorKind kInvalid = CommandErrorKind::RecordInvalid;
constexpr CommandErrorKind kUnavailable = CommandErrorKind::RecordUnavailable;

// The family's texts, byte for byte. The unavailable kinds' texts never reach the page; they are what the log says.
constexpr base::KindTable<RecordErrorKind, kRecordErrorKindCount> kRecordErrors{{{
    {NotFound, CommandErrorKind::RecordNotFound, "找不到可刪除的紀錄，或紀錄已刪除。"},
    {IdRequired, kInvalid, "紀錄 ID 不可為空。"},
    {NoChartSamples, kInvalid, "此紀錄類型沒有曲線樣本：{}。"},
    {KindUnsupported, kInvalid, "不支援刪除此紀錄類型：{}。"},
    {DatabaseLockFailed, kUnavailable, "資料庫連線鎖定失敗。"},
    {ConnectionPoisoned, kUnavailable, "SQLite connection lock was poisoned"},
    {DeletePayloadNotObject, kUnavailable, "刪除紀錄同步 payload 格式錯誤。"},
    {ExcelRowsEmpty, kInvalid, "Excel 匯出資料不可空白。"},
    {ExcelColumnsEmpty, kInvalid, "Excel 匯出欄位不可空白。"},
    {ExcelOutOfRange, kInvalid, "Excel 匯出資料超過允許範圍。"},
    {ExcelTooManyCells, kInvalid, "Excel 匯出資料量過大。"},
    {ExcelBlankTitle, kInvalid, "Excel 匯出欄位名稱不可空白。"},
    {ExcelRaggedRow, kInvalid, "Excel 匯出資料欄位數不一致。"},
    {ExcelCellTooLong, kInvalid, "Excel 匯出欄位內容過長。"},
    {ExcelSheetNameCharacter, kInvalid, "Excel 匯出工作表名稱「{0}」含有無法寫入檔案的字元 U+{1:04X}。"},
    {CurveSheetNameClash, kUnavailable, "Excel 曲線與紀錄的工作表名稱不可重複。"},
    {CurveBlankLabel, kUnavailable, "Excel 曲線圖標題與軸標籤不可空白。"},
    {CurveOutOfRange, kUnavailable, "Excel 曲線資料超過允許範圍。"},
    {CurveBadSample, kUnavailable, "Excel 曲線取樣值必須為有限數值，且時間不可倒退。"},
    {ExportTooLarge, kUnavailable, "匯出檔案超過 64 MiB 上限。"},
    {ExportFileNameInvalid, kUnavailable, "匯出檔名無效。"},
    {ExportFormat, kUnavailable, "匯出格式只支援 CSV 或 XLSX。"},
    {ExportTitleInvalid, kUnavailable, "匯出視窗標題無效。"},
    {ReportImageFormat, kUnavailable, "製程能力分析圖只能存成 PNG。"},
    {ReportImageNotPng, kUnavailable, "匯出內容不是 PNG 圖片。"},
    {ExportPathInvalid, kUnavailable, "無法取得匯出路徑：{}"},
    {ExportExtension, kUnavailable, "匯出檔案必須使用 .{} 副檔名。"},
    {ExportSaveFailed, kUnavailable, "無法儲存匯出檔案：{}"},
    {LockPoisoned, kUnavailable, "{} lock was poisoned"},
    {Unavailable, kUnavailable, "{}"},
}}};

// Writer has no kind of its own and leaves the switch for Unavailable, whose text is just "{}", so
// the refusal's detail becomes the whole message. With no default case, compilers that warn about
// unhandled enumerators can point out a newly added export kind here.
RecordErrorKind record_kind_of(exporting::ExportErrorKind kind) {
  using E = exporting::ExportErrorKind;
  switch (kind) {
    case E::RowsEmpty:
      return ExcelRowsEmpty;
    case E::ColumnsEmpty:
      return ExcelColumnsEmpty;
    case E::OutOfRange:
      return ExcelOutOfRange;
    case E::TooManyCells:
      return ExcelTooManyCells;
    case E::BlankTitle:
      return ExcelBlankTitle;
    case E::RaggedRow:
      return ExcelRaggedRow;
    case E::CellTooLong:
      return ExcelCellTooLong;
    case E::SheetNameCharacter:
      return ExcelSheetNameCharacter;
    case E::CurveSheetNameClash:
      return CurveSheetNameClash;
    case E::CurveBlankLabel:
      return CurveBlankLabel;
    case E::CurveOutOfRange:
      return CurveOutOfRange;
    case E::CurveBadSample:
      return CurveBadSample;
    case E::Writer:
      break;
  }
  return Unavailable;
}

// Joins several lambdas into one callable, so std::visit picks the lambda by the type the variant
// holds. An alternative added to RecordsError without a lambda for it fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// Only the detail is moved out; kind and code point are plain values read from the same refusal.
RecordsError::RecordsError(exporting::ExportError refusal)
    : error(RecordFailure{record_kind_of(refusal.kind), std::move(refusal.detail), refusal.code_point}) {}

std::optional<RecordErrorKind> RecordsError::kind() const {
  // get_if gives null for another alternative instead of throwing, so a session refusal passes
  // both tests and ends at nullopt.
  if (const auto* failure = std::get_if<RecordFailure>(&error)) return failure->kind;
  if (std::holds_alternative<db::Error>(error)) return Unavailable;
  return std::nullopt;
}

base::CommandError map_record_error(RecordsError error) {
  // The database message is passed as the value for Unavailable's "{}", the same route a failure
  // known only by its text takes.
  return std::visit(Overloaded{
                        [](const auth::SessionError& session) { return auth::session_error_to_command_error(session); },
                        [](const db::Error& database) { return kRecordErrors.map(Unavailable, database.message); },
                        [](const RecordFailure& failure) {
                          // Both values go along for each kind and the text decides what it shows:
                          // IdRequired neither, NoChartSamples the first, ExcelSheetNameCharacter
                          // both, with code point 7 written as U+0007.
                          return kRecordErrors.map(failure.kind, failure.value, failure.code_point);
                        },
                    },
                    error.error);
}

base::Json serialize_integer_result(std::int64_t value) {
  return base::Json(value);
}

}  // namespace kestrane::records
