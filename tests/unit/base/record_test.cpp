// The generic record reader and answer writer, with test records shaped like the command interface's: every
// member kind, the sequence form (fewer values allowed when trailing members have defaults, all members otherwise),
// unknown keys skipped and refused, lists of records, nested records and repeated keys as the call parse keeps them.

#include "base/record.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/call_json.h"
#include "base/command_arguments.h"
#include "base/expected_macros.h"

namespace kestrane::base::record_test {

// A chart point: four required values and a trailing optional one that may be left out of both forms.
struct Point {
  std::int64_t sample_index = 0;
  double time_seconds = 0;
  double torque = 0;
  double angle = 0;
  std::optional<double> raw_angle;
  bool operator==(const Point&) const = default;
};

// A nested pair, read as an object or an array of exactly two numbers.
struct Ratio {
  double torque_ratio = 0;
  double gear_ratio = 0;
  bool operator==(const Ratio&) const = default;
};

// A record with a member of each kind.
struct Everything {
  std::string name;
  bool enabled = false;
  double factor = 0;
  std::uint8_t small = 0;
  std::uint16_t medium = 0;
  std::uint32_t count = 0;
  std::int64_t pulse = 0;
  std::optional<std::string> note;
  std::vector<Point> samples;
  std::optional<Ratio> ratio;
  bool start_new = false;  // absent = false, null refused; may trail off an array
};

// A capture input that refuses unknown keys and takes exactly four values as an array.
struct StrictCapture {
  std::string workpiece_number;
  std::uint32_t start_torque_raw = 0;
  std::uint32_t peak_torque_raw = 0;
  std::vector<Point> chart_samples;
};

// A record whose members are looked up in declared order.
struct DeclaredOrder {
  std::string first;
  std::uint32_t second = 0;
};

// A record read as an object only.
struct ObjectOnly {
  std::string text;
};

}  // namespace kestrane::base::record_test

