/*
 * Turns a table of texts, and optionally a measured curve, into the bytes of an XLSX workbook.
 * Input is checked first, in a fixed order in which the first failure decides the reported kind;
 * only then are the sheets written with libxlsxwriter. Closing the workbook completes its file,
 * and copy_package then makes the result from it, with our own chart XML given as the replacement
 * for the writer's chart. The writing functions lean on the checks: they index rows and take the
 * first sample without testing again.
 */
#include "export/records_workbook.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <xlsxwriter.h>

#include "core/white_space.h"
#include "export/curve_chart_part.h"
#include "export/xlsx_package.h"
#include "export/xml_characters.h"

namespace kestrane::exporting {

namespace {

constexpr std::size_t kMaxSheetNameCharacters = 31;
constexpr std::string_view kDefaultSheetName = "紀錄";
constexpr double kMinColumnWidth = 12;
constexpr double kMaxColumnWidth = 40;
constexpr double kCurveColumnWidth = 20;
constexpr std::uint32_t kTitleFill = 0xE5E5EA;
// The writer's chart is 480 x 288 pixels; the curve chart is 960 x 480.
constexpr double kChartXScale = 960.0 / 480.0;
constexpr double kChartYScale = 480.0 / 288.0;
constexpr lxw_row_t kChartRow = 0;
// Column E, clear of the curve data, which reaches C at most.
constexpr lxw_col_t kChartColumn = 4;
// The writer numbers chart parts from 1, and this workbook holds at most one chart, so this is the
// part to replace.
constexpr const char* kChartPart = "xl/charts/chart1.xml";

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // Stops at the largest value rather than wrapping round, so a huge product cannot look small to
  // the limit checks. The test of a avoids a division by zero.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

// Writes `text` as a text cell, exactly as sent: in the form the shared strings part stores it (see
// stored_cell_text), since the writer would cut a text at a NUL and store U+FFFE and U+FFFF as they are.
lxw_error write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const std::string& text,
                     lxw_format* format) {
  if (const auto stored = stored_cell_text(text)) {
    return worksheet_write_string(sheet, row, column, stored->c_str(), format);
  }
  return worksheet_write_string(sheet, row, column, text.c_str(), format);
}

bool blank(std::string_view text) {
  return core::trim_white_space(text).empty();
}

struct WorkbookCloser {
  // A workbook dropped on a failure is freed without writing it.
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookCloser>;

std::string writer_error(lxw_error error) {
  return lxw_strerror(error);
}

std::unexpected<ExportError> writer_failure(std::string text) {
  return std::unexpected(ExportError{ExportErrorKind::Writer, std::move(text)});
}

std::unexpected<ExportError> check_failed(ExportErrorKind kind) {
  return std::unexpected(ExportError{kind});
}

// The sheet named `name`, or the writer's own refusal of the name.
std::expected<lxw_worksheet*, std::string> add_sheet(lxw_workbook* workbook, const std::string& name) {
  // The verdict covers names already in use, which for the curve sheet is known only once the
  // records sheet exists, so it is asked again here.
  const lxw_error refused = workbook_validate_sheet_name(workbook, name.c_str());
  if (refused != LXW_NO_ERROR) return std::unexpected(writer_error(refused));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
  if (sheet == nullptr) return std::unexpected(std::string("the worksheet cannot be added"));
  return sheet;
}

// A cleaned sheet name's checks: the characters the workbook cannot carry in a name (refused with a text naming
// it), then the writer's own verdict.
std::expected<void, ExportError> check_sheet_name(lxw_workbook* workbook, const std::string& name) {
  if (const auto refused = refused_sheet_name_character(name)) {
    return std::unexpected(
        ExportError{ExportErrorKind::SheetNameCharacter, shown_sheet_name(name), static_cast<std::uint32_t>(*refused)});
  }
  const lxw_error refused = workbook_validate_sheet_name(workbook, name.c_str());
  if (refused != LXW_NO_ERROR) return writer_failure(writer_error(refused));
  return {};
}

std::expected<void, std::string> written(lxw_error error) {
  if (error != LXW_NO_ERROR) return std::unexpected(writer_error(error));
  return {};
}

std::expected<void, std::string> write_records_sheet(lxw_workbook* workbook, const RecordsExcelExportInput& input,
                                                     const std::string& sheet_name) {
  lxw_format* data = workbook_add_format(workbook);
  // The text format "@" keeps entries such as 00123 as typed if a cell is edited later.
  format_set_num_format(data, "@");
  lxw_format* title = workbook_add_format(workbook);
  format_set_num_format(title, "@");
  format_set_bold(title);
  format_set_border(title, LXW_BORDER_THIN);
  format_set_bg_color(title, kTitleFill);

  auto sheet = add_sheet(workbook, sheet_name);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  worksheet_freeze_panes(*sheet, 1, 0);

  // check_records_table has made sure that there is a first row and that the others are as wide,
  // so row[c] below stays in range.
  const std::size_t columns = input.rows.front().size();
  std::vector<std::size_t> longest(columns, 0);
  for (std::size_t r = 0; r < input.rows.size(); ++r) {
    lxw_format* format = r == 0 ? title : data;
    const auto& row = input.rows[r];
    for (std::size_t c = 0; c < columns; ++c) {
      // Counts characters, not bytes: 紀錄 counts 2, though it takes 6 bytes.
      longest[c] = std::max(longest[c], scalar_count(row[c]));
      auto cell = written(write_text(*sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), row[c], format));
      if (!cell) return cell;
    }
  }
  for (std::size_t c = 0; c < columns; ++c) {
    // A longest text of 5 gives 7, raised to 12; 20 gives 22; 60 gives 62, lowered to 40.
    const double width = std::clamp(static_cast<double>(longest[c]) + 2, kMinColumnWidth, kMaxColumnWidth);
    const auto column = static_cast<lxw_col_t>(c);
    if (auto set = written(worksheet_set_column(*sheet, column, column, width, nullptr)); !set) return set;
  }
  return {};
}

// The curve sheet (checked before) and the writer's own chart with its series, which the package then replaces by
// our chart part; the writer's chart gives the drawing and its anchor.
std::expected<void, std::string> write_curve_sheet(lxw_workbook* workbook, const RecordsExcelChartInput& chart,
                                                   const std::string& sheet_name) {
  auto sheet = add_sheet(workbook, sheet_name);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  const bool angle = chart.angle_label.has_value();
  const lxw_col_t last_column = angle ? 2 : 1;
  if (auto set = written(worksheet_set_column(*sheet, 0, last_column, kCurveColumnWidth, nullptr)); !set) return set;

  lxw_format* number = workbook_add_format(workbook);
  format_set_num_format(number, "0.00");
  // The position in headers is at once the column number and, further down, the source of the
  // series name.
  std::vector<const std::string*> headers{&chart.time_label, &chart.torque_label};
  if (chart.angle_label) headers.push_back(&*chart.angle_label);
  for (std::size_t c = 0; c < headers.size(); ++c) {
    auto cell = written(write_text(*sheet, 0, static_cast<lxw_col_t>(c), *headers[c], nullptr));
    if (!cell) return cell;
  }
  // curve_chart_part_xml subtracts the same first time for its cached values, so a change here
  // needs the same change there.
  const double first_time = chart.samples.front().time_seconds;
  for (std::size_t i = 0; i < chart.samples.size(); ++i) {
    const auto& sample = chart.samples[i];
    const auto row = static_cast<lxw_row_t>(i + 1);
    auto cell = written(worksheet_write_number(*sheet, row, 0, sample.time_seconds - first_time, number));
    // Each write runs only if the one before it worked, so cell holds the first error.
    if (cell) cell = written(worksheet_write_number(*sheet, row, 1, sample.torque, number));
    if (cell && angle) cell = written(worksheet_write_number(*sheet, row, 2, sample.angle, number));
    if (!cell) return cell;
  }

  lxw_chart* drawn = workbook_add_chart(workbook, LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS);
  if (drawn == nullptr) return std::unexpected(std::string("the chart cannot be added"));
  chart_title_set_name(drawn, chart.title.c_str());
  chart_axis_set_name(drawn->x_axis, chart.time_label.c_str());
  chart_axis_set_num_format(drawn->x_axis, "0.00");
  chart_axis_set_min(drawn->x_axis, 0);
  chart_axis_set_name(drawn->y_axis, chart.torque_label.c_str());
  // Rows count from 0 here and row 0 holds the headers, so 3 samples fill rows 1 to 3, the same
  // cells that the chart part names as 2 to 4.
  const auto last_row = static_cast<lxw_row_t>(chart.samples.size());
  for (lxw_col_t column = 1; column <= last_column; ++column) {
    lxw_chart_series* series = chart_add_series(drawn, nullptr, nullptr);
    if (series == nullptr) return std::unexpected(std::string("the chart series cannot be added"));
    chart_series_set_name(series, headers[column]->c_str());
    chart_series_set_categories(series, sheet_name.c_str(), 1, 0, last_row, 0);
    chart_series_set_values(series, sheet_name.c_str(), 1, column, last_row, column);
  }
  lxw_chart_options options{};
  options.x_scale = kChartXScale;
  options.y_scale = kChartYScale;
  // Comes after the series are added, since the writer refuses to insert a chart that has none.
  return written(worksheet_insert_chart_opt(*sheet, kChartRow, kChartColumn, drawn, &options));
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  // In valid UTF-8 each character has exactly one byte that is not a continuation byte, so
  // counting those counts characters.
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !continuation_byte(c); }));
}

