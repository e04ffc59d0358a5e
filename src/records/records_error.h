#pragma once

// The error family of the record commands (the lists, pages and counts of records, their chart samples and their
// deletion, the Excel export and the two saves through the door's dialog): its kinds, the error that carries one,
// and its one mapping to the command error object. Every text of the family is written in that mapping's table
// (records_error.cpp) and nowhere else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"
#include "base/json_reader.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "export/export_error.h"

namespace kestrane::records {

enum class RecordErrorKind : std::uint8_t {
  NotFound,                // no live record of the id to delete
  IdRequired,              // a blank record id
  NoChartSamples,          // value: the record kind as received
  KindUnsupported,         // the deletion's record kind; value: the kind as received
  DatabaseLockFailed,      // a poisoned database lock, as the static torque list and page, the chart samples and the
                           // deletion say it
  ConnectionPoisoned,      // the same, as the other lists and pages and the counts say it
  DeletePayloadNotObject,  // a deleted record's JSON form that is no object
  // The Excel export's checks (export/export_error.h).
  ExcelRowsEmpty,
  ExcelColumnsEmpty,
  ExcelOutOfRange,
  ExcelTooManyCells,
  ExcelBlankTitle,
  ExcelRaggedRow,
  ExcelCellTooLong,
  ExcelSheetNameCharacter,  // value: the sheet name as shown; code point: the first refused character
  CurveSheetNameClash,
  CurveBlankLabel,
  CurveOutOfRange,
  CurveBadSample,
  // The saves' checks before the dialog, and after it.
  ExportTooLarge,
  ExportFileNameInvalid,
  ExportFormat,
  ExportTitleInvalid,
  ReportImageFormat,
  ReportImageNotPng,
  ExportPathInvalid,  // value: the chosen path
  ExportExtension,    // value: the format's extension
  ExportSaveFailed,   // value: the cause (the path and the system's text, or the system's text alone)
  LockPoisoned,       // value: the lock's name (the tool inspection reads', whose snapshot found it poisoned)
  Unavailable,        // value: the underlying failure's own text (a worker, the writer, the system, a dialog)
};

inline constexpr std::size_t kRecordErrorKindCount = static_cast<std::size_t>(RecordErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and the values its text shows.
struct RecordFailure {
  RecordErrorKind kind = RecordErrorKind::Unavailable;
  std::string value;
  std::uint32_t code_point = 0;
};

// The error of a record command: a session refusal, a database failure as SQLite gave it, or a kind.
struct RecordsError {
  std::variant<auth::SessionError, db::Error, RecordFailure> error;

  RecordsError(auth::SessionError session) : error(std::move(session)) {}  // NOLINT: a refusal is an error
  RecordsError(db::Error database) : error(std::move(database)) {}         // NOLINT: so is a database failure
  explicit RecordsError(RecordErrorKind kind, std::string value = {}, std::uint32_t code_point = 0)
      : error(RecordFailure{kind, std::move(value), code_point}) {}
  RecordsError(exporting::ExportError refusal);     // NOLINT: the Excel export's refusal is the family's
  RecordsError(const base::PoisonedLock& poisoned)  // NOLINT: a kind of the named locks, LockPoisoned
      : error(RecordFailure{RecordErrorKind::LockPoisoned, poisoned.name}) {}
  // A failure known only by its text (a body that failed, a refusal from another module): Unavailable carrying it.
  RecordsError(std::string text)  // NOLINT: so that a worker failure can be handed over
      : error(RecordFailure{RecordErrorKind::Unavailable, std::move(text)}) {}

  // The family's kind: Unavailable for a database failure; none for a session refusal.
  std::optional<RecordErrorKind> kind() const;
};

// A session refusal through the session mapping; a database failure as `record_unavailable` carrying SQLite's
// message; a kind through the family's table: `record_not_found`, `record_invalid` showing the kind's text, or
// `record_unavailable` carrying it (never sent).
base::CommandError map_record_error(RecordsError error);

// A plain integer answer: its decimal digits, "-" first when negative.
base::Json serialize_integer_result(std::int64_t value);

}  // namespace kestrane::records