namespace kestrane::base {

using namespace record_test;

template <>
struct RecordTable<Point> {
  static constexpr auto table =
      record<Point>("PointInput", field("sample_index", &Point::sample_index),
                    field("time_seconds", &Point::time_seconds), field("torque", &Point::torque),
                    field("angle", &Point::angle), field("raw_angle", &Point::raw_angle).defaulted());
};

template <>
struct RecordTable<Ratio> {
  static constexpr auto table =
      record<Ratio>("RatioInput", field("torque_ratio", &Ratio::torque_ratio), field("gear_ratio", &Ratio::gear_ratio));
};

template <>
struct RecordTable<Everything> {
  static constexpr auto table = record<Everything>(
      "EverythingInput", field("name", &Everything::name), field("enabled", &Everything::enabled),
      field("factor", &Everything::factor), field("small", &Everything::small), field("medium", &Everything::medium),
      field("count", &Everything::count), field("pulse", &Everything::pulse), field("note", &Everything::note),
      field("samples", &Everything::samples), field("ratio", &Everything::ratio),
      field("start_new", &Everything::start_new).defaulted());
};

template <>
struct RecordTable<StrictCapture> {
  static constexpr auto table =
      record<StrictCapture>("StrictCaptureInput", field("workpiece_number", &StrictCapture::workpiece_number),
                            field("start_torque_raw", &StrictCapture::start_torque_raw),
                            field("peak_torque_raw", &StrictCapture::peak_torque_raw),
                            field("chart_samples", &StrictCapture::chart_samples))
          .with_unknown_keys(UnknownKeys::Refuse);
};

template <>
struct RecordTable<DeclaredOrder> {
  static constexpr auto table = record<DeclaredOrder>("DeclaredOrderInput", field("first", &DeclaredOrder::first),
                                                      field("second", &DeclaredOrder::second))
                                    .with_order(CheckOrder::Declared)
                                    .with_unknown_keys(UnknownKeys::Refuse);
};

template <>
struct RecordTable<ObjectOnly> {
  static constexpr auto table =
      record<ObjectOnly>("ObjectOnlyInput", field("text", &ObjectOnly::text)).with_sequence_form(SequenceForm::Refused);
};

namespace {

// The call parse, so that repeated keys reach the reader as the doors hand them over.
Json parse(std::string_view text) {
  auto parsed = parse_call_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Json());
}

template <class T>
std::string error_of(std::string_view text) {
  auto read = JsonRead<T>::read(parse(text));
  if (read) return "<read>";
  return read.error();
}

constexpr std::string_view kGood =
    R"({"name":"n","enabled":true,"factor":1,"small":0,"medium":0,"count":0,"pulse":0,"samples":[]})";

// kGood with `member` replaced (or added) by `value`.
std::string everything_with(const std::string& member, const std::string& value) {
  Json json = parse(kGood);
  json[member] = parse(value);
  return json.dump();
}

TEST(RecordReaderTest, RefusalsGiveTheReaderTexts) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      // Not an object or array.
      {"5", "invalid type: integer `5`, expected struct EverythingInput"},
      {"null", "invalid type: null, expected struct EverythingInput"},
      {R"("x")", R"(invalid type: string "x", expected struct EverythingInput)"},
      // Missing members: the first required one in declared order, after every key was seen.
      {"{}", "missing field `name`"},
      {R"({"samples":[],"pulse":0,"name":"n"})", "missing field `enabled`"},
      // Members in input order: a wrong kind is reported before a member that is missing.
      {R"({"pulse":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"samples":[],"name":7})", "invalid type: integer `7`, expected a string"},
      // Kinds.
      {everything_with("name", "null"), "invalid type: null, expected a string"},
      {everything_with("enabled", "1"), "invalid type: integer `1`, expected a boolean"},
      {everything_with("factor", R"("1")"), R"(invalid type: string "1", expected f64)"},
      {everything_with("factor", "null"), "invalid type: null, expected f64"},
      {everything_with("note", "false"), "invalid type: boolean `false`, expected a string"},
      {everything_with("samples", "{}"), "invalid type: map, expected a sequence"},
      {everything_with("start_new", "null"), "invalid type: null, expected a boolean"},
      // Integers: JSON integers within the range only.
      {everything_with("small", "256"), "invalid value: integer `256`, expected u8"},
      {everything_with("small", "-1"), "invalid value: integer `-1`, expected u8"},
      {everything_with("medium", "65536"), "invalid value: integer `65536`, expected u16"},
      {everything_with("medium", "-1"), "invalid value: integer `-1`, expected u16"},
      {everything_with("count", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {everything_with("count", "-1"), "invalid value: integer `-1`, expected u32"},
      {everything_with("count", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {everything_with("count", "1e3"), "invalid type: floating point `1000.0`, expected u32"},
      {everything_with("pulse", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {everything_with("pulse", "-9223372036854775809"),
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {everything_with("pulse", "2e0"), "invalid type: floating point `2.0`, expected i64"},
      // A list element's problem, without saying which element.
      {everything_with("samples", R"([[0,0,0,0],[1,0,"x",0]])"), R"(invalid type: string "x", expected f64)"},
      {everything_with("samples", R"([[0,0,0,0],{"sample_index":1}])"), "missing field `time_seconds`"},
      {everything_with("samples", "[[0,0,0]]"), "invalid length 3, expected struct PointInput with 5 elements"},
      {everything_with("samples", "[[0,0,0,0,null,1]]"), "invalid length 6, expected fewer elements in array"},
      {everything_with("samples", "[5]"), "invalid type: integer `5`, expected struct PointInput"},
      // A nested record.
      {everything_with("ratio", "[1]"), "invalid length 1, expected struct RatioInput with 2 elements"},
      {everything_with("ratio", "[1,2,3]"), "invalid length 3, expected fewer elements in array"},
      {everything_with("ratio", R"({"gear_ratio":1})"), "missing field `torque_ratio`"},
      {everything_with("ratio", "true"), "invalid type: boolean `true`, expected struct RatioInput"},
      // Repeated keys: at the top of the record, inside a nested record and inside a list element.
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"count":1,"name":"a","count":1})", "duplicate field `count`"},
      {R"({"name":"a","ratio":{"gear_ratio":1,"torque_ratio":2,"gear_ratio":1}})", "duplicate field `gear_ratio`"},
      {R"({"samples":[{"sample_index":0,"time_seconds":0,"torque":0,"angle":0,"angle":1}]})",
       "duplicate field `angle`"},
      // The first problem in input order wins over a later repeat, and a repeat over a later wrong kind.
      {R"({"name":1,"name":"a"})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","name":1})", "duplicate field `name`"},
      // The sequence form: every member up to the trailing defaulted ones, optional members included.
      {"[]", "invalid length 0, expected struct EverythingInput with 11 elements"},
      {R"(["n",true,1,0,0,0,0,null,[]])", "invalid length 9, expected struct EverythingInput with 11 elements"},
      {R"(["n",true,1,0,0,0,0,null,[],null,false,1])", "invalid length 12, expected fewer elements in array"},
      // Elements are read in order, so a bad value before the end is reported before the length.
      {R"(["n","yes"])", R"(invalid type: string "yes", expected a boolean)"},
      {R"(["n",true,1,0,0,0,0,null,[],null,7,"extra"])", "invalid type: integer `7`, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of<Everything>(c.input), c.message);
  }
}

TEST(RecordReaderTest, ReadsEveryKindFromBothForms) {
  const std::string object =
      R"({"extra":{"skipped":[1,2]},"name":"Ü \"q\"","enabled":false,"factor":2,"small":255,"medium":65535,)"
      R"("count":4294967295,"pulse":-9223372036854775808,"note":"","samples":[[1,0.5,2,3],)"
      R"({"sample_index":-2,"time_seconds":1,"torque":2,"angle":3,"raw_angle":null},[3,1,2,3,4.5]],)"
      R"("ratio":[1.5,2],"start_new":true,"unknown":null})";
  auto read = JsonRead<Everything>::read(parse(object));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->name, "Ü \"q\"");
  EXPECT_FALSE(read->enabled);
  EXPECT_EQ(read->factor, 2.0);  // an integer is taken as a float
  EXPECT_EQ(read->small, 255);
  EXPECT_EQ(read->medium, 65535);
  EXPECT_EQ(read->count, 4294967295U);
  EXPECT_EQ(read->pulse, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read->note, std::optional<std::string>(""));  // an empty text is a text, not none
  ASSERT_EQ(read->samples.size(), 3U);
  EXPECT_EQ(read->samples[0], (Point{1, 0.5, 2, 3, std::nullopt}));
  EXPECT_EQ(read->samples[1], (Point{-2, 1, 2, 3, std::nullopt}));
  EXPECT_EQ(read->samples[2], (Point{3, 1, 2, 3, 4.5}));
  EXPECT_EQ(read->ratio, (Ratio{1.5, 2}));
  EXPECT_TRUE(read->start_new);

  // Optional members absent or null are none; a defaulted member absent keeps its default; lower ends of ranges.
  auto lean = JsonRead<Everything>::read(parse(everything_with("pulse", "9223372036854775807")));
  ASSERT_TRUE(lean.has_value()) << lean.error();
  EXPECT_EQ(lean->note, std::nullopt);
  EXPECT_EQ(lean->ratio, std::nullopt);
  EXPECT_FALSE(lean->start_new);
  EXPECT_EQ(lean->small, 0);
  EXPECT_EQ(lean->count, 0U);
  EXPECT_EQ(lean->pulse, std::numeric_limits<std::int64_t>::max());
  auto nulls = JsonRead<Everything>::read(parse(everything_with("note", "null")));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->note, std::nullopt);

  // The array form: ten values (the trailing defaulted member left out) or eleven.
  auto ten = JsonRead<Everything>::read(
      parse(R"(["n",true,1.25,1,2,3,-4,null,[[0,0,0,0]],{"torque_ratio":1,"gear_ratio":2}])"));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->factor, 1.25);
  EXPECT_EQ(ten->pulse, -4);
  EXPECT_EQ(ten->note, std::nullopt);
  EXPECT_EQ(ten->ratio, (Ratio{1, 2}));
  EXPECT_FALSE(ten->start_new);
  auto eleven = JsonRead<Everything>::read(parse(R"(["n",true,1,1,2,3,-4,"x",[],null,true])"));
  ASSERT_TRUE(eleven.has_value()) << eleven.error();
  EXPECT_EQ(eleven->note, std::optional<std::string>("x"));
  EXPECT_TRUE(eleven->start_new);

