#pragma once

// The failures of the records workbook as kinds. The texts the operator reads for them are the record family's
// (records/records_error.cpp); this module only says which check refused and with what value.

#include <cstdint>
#include <string>
#include <utility>

namespace kestrane::exporting {

enum class ExportErrorKind : std::uint8_t {
  RowsEmpty,           // no rows at all
  ColumnsEmpty,        // a title row without cells
  OutOfRange,          // too many rows or columns
  TooManyCells,        // more cells than the workbook limit
  BlankTitle,          // a blank column title
  RaggedRow,           // a row of another width than the title row
  CellTooLong,         // a cell of more characters than a cell holds
  SheetNameCharacter,  // a cleaned sheet name holding a character the file cannot carry
  CurveSheetNameClash,
  CurveBlankLabel,
  CurveOutOfRange,
  CurveBadSample,
  Writer,  // the XLSX writer's, the package copy's or the system's own refusal
};

struct ExportError {
  ExportErrorKind kind = ExportErrorKind::Writer;
  // SheetNameCharacter: the sheet name with each refused character shown as U+FFFD; Writer: the failure's own
  // text; empty for the other kinds.
  std::string detail;
  // SheetNameCharacter: the code of the first refused character.
  std::uint32_t code_point = 0;
};

}  // namespace kestrane::exporting
