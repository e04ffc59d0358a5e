#pragma once

#include <string>
#include <unordered_map>

namespace kestrane::inspection {

// The tool inspection result each login session is filling: session token to the id of its
// `tool_inspection_results` row. An ended session's entry is removed with it.
using InspectionCollectionRegistry = std::unordered_map<std::string, std::string>;

}  // namespace kestrane::inspection