  // A chart point as four values reads like the object without its trailing optional member.
  EXPECT_EQ(JsonRead<Point>::read(parse("[1,2,3,4]")).value(),
            JsonRead<Point>::read(parse(R"({"sample_index":1,"time_seconds":2,"torque":3,"angle":4})")).value());
}

TEST(RecordReaderTest, RecordOptionsChangeTheRules) {
  struct Case {
    std::string input;
    std::string message;  // empty: read
  };
  // Unknown keys refused, naming the expected keys; the sequence form of exactly four values.
  const Case strict[] = {
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":2,"chart_samples":[],"x":1})",
       "unknown field `x`, expected one of `workpiece_number`, `start_torque_raw`, `peak_torque_raw`, "
       "`chart_samples`"},
      // In input order: the unknown key before a later wrong value, a wrong value before a later unknown key.
      {R"({"x":1,"start_torque_raw":"1"})",
       "unknown field `x`, expected one of `workpiece_number`, `start_torque_raw`, `peak_torque_raw`, "
       "`chart_samples`"},
      {R"({"start_torque_raw":"1","x":1})", R"(invalid type: string "1", expected u32)"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":2})", "missing field `chart_samples`"},
      {R"(["w",1,2])", "invalid length 3, expected struct StrictCaptureInput with 4 elements"},
      {R"(["w",1,2,[],5])", "invalid length 5, expected fewer elements in array"},
      {R"(["w",1,2,[[0,0,0,0]]])", ""},
      {R"({"workpiece_number":"","start_torque_raw":4294967295,"peak_torque_raw":0,"chart_samples":[]})", ""},
  };
  for (const Case& c : strict) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of<StrictCapture>(c.input), c.message.empty() ? "<read>" : c.message);
  }
  // Declared order: the first member in declared order decides, whatever the input order.
  const Case declared[] = {
      {R"({"second":"x"})", "missing field `first`"},
      {R"({"second":"x","first":"a"})", R"(invalid type: string "x", expected u32)"},
      {R"({"second":1,"first":"a","second":2})", "duplicate field `second`"},
      {R"({"zz":1,"first":"a","second":1})", "unknown field `zz`, expected `first` or `second`"},
      {R"({"second":1,"first":"a"})", ""},
  };
  for (const Case& c : declared) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of<DeclaredOrder>(c.input), c.message.empty() ? "<read>" : c.message);
  }
  // The sequence form refused.
  EXPECT_EQ(error_of<ObjectOnly>(R"(["t"])"), "invalid type: sequence, expected struct ObjectOnlyInput");
  EXPECT_EQ(error_of<ObjectOnly>(R"({"text":"t"})"), "<read>");
}