std::string sanitize_worksheet_name(std::string_view requested) {
  const std::string_view trimmed = core::trim_white_space(requested);
  std::string name;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (!continuation_byte(c)) {
      // The cut falls on the first byte of the 32nd character, after the bytes of the 31st were
      // copied, so no character is split.
      if (characters == kMaxSheetNameCharacters) break;
      ++characters;
    }
    constexpr std::string_view kRefused = "*/:?[\\]";
    // Each refused character is a single byte replaced by a single one, so "2024/05" becomes
    // "2024-05" and the count is unaffected.
    name += kRefused.find(c) == std::string_view::npos ? c : '-';
  }
  if (name.empty()) return std::string(kDefaultSheetName);
  return name;
}

std::expected<void, ExportError> check_records_table(const RecordsExcelExportInput& input) {
  using enum ExportErrorKind;
  // Must come first, as front() of an empty vector is undefined.
  if (input.rows.empty()) return check_failed(RowsEmpty);
  const std::size_t columns = input.rows.front().size();
  if (columns == 0) return check_failed(ColumnsEmpty);
  if (input.rows.size() > kMaxExportRows || columns > kMaxExportColumns) return check_failed(OutOfRange);
  if (saturating_multiply(input.rows.size(), columns) > kMaxWorkbookCells) return check_failed(TooManyCells);
  if (std::ranges::any_of(input.rows.front(), [](const std::string& title) { return blank(title); })) {
    return check_failed(BlankTitle);
  }
  if (std::ranges::any_of(input.rows, [columns](const auto& row) { return row.size() != columns; })) {
    return check_failed(RaggedRow);
  }
  for (const auto& row : input.rows) {
    // A cell of more bytes than the limit's characters times four cannot be within it; counting is needed only
    // for the others.
    for (const auto& cell : row) {
      // A character takes at least one byte, so a cell whose bytes are within the limit passes
      // without being counted.
      if (cell.size() > kMaxCellCharacters && scalar_count(cell) > kMaxCellCharacters) {
        return check_failed(CellTooLong);
      }
    }
  }
  return {};
}

