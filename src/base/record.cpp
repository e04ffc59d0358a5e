/*
 * Writes a JSON tree as compact text, recursing through objects and arrays into one shared string;
 * the number form passes down unchanged, so it governs reals at every depth.
 */
#include "base/record.h"

#include "core/float_text.h"
#include "core/json_number.h"

namespace kestrane::base::detail {

void append_answer_text(std::string& out, const Json& value, NumberForm form) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key as a JSON string gives it the same quoting, escaping and broken-byte
        // replacement as a text value.
        append_answer_text(out, Json(it.key()), form);
        out += ':';
        append_answer_text(out, *it, form);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_answer_text(out, item, form);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Only reals depend on the form: 12.0 gives "12" under Shortest and "12.0" otherwise, while
      // integers go through dump below.
      out += form == NumberForm::Shortest ? core::json_float_text(number) : core::json_number_text(number);
      return;
    }
    default:
      // Strings keep their UTF-8; a broken byte becomes U+FFFD rather than failing the answer.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace kestrane::base::detail
