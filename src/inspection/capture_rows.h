#pragma once

// The rows a tool inspection capture reads and writes besides its capture row: the newest profile as the capture
// reads it, the collection (a `tool_inspection_results` row) it continues or starts, the capability indices written
// back onto the stored capture and the controller sequence the capture was given. Each runs on the caller's
// connection, inside the caller's transaction where there is one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/record_store/inspection_records.h"
#include "inspection/inspection_profile.h"
#include "inspection/result_statistics.h"

namespace kestrane::inspection {

// What the judgement and the collection need of the profile, in N·m.
struct Limits {
  double target = 0.0;
  double lower5 = 0.0;
  double upper5 = 0.0;
  double lower30 = 0.0;
  double upper30 = 0.0;
};

// What binds a capture to a collection besides the profile: the sensor (as the collection and the capture row store
// it, all absent without a sensor row) and the global factors in force.
struct CollectionBinding {
  record_store::SensorFields sensor;
  double torque_factor = 1.0;
  double multiplier_ratio = 1.0;
};

// A new collection of a profile: the profile's limits in N·m, the unit the page shows, what binds it and the
// operator who started it.
struct NewCollection {
  Limits limits;
  std::string display_unit;
  CollectionBinding binding;
  std::string operator_id;
  std::string operator_name;
};

// The newest `tool_inspection_profiles` row as the capture reads it: 16 columns (the profile's id, tool code,
// target, unit, condition, tolerance, tool type, the four limits, mode, workstation, sample count, sensor and Cpk
// window), without the completion of a profile no operator saved; the other members keep their defaults. The
// database's failure when there is none ("Query returned no rows") or the read fails.
db::Result<ToolInspectionProfile> read_capture_profile(db::Connection& connection);

// The collection `collection_id` of profile `profile_id` when it was stored by this version with the same sensor and
// factors; none when nothing qualifies. The row found holds only what the capture compares before it continues it:
// the id, workstation, tool code, both units, mode, sample count, the four limits, the operator and
// `cpk_sample_window`; its sensor identity, statistics and time stamps stay at their defaults.
db::Result<std::optional<record_store::ToolInspectionResult>> find_resumable_collection(
    db::Connection& connection, std::string_view profile_id, std::string_view collection_id,
    const CollectionBinding& binding);

// Inserts a collection of `profile` (stored in N·m) and answers its new id.
db::Result<std::string> insert_collection(db::Connection& connection, const ToolInspectionProfile& profile,
                                          const NewCollection& collection);

// Writes the collection's indices onto the stored capture `detail_id`.
db::Result<void> write_capture_indices(db::Connection& connection, const std::string& detail_id,
                                       const CollectionIndices& indices);

// The controller sequence given to the stored capture `detail_id`.
db::Result<std::int64_t> capability_detail_sequence(db::Connection& connection, const std::string& detail_id);

}  // namespace kestrane::inspection
