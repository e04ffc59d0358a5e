// The records workbook through the real dispatcher: the limits of the table and of the curve with their texts and
// kinds, and the produced workbooks read back by openpyxl (sheets, cells, styles, pane, widths, the chart part and
// its anchor).

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../app/dispatcher_fixture.h"

namespace kestrane::exporting {
namespace {

using base::Json;

// Refusals with this code carry a text that says what is wrong, and expect_answers requires them
// not to be retryable.
constexpr const char* kInvalid = "record_invalid";
constexpr const char* kUnavailable = "record_unavailable";
// The cases expect this one text with every record_unavailable refusal, whichever check failed, so
// a case's description is what tells them apart.
constexpr const char* kUnavailableText = "紀錄服務暫時無法使用。";

// The count is in pieces, not bytes: 32767 times a CJK character of three UTF-8 bytes gives 98,301
// bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A table of `rows` rows (title row included) of `columns` cells: titles "T<c>", data cells `cell`.
Json table(std::size_t rows, std::size_t columns, const std::string& cell = "x") {
  Json out = Json::array();
  for (std::size_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    // Titles are filled even when the data cell is empty, so a table of blank cells still passes
    // the check for blank titles.
    for (std::size_t c = 0; c < columns; ++c) row.push_back(r == 0 ? "T" + std::to_string(c) : cell);
    out.push_back(std::move(row));
  }
  return out;
}

Json input(Json rows, std::string name = "Records") {
  return Json{{"worksheet_name", std::move(name)}, {"rows", std::move(rows)}};
}

// `count` samples 0.0, 0.1, ... with torque 2 * i and angle 10 * i.
Json samples(std::size_t count, double first_time = 0) {
  Json out = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    // Each time is computed from the index instead of being summed up, so rounding errors do not
    // pile up over 200,000 samples and the times never go back.
    out.push_back({{"time_seconds", first_time + 0.1 * static_cast<double>(i)},
                   {"torque", 2.0 * static_cast<double>(i)},
                   {"angle", 10.0 * static_cast<double>(i)}});
  }
  return out;
}

// Torque and angle are the constants 1.0 and 2.0, which the curve sheet test expects to read back
// in every row.
Json times(std::initializer_list<double> values) {
  Json out = Json::array();
  for (const double t : values) out.push_back({{"time_seconds", t}, {"torque", 1.0}, {"angle", 2.0}});
  return out;
}

// The angle label decides whether the curve has an angle. The samples built here carry an angle
// either way, since the command refuses a sample without one.
Json chart(Json sample_list, bool angle = false, std::string name = "Curve") {
  Json out{{"worksheet_name", std::move(name)},
           {"title", "Torque curve"},
           {"time_label", "Time (s)"},
           {"torque_label", "Torque (N·m)"},
           {"samples", std::move(sample_list)}};
  if (angle) out["angle_label"] = "Angle (°)";
  return out;
}

// Works on its own copy, so the caller's object stays as it was. An existing key is replaced and a
// missing one is added, which is how a case gets an angle label that is blank or null.
Json with(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}

struct Case {
  std::string what;
  Json input;
  // Without a value the chart argument is left out of the call; a JSON null in it is sent as an
  // explicit null. Both are answered with a workbook.
  std::optional<Json> chart;
  std::string code;  // empty: a workbook is answered
  std::string message;
};

// Exports go through the dispatcher with the session in token_. Refusals are compared as JSON,
// while a produced workbook is written to disk and read by a separate Python process, so the
// writer is not checked with its own code.
class RecordsExcelTest : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    // The login follows the base class's SetUp, which has to prepare the fixture first.
    token_ = login("admin", kAdminPassword);
  }

  app::CommandResult export_call(Json input_value, std::optional<Json> chart_value = std::nullopt) {
    Json args{{"sessionToken", token_}, {"input", std::move(input_value)}};
    // The key is added only when there is a value, which keeps a missing chart distinct from a
    // null one.
    if (chart_value) args["chart"] = std::move(*chart_value);
    return call("export_records_excel", std::move(args));
  }

  // What openpyxl and the package's XML show of `bytes`.
  Json read_workbook(const std::vector<std::uint8_t>& bytes) {
    // The name is fixed, so each call replaces the workbook of the call before; tests that export
    // in a loop must finish with one before the next.
    const auto path = directory_ / "workbook.xlsx";
    {
      // The block closes the stream, and so flushes it, before the Python process opens the file.
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command = std::string("/usr/bin/python3 ") + KESTRANE_READ_WORKBOOK + " '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // The null value returned here fails the callers' checks on the content.
    if (pipe == nullptr) return Json();
    std::string out;
    std::array<char, 65536> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
    // pclose waits for the child and returns its exit status. It comes after the pipe has been
    // read to its end, because closing earlier could cut off a child that is still writing.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    Json facts = Json::parse(out, nullptr, false);
    // Every workbook answered must be well-formed in every XML part: a spreadsheet program refuses the file else.
    EXPECT_EQ(facts.value("ill_formed", Json::array({"no answer"})), Json::array()) << out;
    return facts;
  }

  // The workbook of a successful export, read back.
  Json exported(Json input_value, std::optional<Json> chart_value = std::nullopt) {
    auto answer = export_call(std::move(input_value), std::move(chart_value));
    if (!answer) {
      // The ASSERT macros return without a value and so cannot be used in a function that returns
      // Json. The failure is recorded here and a null value is handed back.
      ADD_FAILURE() << answer.error().dump();
      return Json();
    }
    if (!answer->is_binary()) {
      ADD_FAILURE() << "not a binary answer";
      return Json();
    }
    return read_workbook(answer->get_binary());
  }

  // Runs each case through the command: a workbook (its package's signature checked) or the case's refusal.
  void expect_answers(const std::vector<Case>& cases) {
    // A failed ASSERT returns from this function, so the cases after it in the list are not run;
    // the trace names the case that stopped it.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto answer = export_call(c.input, c.chart);
      if (c.code.empty()) {
        ASSERT_TRUE(answer.has_value()) << answer.error().dump();
        ASSERT_TRUE(answer->is_binary());
        const auto& bytes = answer->get_binary();
        ASSERT_GT(bytes.size(), 4u);
        // An xlsx file is a ZIP package, and these four bytes are the signature of its first local
        // file header.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("PK\x03\x04", 4));
      } else {
        ASSERT_FALSE(answer.has_value());
        // The whole error object is compared, so an additional key would fail too. Only
        // record_unavailable is expected to be retryable.
        EXPECT_EQ(answer.error(),
                  (Json{{"code", c.code}, {"message", c.message}, {"retryable", c.code == kUnavailable}}));
      }
    }
  }

  // Sent with each export. A test acts as another user, or without a valid session, by replacing
  // it.
  std::string token_;
};

