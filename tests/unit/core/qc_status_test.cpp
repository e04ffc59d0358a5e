/*
 * Checks the mapping between texts and QcStatus in both directions. Parsing accepts a few exact
 * spellings and gives NOK for the other texts tried, while writing yields one text per status that
 * parses back to it.
 */
#include "core/qc_status.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

TEST(QcStatusTest, ParsesTextsExactly) {
  struct Case {
    std::string_view text;
    QcStatus status;
  };
  // Case and blanks count: "Rehit" is accepted but "rehit" is NOK. The last view has length 3, so
  // its trailing NUL is compared too.
  const Case cases[] = {
      {"OK", QcStatus::OK},      {"REHIT", QcStatus::REHIT}, {"Rehit", QcStatus::REHIT},
      {"RNOK", QcStatus::REHIT}, {"NOK", QcStatus::NOK},     {"ok", QcStatus::NOK},
      {"Ok", QcStatus::NOK},     {"OK ", QcStatus::NOK},     {" OK", QcStatus::NOK},
      {"rehit", QcStatus::NOK},  {"REHIT\n", QcStatus::NOK}, {"rnok", QcStatus::NOK},
      {"", QcStatus::NOK},       {"PASS", QcStatus::NOK},    {std::string_view("OK\0", 3), QcStatus::NOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(parse_qc_status(c.text), c.status);
  }
}

TEST(QcStatusTest, TextsReadBackToTheirStatus) {
  struct Case {
    QcStatus status;
    std::string_view text;
  };
  const Case cases[] = {{QcStatus::OK, "OK"}, {QcStatus::NOK, "NOK"}, {QcStatus::REHIT, "REHIT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qc_status_text(c.status), c.text);
    // "Rehit" and "RNOK" are read as REHIT, yet only "REHIT" is written.
    EXPECT_EQ(parse_qc_status(qc_status_text(c.status)), c.status);
  }
}

}  // namespace
}  // namespace kestrane::core