TEST(RecordReaderTest, UnknownFieldTextNamesTheKeysAsTheReaderDoes) {
  const std::string_view keys[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_field_message("z", keys, 0), "unknown field `z`, there are no fields");
  EXPECT_EQ(unknown_field_message("z", keys, 1), "unknown field `z`, expected `a`");
  EXPECT_EQ(unknown_field_message("z", keys, 2), "unknown field `z`, expected `a` or `b`");
  EXPECT_EQ(unknown_field_message("z", keys, 3), "unknown field `z`, expected one of `a`, `b`, `c`");
}

TEST(CommandArgumentsTest, RepeatedArgumentNamesAndRecordKeysAreArgumentErrors) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {R"({"sessionToken":"t","sessionToken":"t"})",
       "invalid args `sessionToken` for command `save_thing`: duplicate field `sessionToken`"},
      {R"({"sessionToken":"t","input":{"name":"a","name":"a"}})",
       "invalid args `input` for command `save_thing`: duplicate field `name`"},
      {R"({"sessionToken":"t","input":{"name":"a","samples":[[0,0,0,0],{"torque":1,"torque":1}]}})",
       "invalid args `input` for command `save_thing`: duplicate field `torque`"},
      // Arguments are read in the command's order: the token first.
      {R"({"input":5,"sessionToken":1})",
       "invalid args `sessionToken` for command `save_thing`: invalid type: integer `1`, expected a string"},
      {R"({"sessionToken":"t"})",
       "invalid args `input` for command `save_thing`: command save_thing missing required key input"},
  };
  for (const Case& c : cases) {
    for (const bool owned : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.args << (owned ? " (owned)" : " (shared)"));
      Json args = parse(c.args);
      CommandArguments arguments =
          owned ? CommandArguments("save_thing", args) : CommandArguments("save_thing", std::as_const(args));
      auto read = [&]() -> std::expected<Everything, std::string> {
        ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
        (void)token;
        return arguments.get<Everything>("input");
      }();
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.message);
    }
  }
  // A key the command does not read may repeat: it is ignored like any unknown key.
  const Json args = parse(R"({"sessionToken":"t","other":1,"other":2})");
  EXPECT_EQ(CommandArguments("save_thing", args).get<std::string>("sessionToken").value(), "t");
}

