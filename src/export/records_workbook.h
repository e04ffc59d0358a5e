#pragma once

// The records workbook: a table of display texts (a title row and one row per record) as an XLSX workbook, with an
// optional curve sheet of one record's samples and its XY chart. Built wholly in memory; takes no lock and reads no
// database. Every failure is an ExportError (export_error.h): the check that refused, or the writer's own refusal
// with its text; it leaves nothing behind.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "export/export_error.h"

namespace kestrane::exporting {

// The table: `rows[0]` holds the column titles, every further row one record; every cell is display text.
struct RecordsExcelExportInput {
  std::string worksheet_name;
  std::vector<std::vector<std::string>> rows;
};

// One curve sample, written as sent (the time column shifted by the first sample's time).
struct RecordsExcelChartSample {
  double time_seconds = 0;
  double torque = 0;
  double angle = 0;  // required in the input; used only when the chart has an angle label
};

// The curve sheet of one record. Without `angle_label` there is no angle column and no angle series.
struct RecordsExcelChartInput {
  std::string worksheet_name;
  std::string title;
  std::string time_label;
  std::string torque_label;
  std::optional<std::string> angle_label;
  std::vector<RecordsExcelChartSample> samples;
};

// The table's limits.
inline constexpr std::size_t kMaxExportRows = 200001;  // title row included
inline constexpr std::size_t kMaxExportColumns = 256;
inline constexpr std::uint64_t kMaxWorkbookCells = 1000000;  // both sheets together
inline constexpr std::size_t kMaxCellCharacters = 32767;
inline constexpr std::size_t kMaxCurveSamples = 200000;

// The sheet name for a requested one: trimmed of Unicode white space, cut to its first 31 scalar values, each of
// `* / : ? [ \ ]` replaced by "-", and "紀錄" when nothing is left. Not trimmed again; apostrophes are kept (the
// writer refuses a name that begins or ends with one).
std::string sanitize_worksheet_name(std::string_view requested);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The checks of the table, in their order; the first failing one gives its kind.
std::expected<void, ExportError> check_records_table(const RecordsExcelExportInput& input);

// The checks of the curve against the records sheet's (cleaned) name and cell count, in their order.
std::expected<void, ExportError> check_curve(const RecordsExcelChartInput& chart, std::string_view records_sheet_name,
                                             std::uint64_t records_cells);

// The whole workbook: the table checks, the records sheet, the curve sheet when `chart` has samples (a chart
// without samples is not checked at all), and the bytes of the XLSX file. A cleaned sheet name holding a character
// the file cannot carry (U+0000 to U+001F, U+FFFE, U+FFFF) is refused as SheetNameCharacter with the sheet's name
// as shown and the first such character's code; cell texts with such characters are stored escaped and read back
// as sent (xml_characters.h).
std::expected<std::vector<std::uint8_t>, ExportError> build_records_workbook(
    const RecordsExcelExportInput& input, const std::optional<RecordsExcelChartInput>& chart);

}  // namespace kestrane::exporting

template <>
struct kestrane::base::RecordTable<kestrane::exporting::RecordsExcelExportInput> {
  using T = exporting::RecordsExcelExportInput;
  static constexpr auto table =
      record<T>("RecordsExcelExportInput", field("worksheet_name", &T::worksheet_name), field("rows", &T::rows));
};

template <>
struct kestrane::base::RecordTable<kestrane::exporting::RecordsExcelChartSample> {
  using T = exporting::RecordsExcelChartSample;
  static constexpr auto table = record<T>("RecordsExcelChartSample", field("time_seconds", &T::time_seconds),
                                          field("torque", &T::torque), field("angle", &T::angle));
};

template <>
struct kestrane::base::RecordTable<kestrane::exporting::RecordsExcelChartInput> {
  using T = exporting::RecordsExcelChartInput;
  static constexpr auto table =
      record<T>("RecordsExcelChartInput", field("worksheet_name", &T::worksheet_name), field("title", &T::title),
                field("time_label", &T::time_label), field("torque_label", &T::torque_label),
                field("angle_label", &T::angle_label), field("samples", &T::samples));
};
