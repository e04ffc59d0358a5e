#pragma once

// The removal of a saved sensor from the `sensors` table together with everything that names it: the profiles of
// every mode and the steps of both batch kinds move to a fallback sensor and are marked not set up. Works on an open
// connection that the caller has locked (lock "SQLite connection"); takes no lock of its own.

#include <expected>
#include <optional>
#include <string>

#include "db/connection.h"

namespace kestrane::sensors {

// In one transaction: chooses the fallback sensor (`preferred` when that is another stored sensor, else the newest
// other one: latest `created_at_utc`, then the row stored last; none when no other row exists), points every
// profile naming `target` at it (with no fallback the profile keeps the id) and marks it not set up, marks not set
// up every batch combination with a step naming `target` and moves those steps likewise, then deletes the row of
// `target`. An id without a row is no error: what names it is moved all the same. The first failing statement
// rolls everything back and gives its failure.
db::Result<void> remove_sensor(db::Connection& connection, const std::string& target,
                               const std::optional<std::string>& preferred);

}  // namespace kestrane::sensors