// The largest inputs, each a workbook of about a million cells or values, in tests of their own so that they run
// beside the others.
TEST_F(RecordsExcelTest, TheCellBudgetIsSharedByTheTableAndTheCurve) {
  const Json budget_rows = table(3906, 256, "");  // 999,936 cells: 64 left for the curve
  // The curve's header row counts as well: 31 samples take 32 x 2 = 64 cells and just fit, while
  // 32 take 66. With an angle, 20 samples take 21 x 3 = 63 and 21 take 66. The table alone breaks
  // the budget at 3907 x 256 = 1,000,192 cells. Empty cells count like any others, and the refusal
  // differs: invalid for the table, unavailable for the curve.
  expect_answers({
      {"3906 x 256 cells", input(budget_rows), {}, "", ""},
      {"3907 x 256 cells", input(table(3907, 256, "")), {}, kInvalid, "Excel 匯出資料量過大。"},
      {"31 samples after 999,936 cells", input(budget_rows), chart(samples(31)), "", ""},
      {"32 samples after 999,936 cells", input(budget_rows), chart(samples(32)), kUnavailable, kUnavailableText},
      {"20 samples with angle after 999,936 cells", input(budget_rows), chart(samples(20), true), "", ""},
      {"21 samples with angle after 999,936 cells", input(budget_rows), chart(samples(21), true), kUnavailable,
       kUnavailableText},
  });
}