TEST(CommandArgumentsTest, OwnedArgumentsGiveTheSameValuesAndHandTheirTextsOver) {
  const std::string text =
      R"({"sessionToken":"token","input":{"name":"a long name","enabled":true,"factor":1.5,"small":1,"medium":2,)"
      R"("count":3,"pulse":-4,"note":"a note","samples":[[0,0.5,1,2,3],{"sample_index":1,"time_seconds":1,)"
      R"("torque":2,"angle":3}],"ratio":[1,2]}})";
  const Json shared = parse(text);
  CommandArguments copying("save_thing", shared);
  const auto expected = copying.get<Everything>("input");
  ASSERT_TRUE(expected) << expected.error();

  Json owned = parse(text);
  CommandArguments taking("save_thing", owned);
  EXPECT_EQ(taking.get<std::string>("sessionToken").value(), "token");
  const auto taken = taking.get<Everything>("input");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->name, expected->name);
  EXPECT_EQ(taken->note, expected->note);
  EXPECT_EQ(taken->samples, expected->samples);
  EXPECT_EQ(taken->ratio, expected->ratio);
  EXPECT_EQ(taken->pulse, expected->pulse);
  // The texts moved out of the call's arguments instead of being copied; the shared arguments keep theirs.
  EXPECT_EQ(owned["input"]["name"], "");
  EXPECT_EQ(owned["sessionToken"], "");
  EXPECT_EQ(shared["input"]["name"], "a long name");
  // A key is taken once: reading it again is refused rather than giving an emptied text.
  const auto again = taking.get<std::string>("sessionToken");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "invalid args `sessionToken` for command `save_thing`: read twice");
}

// ---- Answers ----

struct Inner {
  std::string label;
  double value = 0;
};

struct Outer {
  std::string id;
  std::int64_t count = 0;
  std::uint32_t small = 0;
  double ratio = 0;
  std::optional<double> maybe;
  std::vector<Inner> items;
  bool flag = false;
  int level = 0;  // written through a conversion
};

}  // namespace

template <>
struct AnswerTable<Inner> {
  static constexpr auto table = answer<Inner>(out("label", &Inner::label), out("value", &Inner::value));
};

namespace {

constexpr auto kOuterAnswer = answer<Outer>(
    out("id", &Outer::id), out("ratio", &Outer::ratio), out("count", &Outer::count), out("small", &Outer::small),
    out("maybe", &Outer::maybe), out("items", &Outer::items), out("flag", &Outer::flag),
    out("level", &Outer::level, [](int level) { return Json("L" + std::to_string(level)); }));

TEST(AnswerWriterTest, WritesTheTableKeysInOrderWithTheirNumberForm) {
  const Outer value{"a\"b", -3, 7, 12.0, std::nullopt, {{"x", 0.1}, {"y", 1e16}}, true, 2};
  EXPECT_EQ(write_answer(kOuterAnswer, value).dump(),
            R"({"id":"a\"b","ratio":12.0,"count":-3,"small":7,"maybe":null,)"
            R"("items":[{"label":"x","value":0.1},{"label":"y","value":1e+16}],"flag":true,"level":"L2"})");
  EXPECT_EQ(write_answer_text(kOuterAnswer, value),
            R"({"id":"a\"b","ratio":12.0,"count":-3,"small":7,"maybe":null,)"
            R"("items":[{"label":"x","value":0.1},{"label":"y","value":1e+16}],"flag":true,"level":"L2"})");

  // The shortest round-trip form drops ".0"; json_number_text keeps it and writes small values plainly; values
  // that are not finite are null in both.
  constexpr auto kForms =
      answer<Outer>(out("ratio", &Outer::ratio).with_number_form(NumberForm::Shortest), out("maybe", &Outer::maybe));
  Outer forms;
  forms.ratio = 12.0;
  forms.maybe = 0.00001;
  EXPECT_EQ(write_answer_text(kForms, forms), R"({"ratio":12,"maybe":0.00001})");
  forms.ratio = std::numeric_limits<double>::infinity();
  forms.maybe = std::nan("");
  EXPECT_EQ(write_answer_text(kForms, forms), R"({"ratio":null,"maybe":null})");
}

