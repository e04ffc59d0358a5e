#include "records/records_error.h"

#include "base/error_table.h"

namespace kestrane::records {

namespace {

enum class RecordTextKind : std::uint8_t { NotFound, IdRequired, NoChartSamples, KindUnsupported, ExcelExport };

constexpr base::ErrorTable<RecordTextKind, 5> kRecordErrors{
    {{{RecordTextKind::NotFound, base::CommandErrorKind::RecordNotFound, kRecordNotFoundText},
      {RecordTextKind::IdRequired, base::CommandErrorKind::RecordInvalid, kRecordIdRequiredText},
      {RecordTextKind::NoChartSamples, base::CommandErrorKind::RecordInvalid, kNoChartSamplesPrefix,
       base::TextMatch::Prefix},
      {RecordTextKind::KindUnsupported, base::CommandErrorKind::RecordInvalid, kDeletionKindUnsupportedPrefix,
       base::TextMatch::Prefix},
      {RecordTextKind::ExcelExport, base::CommandErrorKind::RecordInvalid, kExcelExportPrefix,
       base::TextMatch::Prefix}}},
    base::CommandErrorKind::RecordUnavailable};

}  // namespace

base::CommandError map_record_error(RecordsError error) {
  if (auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  return kRecordErrors.map_text(std::move(std::get<std::string>(error.error)));
}

base::Json serialize_integer_result(std::int64_t value) {
  return base::Json(value);
}

}  // namespace kestrane::records
