/*
 * Converts QC statuses to and from text; three spellings read as REHIT but one is written, so
 * "RNOK" comes back as "REHIT".
 */
#include "core/qc_status.h"

namespace kestrane::core {

QcStatus parse_qc_status(std::string_view text) {
  if (text == "OK") return QcStatus::OK;
  if (text == "REHIT" || text == "Rehit" || text == "RNOK") return QcStatus::REHIT;
  return QcStatus::NOK;
}

std::string_view qc_status_text(QcStatus status) {
  switch (status) {
    case QcStatus::OK:
      return "OK";
    case QcStatus::NOK:
      return "NOK";
    case QcStatus::REHIT:
      return "REHIT";
  }
  return "NOK";
}

}  // namespace kestrane::core