// ---- Propagation of errors ----

std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

std::expected<void, std::string> check_even(int n) {
  if (n % 2 != 0) return std::unexpected("odd: " + std::to_string(n));
  return {};
}

std::expected<int, std::string> sum_of_even_digits(std::string_view text, int* steps) {
  int sum = 0;
  for (const char c : text) {
    ASSIGN_OR_RETURN(const int digit, parse_digit(c));
    RETURN_IF_ERROR(check_even(digit));
    ++*steps;
    sum += digit;
  }
  return sum;
}

// The error handlers: the first turns the error into the function's own, the second answers a value instead.
std::expected<int, std::string> first_digit_doubled(std::string_view text) {
  int digit = 0;
  ASSIGN_OR_RETURN(digit, parse_digit(text.empty() ? ' ' : text[0]),
                   [](std::string error) { return std::unexpected("first: " + error); });
  RETURN_IF_ERROR(check_even(digit), ([](const std::string&) -> std::expected<int, std::string> { return -1; }));
  return digit * 2;
}

TEST(ExpectedMacrosTest, StepsStopAtTheFirstErrorAndPassItOn) {
  int steps = 0;
  EXPECT_EQ(sum_of_even_digits("248", &steps), 14);
  EXPECT_EQ(steps, 3);
  steps = 0;
  EXPECT_EQ(sum_of_even_digits("2x4", &steps).error(), "not a digit: x");
  EXPECT_EQ(steps, 1);
  steps = 0;
  EXPECT_EQ(sum_of_even_digits("23", &steps).error(), "odd: 3");
  EXPECT_EQ(steps, 1);

  EXPECT_EQ(first_digit_doubled("4"), 8);
  EXPECT_EQ(first_digit_doubled("x").error(), "first: not a digit: x");
  EXPECT_EQ(first_digit_doubled("3"), -1);
}

}  // namespace
}  // namespace kestrane::base

namespace kestrane::base::record_test {
namespace {

// A command's argument record: the token, a nested input record, an optional number and an optional text.
struct SaveThingArgs {
  std::string session_token;
  Everything input;
  std::optional<std::uint16_t> interval;
  std::optional<std::string> note;

  static constexpr auto record_table() {
    return record<SaveThingArgs>("SaveThingArgs", field("sessionToken", &SaveThingArgs::session_token),
                                 field("input", &SaveThingArgs::input), field("intervalMs", &SaveThingArgs::interval),
                                 field("note", &SaveThingArgs::note));
  }
};

TEST(ArgumentRecordTest, ReadsTheKeysInDeclaredOrderWithTheArgumentErrorTexts) {
  struct Case {
    std::string args;
    std::string message;  // empty: read
  };
  const std::string input(kGood);
  const Case cases[] = {
      // Missing keys: the first in declared order, as the command names it.
      {"{}",
       "invalid args `sessionToken` for command `save_thing`: command save_thing missing required key "
       "sessionToken"},
      {R"({"sessionToken":"t"})",
       "invalid args `input` for command `save_thing`: command save_thing missing required key input"},
      // No object at all counts as no keys.
      {"[1,2]",
       "invalid args `sessionToken` for command `save_thing`: command save_thing missing required key "
       "sessionToken"},
      // Wrong types, in declared order whatever the input order.
      {R"({"note":5,"input":5,"sessionToken":1})",
       "invalid args `sessionToken` for command `save_thing`: invalid type: integer `1`, expected a string"},
      {R"({"note":5,"input":5,"sessionToken":"t"})",
       "invalid args `input` for command `save_thing`: invalid type: integer `5`, expected struct EverythingInput"},
      {R"({"sessionToken":"t","input":)" + input + R"(,"intervalMs":70000})",
       "invalid args `intervalMs` for command `save_thing`: invalid value: integer `70000`, expected u16"},
      {R"({"sessionToken":"t","input":)" + input + R"(,"note":5})",
       "invalid args `note` for command `save_thing`: invalid type: integer `5`, expected a string"},
      // A nested record reports its own problem under the argument's key.
      {R"({"sessionToken":"t","input":{"name":"a"}})",
       "invalid args `input` for command `save_thing`: missing field `enabled`"},
      {R"({"sessionToken":"t","input":{"name":"a","name":"b"}})",
       "invalid args `input` for command `save_thing`: duplicate field `name`"},
      // A repeated argument.
      {R"({"sessionToken":"t","sessionToken":"u"})",
       "invalid args `sessionToken` for command `save_thing`: duplicate field `sessionToken`"},
      // Optional keys: absent or null give none; keys no member names are ignored, also repeated.
      {R"({"sessionToken":"t","input":)" + input + R"(,"intervalMs":null})", ""},
      {R"({"sessionToken":"t","input":)" + input + R"(,"other":1,"other":2})", ""},
  };
  for (const Case& c : cases) {
    for (const bool owned : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.args << (owned ? " (owned)" : " (shared)"));
      Json args = parse(c.args);
      CommandArguments arguments =
          owned ? CommandArguments("save_thing", args) : CommandArguments("save_thing", std::as_const(args));
      const auto read = read_arguments<SaveThingArgs>(arguments);
      if (c.message.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->session_token, "t");
        EXPECT_EQ(read->input.name, "n");
        EXPECT_FALSE(read->interval.has_value());
        EXPECT_FALSE(read->note.has_value());
      } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.message);
      }
    }
  }
}