TEST_F(RecordsExcelTest, TheLongestTableAndTheLongestCurve) {
  const Json ten_by_ten = table(10, 10);
  // Four columns keep even 200,002 rows at 800,008 cells, below the cell budget, so only the row
  // limit can refuse. It allows 200,000 data rows besides the title row. The curve's 200,000
  // samples take about 400,000 cells and are likewise stopped only by their own limit.
  expect_answers({
      {"200001 rows", input(table(200001, 4)), {}, "", ""},
      {"200002 rows", input(table(200002, 4)), {}, kInvalid, "Excel 匯出資料超過允許範圍。"},
      {"200000 samples after 10 x 10", input(ten_by_ten), chart(samples(200000)), "", ""},
      {"200001 samples after 10 x 10", input(ten_by_ten), chart(samples(200001)), kUnavailable, kUnavailableText},
  });
}

TEST_F(RecordsExcelTest, TheLimitsOfTheTableAndOfTheCurveAnswerTheirTextsAndKinds) {
  const Json ten_by_ten = table(10, 10);
  Json ragged = table(2, 3);
  // The second row now has four cells under three titles.
  ragged[1].push_back("extra");
  // This table has two faults, a blank title in the first row and a surplus cell in the last. The
  // expected text is the title's, which fixes the order of the two checks.
  Json blank_title_and_ragged = table(3, 3);
  // U+3000 is the ideographic space, so blank here means more than ASCII blanks.
  blank_title_and_ragged[0][1] = " \u3000 ";
  blank_title_and_ragged[2].push_back("extra");
  Json blank_data = table(2, 2, "   ");
  // 32,767 is Excel's limit for the text of one cell. Characters of three bytes show that
  // characters are counted and not bytes.
  const std::string cjk_limit = repeat("字", 32767);
  Json cjk_ok = table(2, 2);
  cjk_ok[1][1] = cjk_limit;
  Json cjk_long = table(2, 2);
  cjk_long[1][1] = cjk_limit + "字";

  // The name of 30 letters, an apostrophe and a b has 32 characters. Cutting it to 31 leaves the
  // apostrophe at the end, so it is refused although the name as sent ends in a letter. The
  // apostrophe check must therefore follow the cut.
  const std::vector<Case> cases = {
      {"no rows", input(Json::array()), {}, kInvalid, "Excel 匯出資料不可空白。"},
      {"an empty title row", input(Json::array({Json::array()})), {}, kInvalid, "Excel 匯出欄位不可空白。"},
      {"256 columns", input(table(2, 256)), {}, "", ""},
      {"257 columns", input(table(2, 257)), {}, kInvalid, "Excel 匯出資料超過允許範圍。"},
      {"a blank title before a ragged row",
       input(blank_title_and_ragged),
       {},
       kInvalid,
       "Excel 匯出欄位名稱不可空白。"},
      {"a ragged row", input(ragged), {}, kInvalid, "Excel 匯出資料欄位數不一致。"},
      {"blank data cells", input(blank_data), {}, "", ""},
      {"32767 CJK characters", input(cjk_ok), {}, "", ""},
      {"32768 CJK characters", input(cjk_long), {}, kInvalid, "Excel 匯出欄位內容過長。"},
      {"a leading apostrophe", input(table(2, 2), "'Records"), {}, kUnavailable, kUnavailableText},
      {"a trailing apostrophe after the cut",
       input(table(2, 2), repeat("a", 30) + "'b"),
       {},
       kUnavailable,
       kUnavailableText},
      // The curve.
      {"equal times", input(ten_by_ten), chart(times({0.0, 0.1, 0.1, 0.2})), "", ""},
      {"time going back", input(ten_by_ten), chart(times({0.0, 0.2, 0.1})), kUnavailable, kUnavailableText},
      {"a time span beyond doubles", input(ten_by_ten), chart(times({-1.7e308, 1.7e308})), kUnavailable,
       kUnavailableText},
      {"a blank chart title", input(ten_by_ten), with(chart(samples(3)), "title", " \u3000"), kUnavailable,
       kUnavailableText},
      {"a blank angle label", input(ten_by_ten), with(chart(samples(3)), "angle_label", "  "), kUnavailable,
       kUnavailableText},
      {"a null angle label", input(ten_by_ten), with(chart(samples(3)), "angle_label", nullptr), "", ""},
      {"a clashing curve sheet name", input(ten_by_ten, "records"), chart(samples(3), false, "Records"), kUnavailable,
       kUnavailableText},
      {"two blank sheet names", input(ten_by_ten, " "), chart(samples(3), false, ""), kUnavailable, kUnavailableText},
      {"a curve sheet name with an apostrophe at its end", input(ten_by_ten), chart(samples(3), false, "Curve'"),
       kUnavailable, kUnavailableText},
      {"no samples and a blank title", input(ten_by_ten), with(chart(Json::array()), "title", ""), "", ""},
      {"a null chart", input(ten_by_ten), Json(nullptr), "", ""},
  };
  // Among the curve cases, equal neighbouring times pass and only a step back is refused. From
  // -1.7e308 to 1.7e308 the span would be 3.4e308, more than a double can hold. Sheet names clash
  // without regard to case. With no samples the blank title is not refused, so the curve's text
  // checks apply only when there is something to plot.
  expect_answers(cases);
}

