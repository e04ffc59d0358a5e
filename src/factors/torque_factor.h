#pragma once

// The torque factor in force: the correction that the work start, the captures and the work runtime read multiply
// measured torque by. It takes no lock: it runs on a connection the caller already holds ("SQLite connection").

#include <expected>
#include <string>

#include "db/connection.h"

namespace kestrane::factors {

// The factor of the most recently saved torque factor setting whose factor is above 0 (newest `updated_at_utc`,
// then the later inserted row). A setting with factor 0 or below never hides an older positive one. No such setting,
// or a newest factor that is not finite (a stored infinity), gives 1.0; a subnormal positive factor is answered as
// it is. Fails only with a database error's text, a stored value that is not a number among them.
std::expected<double, std::string> load_active_torque_factor(db::Connection& connection);

}  // namespace kestrane::factors
