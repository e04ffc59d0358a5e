#pragma once

#include <string_view>

namespace kestrane::core {

// The QC status of a measurement or a batch step.
enum class QcStatus {
  OK,
  NOK,
  REHIT,
};

// Reads a stored or received QC status text. The comparison is exact (case-sensitive, not trimmed): "OK" is `OK`;
// "REHIT", "Rehit" and "RNOK" are `REHIT`; every other text, "NOK", "ok" and the empty text included, is `NOK`,
// so an unreadable status never counts as a pass.
QcStatus parse_qc_status(std::string_view text);

// The text of a status: "OK", "NOK" or "REHIT".
std::string_view qc_status_text(QcStatus status);

}  // namespace kestrane::core