TEST_F(RecordsExcelTest, ACellThatIsNoTextOrARepeatedChartKeyIsRefusedBeforeTheBody) {
  Json numbers = table(2, 2);
  // A number is not converted to text. The arguments are refused as a whole, and the error is a
  // plain string instead of an object with a code.
  numbers[1][0] = 5;
  auto refused = export_call(input(numbers));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_string()) << refused.error().dump();

  // The chart has no angle label, yet its sample must still carry an angle.
  auto missing_angle = export_call(input(table(2, 2)), chart(Json::array({{{"time_seconds", 0}, {"torque", 1}}})));
  ASSERT_FALSE(missing_angle.has_value());
  EXPECT_EQ(missing_angle.error(),
            Json("invalid args `chart` for command `export_records_excel`: missing field `angle`"));
}

TEST_F(RecordsExcelTest, ASessionWithoutTheExportCapabilityIsForbidden) {
  struct Grant {
    bool view;
    bool export_records;
  };
  // Each user holds just one of the two rights and both are refused, so an export needs viewing
  // and exporting together.
  for (const Grant grant : {Grant{true, false}, Grant{false, true}}) {
    SCOPED_TRACE(std::to_string(grant.view) + std::to_string(grant.export_records));
    const std::string user = grant.view ? "viewer" : "exporter";
    // The administrator logs in anew in each round, because token_ is overwritten with the new
    // user's session.
    token_ = sign_in_new_user(login("admin", kAdminPassword), user, "[C]",
                              {{"view_records", grant.view}, {"export_records", grant.export_records}});
    const auto answer = export_call(input(table(2, 2)));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["code"], "forbidden");
  }
  token_ = "no-such-session";
  // An unknown session has its own code, distinct from that of a known user who lacks a right.
  EXPECT_EQ(export_call(input(table(2, 2))).error()["code"], "session_required");
}

