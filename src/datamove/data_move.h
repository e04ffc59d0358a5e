#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "datamove/app_data_roots.h"
#include "datamove/file_access.h"
#include "datamove/message_box.h"
#include "datamove/startup_environment.h"

namespace kestrane::datamove {

inline constexpr std::string_view kDataMoveMessageTitle = "QVX RF - Data migration";

// Points of the move at which `DataMoveRequest::on_stage` is told how far it has come.
enum class DataMoveStage {
  StateFileHeld,   // the state file is open and exclusively locked
  PendingWritten,  // the backup is complete and the state file reads "pending\n"; the new folders come next
};

enum class DataMoveOutcome {
  NotNeeded,  // the new database exists, or the legacy folders hold no file
  Moved,      // the legacy data is in the new folders and the state file reads "complete\n"
};

struct DataMoveRequest {
  std::string app_identifier;  // the running application identifier, e.g. "com.qvx.halvane"
  AppDataRoots roots;
  std::string_view brand_table;  // the edition table text, normally brand::BRAND_IDENTITIES
  // Told of each stage while the move holds the state file; may be empty.
  std::function<void(DataMoveStage)> on_stage;
};

// Carries the data of the running edition's legacy identifier over to the current one when the current one has no
// database yet: from both roots into a new backup folder under "QVX-RF-data-backups" in the local root, then from
// that backup into the current identifier's folders, verifying every file. Never merges, overwrites or deletes: the
// legacy folders and the backups stay, and the state file ".<identifier>.migration-state" in the roaming root
// records "pending\n" during the second copy and "complete\n" after it. Every doubt is an error with its text.
std::expected<DataMoveOutcome, FileError> run_edition_app_data_move(const DataMoveRequest& request);

// Whether the move could bring data or has something to report for the running user, found without creating or
// changing anything: the state file, or a folder of the earlier identifier in either root, exists (or the roots or
// the edition cannot be resolved, which the move reports itself). A first start may be refused before anything is
// written only when this is false.
bool edition_app_data_move_may_act(std::string_view app_identifier);

// The text of the message box for a failed move: the fixed lines, then `error`.
std::string data_move_message_text(std::string_view error);

// The entry's form of the move: runs it for `request`, and on failure shows the message box titled
// "QVX RF - Data migration" and returns kDataMoveFailedExitStatus (1), with which the process must end. Returns 0
// when the move was done or not needed.
int move_edition_app_data(const DataMoveRequest& request, ErrorMessageBox& message_box);

// The same for the running user: the roots from `user_app_data_roots` (a failure there is shown like any other) and
// the built-in edition table.
int move_edition_app_data(std::string_view app_identifier, ErrorMessageBox& message_box);

}  // namespace kestrane::datamove