std::expected<void, ExportError> check_curve(const RecordsExcelChartInput& chart, std::string_view records_sheet_name,
                                             std::uint64_t records_cells) {
  using enum ExportErrorKind;
  // Spreadsheets treat sheet names as equal regardless of case, so both are lowered before
  // comparing. The curve's name is cleaned first, since two different requests may become one
  // name.
  if (unicode_lower(sanitize_worksheet_name(chart.worksheet_name)) == unicode_lower(records_sheet_name)) {
    return check_failed(CurveSheetNameClash);
  }
  if (blank(chart.title) || blank(chart.time_label) || blank(chart.torque_label) ||
      (chart.angle_label && blank(*chart.angle_label))) {
    return check_failed(CurveBlankLabel);
  }
  const std::uint64_t columns = chart.angle_label ? 3 : 2;
  const std::size_t n = chart.samples.size();
  // The header row is counted too: 100 samples with an angle take 101 times 3, that is 303 cells,
  // on top of those of the records sheet.
  if (n > kMaxCurveSamples ||
      saturating_add(records_cells, saturating_multiply(saturating_add(n, 1), columns)) > kMaxWorkbookCells) {
    return check_failed(CurveOutOfRange);
  }
  const bool angle = chart.angle_label.has_value();
  const double first_time = n == 0 ? 0 : chart.samples.front().time_seconds;
  for (const auto& sample : chart.samples) {
    // Two finite times can still differ by more than a double holds, such as 1e308 and -1e308,
    // hence the test of the difference. The angle matters only when it is written.
    if (!std::isfinite(sample.time_seconds) || !std::isfinite(sample.time_seconds - first_time) ||
        !std::isfinite(sample.torque) || (angle && !std::isfinite(sample.angle))) {
      return check_failed(CurveBadSample);
    }
  }
  for (std::size_t i = 1; i < n; ++i) {
    // Equal neighbouring times are accepted. The loop above has to run first: a NaN makes this
    // comparison false and would get through here.
    if (chart.samples[i].time_seconds < chart.samples[i - 1].time_seconds) return check_failed(CurveBadSample);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ExportError> build_records_workbook(
    const RecordsExcelExportInput& input, const std::optional<RecordsExcelChartInput>& chart) {
  if (auto checked = check_records_table(input); !checked) return std::unexpected(std::move(checked.error()));

  // Declared before the workbook and kept until copy_package has read it, because the workbook is
  // written to this path.
  auto file = MemoryFile::create("records-workbook");
  if (!file) return writer_failure(std::move(file.error()));
  Workbook workbook(workbook_new(file->path().c_str()));
  if (!workbook) return writer_failure("the workbook cannot be started");

  // Every check runs before anything is written, in the command's order: the records sheet's name, then the curve
  // (a chart without samples is not looked at) and its sheet's name.
  const std::string records_name = sanitize_worksheet_name(input.worksheet_name);
  if (auto checked = check_sheet_name(workbook.get(), records_name); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Null stands for no curve at all; without samples the blank labels or clashing name of a chart
  // go unreported.
  const RecordsExcelChartInput* curve = chart && !chart->samples.empty() ? &*chart : nullptr;
  std::string curve_name;
  if (curve != nullptr) {
    const std::uint64_t records_cells = saturating_multiply(input.rows.size(), input.rows.front().size());
    // The records sheet's name, cleaned once more the same way (it stays as it was).
    if (auto checked = check_curve(*curve, sanitize_worksheet_name(records_name), records_cells); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    curve_name = sanitize_worksheet_name(curve->worksheet_name);
    if (auto checked = check_sheet_name(workbook.get(), curve_name); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }

  if (auto sheet = write_records_sheet(workbook.get(), input, records_name); !sheet) {
    return writer_failure(std::move(sheet.error()));
  }
  std::map<std::string, std::string> replaced;
  if (curve != nullptr) {
    if (auto sheet = write_curve_sheet(workbook.get(), *curve, curve_name); !sheet) {
      return writer_failure(std::move(sheet.error()));
    }
    // Takes the same cleaned name as the sheet, or the series would refer to a sheet that does not
    // exist.
    replaced.emplace(kChartPart, curve_chart_part_xml(*curve, curve_name));
  }

  // workbook_close frees the workbook whether it succeeds or not, so the pointer must give it up
  // first to avoid a second free. The file is complete only after this call.
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) return writer_failure(writer_error(closed));
  auto package = copy_package(file->path(), replaced);
  if (!package) return writer_failure(std::move(package.error()));
  return std::move(*package);
}

}  // namespace kestrane::exporting