TEST_F(RecordsExcelTest, TheRecordsSheetHoldsEveryCellAsStyledTextWithFrozenTitlesAndClampedWidths) {
  // Longest cells per column: 5, 10, 11, 37, 38, 45 characters, and a CJK title of 2 over data of 5.
  Json rows =
      Json::array({Json::array({"A", "B", "C", "D", "E", "F", "標題"}),
                   Json::array({repeat("a", 5), repeat("b", 10), repeat("字", 11), repeat("d", 37), repeat("e", 38),
                                repeat("f", 45), "12345"}),
                   Json::array({"", "  padded  ", "=SUM(A1)", "1.5", "\x01tab\there", "_x0041_ b_x00e9_", "x"})});
  const Json book = exported(input(rows, "  Records: 2024/05  "));
  ASSERT_TRUE(book.is_object());
  EXPECT_TRUE(book["zip_ok"].get<bool>());
  // The blanks at the ends are trimmed, and the colon and the slash, which Excel does not allow in
  // sheet names, become hyphens.
  EXPECT_EQ(book["sheets"], Json::array({"Records- 2024-05"}));
  EXPECT_EQ(book["active"], "Records- 2024-05");
  const Json& sheet = book["records"];
  // A pane frozen at A2 keeps the first row, the titles, in view and no column.
  EXPECT_EQ(sheet["pane"], "A2");
  ASSERT_EQ(sheet["cells"].size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 7; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Each cell is read back as its value, its type and its number format, in this order.
      const Json& cell = sheet["cells"][r][c];
      const std::string sent = rows[r][c].get<std::string>();
      if (sent.empty()) {
        EXPECT_EQ(cell[0], nullptr);  // a blank cell that still carries the format
      } else if (sent.front() == '\x01') {
        // A control character is stored as the spreadsheet's escape, which openpyxl shows as stored.
        EXPECT_EQ(cell[0], "_x0001_" + sent.substr(1));
      } else {
        // The type must be text even for "=SUM(A1)" and "1.5", so neither a formula nor a number
        // is made of what was sent, and the blanks around "  padded  " survive.
        EXPECT_EQ(cell[0], sent);
        EXPECT_EQ(cell[1], "s");
      }
      // "@" is the spreadsheet's text format, and blank cells are expected to have it as well.
      EXPECT_EQ(cell[2], "@");
    }
  }
  // A text that reads like the spreadsheet's escape of a character ("_x0041_" would show "A") is stored with its
  // underscore escaped, so the spreadsheet shows it as sent.
  const Json& stored = book["stored_texts"];
  // Only the underscore that opens an escape-like run is replaced, by _x005F_. The hexadecimal
  // digits may be in lower case, as in _x00e9_.
  EXPECT_NE(std::find(stored.begin(), stored.end(), Json("_x005F_x0041_ b_x005F_x00e9_")), stored.end()) << stored;
  EXPECT_EQ(sheet["title_style"], Json::parse(R"({"bold":true,"borders":["thin","thin","thin","thin"],
                                                  "fill":"solid","fill_rgb":"FFE5E5EA"})"));
  EXPECT_EQ(sheet["data_style"], Json::parse(R"({"bold":false,"borders":[null,null,null,null],"fill":null})"));
  // The stored width is the character width plus the writer's padding (under one character).
  const std::vector<std::pair<std::string, int>> widths = {{"A", 12}, {"B", 12}, {"C", 13}, {"D", 39},
                                                           {"E", 40}, {"F", 40}, {"G", 12}};
  // The expected widths are the longest text plus 2, kept between 12 and 40: 5 characters give 12,
  // not 7; 11 give 13; 37 give 39; 45 give 40, not 47. A CJK character counts as one, since eleven
  // of them in column C also give 13.
  for (const auto& [column, width] : widths) {
    SCOPED_TRACE(column);
    EXPECT_EQ(static_cast<int>(sheet["widths"][column].get<double>()), width);
  }
}

TEST_F(RecordsExcelTest, SheetNamesAreTrimmedCutToThirtyOneCharactersAndBlankOnesBecomeTheDefault) {
  // The cut counts characters, not bytes, at Excel's limit of 31. Each forbidden character becomes
  // one hyphen, an apostrophe inside the name stays, and a name of nothing but blanks, U+3000
  // included, counts as blank.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"  Records: 2024/05  ", "Records- 2024-05"},
      {repeat("名", 40), repeat("名", 31)},
      {"a*b?c[d]e\\f", "a-b-c-d-e-f"},
      {" \u3000 ", "紀錄"},
      {"", "紀錄"},
      {"it's", "it's"},
  };
  for (const auto& [requested, expected] : names) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(exported(input(table(1, 2), requested))["sheets"], Json::array({expected}));
  }
}