TEST(ArgumentRecordTest, GivesEveryValueItRead) {
  Json args = parse(R"({"note":"n","intervalMs":250,"input":)" + std::string(kGood) + R"(,"sessionToken":"t"})");
  CommandArguments arguments("save_thing", args);
  const auto read = read_arguments<SaveThingArgs>(arguments);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->session_token, "t");
  EXPECT_EQ(read->input.name, "n");
  EXPECT_EQ(read->interval, std::uint16_t{250});
  EXPECT_EQ(read->note, "n");
}

// A text whose absence is its own refusal, as the facility commands read theirs.
struct NeededText {
  std::string text;
  static std::expected<NeededText, std::string> from_json(const Json& json) {
    if (!json.is_string()) return from_absent();
    return NeededText{json.get<std::string>()};
  }
  static std::expected<NeededText, std::string> from_absent() { return std::unexpected(std::string("a text")); }
};

struct NeededTextArgs {
  NeededText message;
  std::optional<std::uint8_t> level;

  static constexpr auto record_table() {
    return record<NeededTextArgs>("NeededTextArgs", field("message", &NeededTextArgs::message),
                                  field("level", &NeededTextArgs::level));
  }
};

TEST(ArgumentRecordTest, AbsenceReadByTheTypeAndTheFirstOfARepeatedKey) {
  struct Case {
    std::string args;
    RepeatedKeys repeated;
    std::string outcome;  // the refusal, or the text and level read
  };
  const Case cases[] = {
      {"{}", RepeatedKeys::Refused, "invalid args `message` for command `message`: a text"},
      {R"({"message":null})", RepeatedKeys::Refused, "invalid args `message` for command `message`: a text"},
      {R"({"message":"a","message":"b"})", RepeatedKeys::Refused,
       "invalid args `message` for command `message`: duplicate field `message`"},
      {R"({"message":"a","message":"b"})", RepeatedKeys::FirstCounts, "a -"},
      {R"({"message":3,"message":"b"})", RepeatedKeys::FirstCounts,
       "invalid args `message` for command `message`: a text"},
      {R"({"message":"a","level":1,"level":300})", RepeatedKeys::FirstCounts, "a 1"},
      {R"({"message":"a","level":300,"level":1})", RepeatedKeys::FirstCounts,
       "invalid args `level` for command `message`: invalid value: integer `300`, expected u8"},
  };
  for (const Case& c : cases) {
    for (const bool owned : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.args << (owned ? " (owned)" : " (shared)"));
      Json args = parse(c.args);
      CommandArguments arguments = owned ? CommandArguments("message", args, c.repeated)
                                         : CommandArguments("message", std::as_const(args), c.repeated);
      const auto read = read_arguments<NeededTextArgs>(arguments);
      std::string outcome = read ? read->message.text + " " : read.error();
      if (read) {
        const std::optional<std::uint8_t>& level = read->level;
        outcome += level ? std::to_string(*level) : std::string("-");
      }
      EXPECT_EQ(outcome, c.outcome);
    }
  }
}

}  // namespace
}  // namespace kestrane::base::record_test