TEST_F(RecordsExcelTest, TheCurveSheetHoldsShiftedNumbersAndItsChartPlotsAgainstItsRanges) {
  struct ChartCase {
    std::string what;
    std::string sheet;
    // The sheet name as a cell reference needs it: in single quotes, with an apostrophe inside
    // doubled.
    std::string quoted;
    bool angle;
    Json samples;
    // Expected only for a curve with an angle whose times span more than zero; otherwise the axis
    // has no fixed maximum.
    std::optional<std::string> max;  // of both horizontal axes
  };
  // The first case starts at 12.5, so its times must be shifted to begin at 0. The last has a
  // single sample, whose span of zero cannot serve as an axis maximum.
  const std::vector<ChartCase> cases = {
      {"without angle", "曲線 1", "'曲線 1'", false, times({12.5, 12.6, 15.7}), std::nullopt},
      {"with angle", "it's", "'it''s'", true, times({0.0, 1.1, 3.2}), "3.2"},
      {"one sample with angle", "Curve", "'Curve'", true, times({4.0}), std::nullopt},
  };
  for (const ChartCase& c : cases) {
    SCOPED_TRACE(c.what);
    Json chart_value = chart(c.samples, c.angle, c.sheet);
    const Json book = exported(input(table(2, 2)), chart_value);
    ASSERT_TRUE(book.is_object());
    EXPECT_EQ(book["sheets"], Json::array({"Records", c.sheet}));
    const Json& curve = book["curve"];
    const std::size_t n = c.samples.size();
    const std::size_t k = c.angle ? 3 : 2;
    ASSERT_EQ(curve["cells"].size(), n + 1);
    Json headers = Json::array({"Time (s)", "Torque (N·m)"});
    if (c.angle) headers.push_back("Angle (°)");
    for (std::size_t col = 0; col < k; ++col) EXPECT_EQ(curve["cells"][0][col][0], headers[col]);
    const double first = c.samples[0]["time_seconds"].get<double>();
    for (std::size_t i = 0; i < n; ++i) {
      const Json& row = curve["cells"][i + 1];
      ASSERT_EQ(row.size(), k);
      // Times are stored relative to the first sample, so 15.7 after a start at 12.5 becomes about
      // 3.2.
      EXPECT_DOUBLE_EQ(row[0][0].get<double>(), c.samples[i]["time_seconds"].get<double>() - first);
      EXPECT_DOUBLE_EQ(row[1][0].get<double>(), 1.0);
      if (c.angle) {
        EXPECT_DOUBLE_EQ(row[2][0].get<double>(), 2.0);
      }
      for (const Json& cell : row) {
        EXPECT_EQ(cell[1], "n");
        EXPECT_EQ(cell[2], "0.00");
      }
    }
    EXPECT_EQ(curve["cells"][1][0][0], 0);
    // Unlike the records sheet, the curve sheet has no frozen titles.
    EXPECT_EQ(curve["pane"], nullptr);
    for (const char* column : {"A", "B", "C"}) {
      // Column C exists only for the angle, so without one it must have no width of its own.
      const bool set = std::string(column) != "C" || c.angle;
      EXPECT_EQ(curve["widths"].contains(column), set) << column;
      if (set) {
        EXPECT_EQ(static_cast<int>(curve["widths"][column].get<double>()), 20);
      }
    }

    const Json& drawn = book["chart"];
    ASSERT_TRUE(drawn.is_object());
    EXPECT_EQ(drawn["title"], "Torque curve");
    // The angle is drawn in a group of its own, because it is measured against another vertical
    // axis than the torque.
    ASSERT_EQ(drawn["groups"].size(), c.angle ? 2u : 1u);
    // Row 1 holds the headers, so n samples fill rows 2 to n + 1; three samples give $A$2:$A$4.
    const std::string last = std::to_string(n + 1);
    const Json& torque = drawn["groups"][0];
    EXPECT_EQ(torque["style"], "lineMarker");
    EXPECT_EQ(
        torque["series"],
        Json::array(
            {{{"name", "Torque (N·m)"}, {"x", c.quoted + "!$A$2:$A$" + last}, {"y", c.quoted + "!$B$2:$B$" + last}}}));
    const Json& axes = drawn["axes"];
    // The order is time and torque, then, with an angle, a second time axis and the angle axis.
    // The checks below rely on these positions.
    ASSERT_EQ(axes.size(), c.angle ? 4u : 2u);
    const Json max = c.max ? Json(*c.max) : Json(nullptr);
    EXPECT_EQ(axes[0]["position"], "b");
    EXPECT_EQ(axes[0]["title"], "Time (s)");
    EXPECT_EQ(axes[0]["format"], "0.00");
    EXPECT_EQ(axes[0]["min"], "0");
    EXPECT_EQ(axes[0]["max"], max);
    EXPECT_EQ(axes[1]["position"], "l");
    EXPECT_EQ(axes[1]["title"], "Torque (N·m)");
    // The group must name the ids of its own two axes, or its line would be drawn against the
    // wrong scale.
    EXPECT_EQ(torque["axes"], Json::array({axes[0]["id"], axes[1]["id"]}));
    if (c.angle) {
      const Json& angle = drawn["groups"][1];
      EXPECT_EQ(angle["style"], "lineMarker");
      EXPECT_EQ(
          angle["series"],
          Json::array(
              {{{"name", "Angle (°)"}, {"x", c.quoted + "!$A$2:$A$" + last}, {"y", c.quoted + "!$C$2:$C$" + last}}}));
      EXPECT_EQ(angle["axes"], Json::array({axes[2]["id"], axes[3]["id"]}));
      // The second time axis is hidden but must have the same minimum and maximum as the visible
      // one. With another range, the angle line would be shifted against the torque line.
      EXPECT_TRUE(axes[2]["deleted"].get<bool>());
      EXPECT_EQ(axes[2]["format"], "0.00");
      EXPECT_EQ(axes[2]["min"], "0");
      EXPECT_EQ(axes[2]["max"], max);
      EXPECT_FALSE(axes[3]["deleted"].get<bool>());
      EXPECT_EQ(axes[3]["position"], "r");
      EXPECT_EQ(axes[3]["title"], "Angle (°)");
    }
    // At E1, 15 default columns (64 px) wide and 24 default rows (20 px) high: 960 x 480.
    EXPECT_EQ(book["drawing"], Json::parse(R"({"from":[4,0,0,0],"to":[19,0,24,0]})"));
  }
}

// Characters XML 1.0 cannot carry (the C0 controls but tab and line feed, NUL among them, U+FFFE, U+FFFF) and the
// carriage return, which XML would read as a line feed, are stored in a cell as the format's "_xHHHH_" escapes: every
// part stays well-formed and the format's reading of each cell is exactly what was sent. Nothing is cut at a NUL.
TEST_F(RecordsExcelTest, CellTextsXmlCannotCarryAreStoredEscapedAndReadBackAsSent) {
  using namespace std::string_literals;
  std::string every_control;
  // Appending one char at a time keeps the NUL, which a plain C string would end at.
  for (char c = 0; c < 0x20; ++c) every_control += c;
  // The s suffix keeps the text after a NUL. In the case with incomplete escapes, "_x0041" stands
  // before a NUL stored as "_x0000_", whose first underscore would complete it to "_x0041_" and be
  // read as an A. Its own underscore therefore needs escaping too.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"a NUL inside", "a\0b"s},
      {"only a NUL", "\0"s},
      {"U+FFFE", "x\uFFFEy"},
      {"U+FFFF at the end", "z\uFFFF"},
      {"every C0 control", every_control},
      {"a carriage return before a line feed", "l1\r\nl2"},
      {"escape-like texts beside the characters they name", "_x0000_\0_xFFFE_\uFFFE_x005F_"s},
      {"escape-like texts the next escape would complete", "_x0041\0_xFFFE\uFFFF_x00AB\r"s},
      {"characters XML does carry", "\u0080\u0085\uFFFD\uFFFC\U0001F600\t"},
  };
  Json rows = Json::array({Json::array({"what\0title"s, "text \uFFFF"})});
  // The description goes into the first column, so a mismatch in the read-back rows shows which
  // case it belongs to.
  for (const auto& [what, text] : cells) rows.push_back(Json::array({what, text}));
  // U+0080 is a control character that XML 1.0 does allow, so the sheet name is accepted and kept
  // as it is.
  Json curve = chart(samples(2), true, "Curve\u0080");
  curve["title"] = "Torque \uFFFE curve\x01";
  curve["time_label"] = "Time\0(s)"s;
  curve["torque_label"] = "Torque \uFFFF";
  curve["angle_label"] = "Angle\r";

  const Json book = exported(input(rows), curve);
  ASSERT_TRUE(book.contains("texts")) << book;
  ASSERT_EQ(book["texts"].size(), 2u);
  // "texts" holds the cells with the escapes resolved, so it must equal what was sent, titles
  // included; "stored_texts" below shows the raw form.
  EXPECT_EQ(book["texts"][0], rows);
  EXPECT_EQ(book["texts"][1][0], Json::array({"Time\0(s)"s, "Torque \uFFFF", "Angle\r"}));
  EXPECT_EQ(book["sheets"], Json::array({"Records", "Curve\u0080"}));
  // The stored form of a NUL and of an escape-like run beside it.
  const Json& stored = book["stored_texts"];
  // Piece by piece: the sent text "_x0000_" becomes "_x005F_x0000_", the NUL "_x0000_", the text
  // "_xFFFE_" becomes "_x005F_xFFFE_", U+FFFE "_xFFFE_", and the text "_x005F_" becomes
  // "_x005F_x005F_".
  EXPECT_NE(std::find(stored.begin(), stored.end(), Json("_x005F_x0000__x0000__x005F_xFFFE__xFFFE__x005F_x005F_")),
            stored.end())
      << stored;
  // The chart title is escaped in the same way, and it is compared here in its stored form.
  EXPECT_EQ(book["chart"]["title"], "Torque _xFFFE_ curve_x0001_");
}

// A sheet name has no escape (it is an attribute of the workbook part, where XML also turns tab and line ends into
// blanks), so a cleaned name with a character of U+0000 to U+001F, U+FFFE or U+FFFF is refused as invalid with a text
// naming the sheet; nothing is cut at a NUL. Trimmed ends and a name cut before the character are written.
TEST_F(RecordsExcelTest, SheetNamesXmlCannotCarryAreRefusedNamingTheSheet) {
  using namespace std::string_literals;
  // The message shows the cleaned name with U+FFFD in place of every character that cannot be
  // written, while the code names only the first of them.
  const auto refused = [](std::string shown, std::string_view code) {
    return "Excel 匯出工作表名稱「" + shown + "」含有無法寫入檔案的字元 U+" + std::string(code) + "。";
  };
  const Json ten_by_ten = table(10, 10);
  Json ragged = table(2, 3);
  ragged[1].push_back("extra");
  // Several cases hold two faults to fix the order: the table's checks come first, the records
  // sheet's name precedes the curve's, and the curve's blank title is reported before its name. A
  // NUL at the end is not trimmed like a blank, so "Records" with a NUL after it is refused. A bad
  // character in the curve's name is answered as invalid, unlike the curve's other faults.
  const std::vector<Case> cases = {
      {"a NUL inside", input(ten_by_ten, "Rec\0rds"s), {}, kInvalid, refused("Rec\uFFFDrds", "0000")},
      {"a NUL at the end", input(ten_by_ten, "Records\0"s), {}, kInvalid, refused("Records\uFFFD", "0000")},
      {"a control inside", input(ten_by_ten, "Rec\x01ords"), {}, kInvalid, refused("Rec\uFFFDords", "0001")},
      {"a tab inside", input(ten_by_ten, "a\tb"), {}, kInvalid, refused("a\uFFFDb", "0009")},
      {"a line feed inside", input(ten_by_ten, "a\nb"), {}, kInvalid, refused("a\uFFFDb", "000A")},
      {"U+FFFE first", input(ten_by_ten, "\uFFFEname"), {}, kInvalid, refused("\uFFFDname", "FFFE")},
      {"U+FFFF and a later NUL", input(ten_by_ten, "n\uFFFFa\0me"s), {}, kInvalid, refused("n\uFFFDa\uFFFDme", "FFFF")},
      {"the curve sheet's name", input(ten_by_ten), chart(samples(3), false, "Cur\x1Fve"), kInvalid,
       refused("Cur\uFFFDve", "001F")},
      {"the records sheet's name before the curve's", input(ten_by_ten, "R\x02"), chart(samples(3), false, "C\x03"),
       kInvalid, refused("R\uFFFD", "0002")},
      {"the table's checks before the name", input(ragged, "R\0"s), {}, kInvalid, "Excel 匯出資料欄位數不一致。"},
      {"the curve's checks before its name", input(ten_by_ten), with(chart(samples(3), false, "C\0"s), "title", " "),
       kUnavailable, kUnavailableText},
  };
  expect_answers(cases);

  // Tab, line ends and U+0085 count as blanks at the ends and are trimmed. In the second name the
  // cut after 31 letters removes the NUL and U+FFFE before they are looked at. U+0080 and a U+FFFD
  // sent by the caller are ordinary characters here.
  const std::vector<std::pair<std::string, std::string>> written = {
      {"\t\nRecords\r\u0085", "Records"},
      {repeat("a", 31) + "\0\uFFFE"s, repeat("a", 31)},
      {"Rec\u0080ords \uFFFD", "Rec\u0080ords \uFFFD"},
  };
  for (const auto& [requested, expected] : written) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(exported(input(table(1, 2), requested))["sheets"], Json::array({expected}));
  }
}

}  // namespace
}  // namespace kestrane::exporting
