// The Open Protocol message catalogue: every request MID decoded from its frame text, the refusals in their order,
// and the eleven outgoing messages as whole frames written here from the message tables (parameter by parameter,
// with the blanks counted), never produced by the encoder under test. The tightening results come from a fixture.

#include "open_protocol/messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "printers.h"

namespace kestrane::open_protocol {
namespace {

using namespace std::string_literals;
using enum OpenProtocolErrorKind;
using Kind = OpenProtocolRequestKind;

// Turns a frame text without its NUL into a frame through the real decoder. The texts in this file
// are valid at the frame level, so a refusal in a later test comes from the message layer. If a
// text is mistyped, the failure is recorded here and a default frame lets the test run on.
OpenProtocolFrame frame_of(const std::string& text) {
  auto frame = decode_open_protocol_frame(text);
  EXPECT_TRUE(frame.has_value()) << text << ": " << frame.error().text();
  return frame ? *frame : OpenProtocolFrame{};
}

TEST(DecodeOpenProtocolRequest, KnowsEveryRequestByItsMidAndRevision) {
  struct Case {
    std::string text;  // the frame without its NUL
    OpenProtocolRequest request;
  };
  // A blank revision and 000 both count as revision 1, which is why 0003, 9999 and 0018 are
  // accepted without a written revision. The second member of the request is the parameter set id
  // and the third the subscribed revision, which only the 0060 row sets. Both revisions of 0070
  // give the same request, so the chosen revision is not passed on there.
  const std::vector<Case> cases{
      {"00200001001         ", {Kind::CommunicationStart}},
      {"00200003            ", {Kind::CommunicationStop}},
      {"00209999000         ", {Kind::KeepAlive}},
      {"00200010001         ", {Kind::PsetIdUploadRequest}},
      {"00200014001         ", {Kind::PsetSelectedSubscribe}},
      {"00200016001         ", {Kind::PsetSelectedAcknowledge}},
      {"00200017001         ", {Kind::PsetSelectedUnsubscribe}},
      {"00230018001         005", {Kind::SelectPset, 5}},
      {"00230018            999", {Kind::SelectPset, 999}},
      {"00230020001         012", {Kind::ResetBatch, 12}},
      {"00200040001         ", {Kind::ToolDataUploadRequest}},
      {"00200042001         ", {Kind::DisableTool}},
      {"00200043001         ", {Kind::EnableTool}},
      {"00200060002         ", {Kind::LastResultSubscribe, 0, 2}},
      {"00200062002         ", {Kind::LastResultAcknowledge}},
      {"00200063002         ", {Kind::LastResultUnsubscribe}},
      {"00200070001         ", {Kind::AlarmSubscribe}},
      {"00200070002         ", {Kind::AlarmSubscribe}},
      {"00200072002         ", {Kind::AlarmAcknowledge}},
      {"00200073001         ", {Kind::AlarmUnsubscribe}},
      {"00200075002         ", {Kind::AlarmAcknowledgedOnControllerAcknowledge}},
      {"00200077001         ", {Kind::AlarmStatusAcknowledge}},
      // Header fields the request does not read change nothing.
      {"00200077002102030405", {Kind::AlarmStatusAcknowledge}},
  };
  // In the last row 0077 arrives with no-ack 1, station 02, spindle 03, sequence 04 and the counts
  // 0 and 5, yet the request must equal the one from a frame with blanks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto request = decode_open_protocol_request(frame_of(c.text));
    ASSERT_TRUE(request.has_value()) << request.error().text();
    EXPECT_EQ(*request, c.request);
  }
}

TEST(DecodeOpenProtocolRequest, RefusesInTheOrderMidRevisionPayload) {
  struct Case {
    std::string name;
    std::string text;
    OpenProtocolMessageError error;
    std::string error_text;
  };
  // Holds the static function under a short name, so that the rows below stay readable.
  const auto field = OpenProtocolMessageError::field_error;
  // The payload of 0018 and 0020 is tested in three steps. A size other than three is an invalid
  // payload, three characters that are not all digits are an invalid numeric field, and 000 is out
  // of range. For a request without data even a single blank counts as a payload and is refused. A
  // blank revision is reported as 1, the value it stands for, not as 0.
  const std::vector<Case> cases{
      {"0060 with a blank revision", "00200060            ", OpenProtocolMessageError::unsupported_revision(60, 1),
       "unsupported revision 1 for MID 0060"},
      {"0062 with revision 000", "00200062000         ", OpenProtocolMessageError::unsupported_revision(62, 1),
       "unsupported revision 1 for MID 0062"},
      {"0063 with revision 3", "00200063003         ", OpenProtocolMessageError::unsupported_revision(63, 3),
       "unsupported revision 3 for MID 0063"},
      {"0070 with revision 3", "00200070003         ", OpenProtocolMessageError::unsupported_revision(70, 3),
       "unsupported revision 3 for MID 0070"},
      {"0001 with revision 2", "00200001002         ", OpenProtocolMessageError::unsupported_revision(1, 2),
       "unsupported revision 2 for MID 0001"},
      {"0018 of one character", "00210018001         5", OpenProtocolMessageError::invalid_payload(18),
       "invalid payload for MID 0018"},
      {"0018 without a payload", "00200018001         ", OpenProtocolMessageError::invalid_payload(18),
       "invalid payload for MID 0018"},
      {"0020 of four characters", "00240020001         0005", OpenProtocolMessageError::invalid_payload(20),
       "invalid payload for MID 0020"},
      {"0018 00A", "00230018001         00A", field(InvalidNumericField, "pset_id"), "invalid numeric field: pset_id"},
      {"0018 with a blank", "00230018001          05", field(InvalidNumericField, "pset_id"),
       "invalid numeric field: pset_id"},
      {"0018 000", "00230018001         000", field(FieldOutOfRange, "pset_id"), "field out of range: pset_id"},
      {"0020 000", "00230020001         000", field(FieldOutOfRange, "pset_id"), "field out of range: pset_id"},
      // The revision is tested before the payload, which is valid here.
      {"0018 of revision 2", "00230018002         005", OpenProtocolMessageError::unsupported_revision(18, 2),
       "unsupported revision 2 for MID 0018"},
      {"0003 with a payload", "00210003001         X", OpenProtocolMessageError::invalid_payload(3),
       "invalid payload for MID 0003"},
      {"9999 with a blank payload", "00219999001          ", OpenProtocolMessageError::invalid_payload(9999),
       "invalid payload for MID 9999"},
      {"an unknown MID", "00200050001         ", OpenProtocolMessageError::unsupported_mid(50),
       "unsupported Open Protocol MID: 0050"},
      // The MID is looked up before the revision.
      {"an unknown MID of revision 7", "00200061007         ", OpenProtocolMessageError::unsupported_mid(61),
       "unsupported Open Protocol MID: 0061"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = decode_open_protocol_request(frame_of(c.text));
    ASSERT_FALSE(request.has_value());
    // The error and its text are compared separately, so a change in the wording fails even when
    // the kind and the numbers stay the same.
    EXPECT_EQ(request.error(), c.error);
    EXPECT_EQ(request.error().text(), c.error_text);
  }
}

TEST(OpenProtocolRequestMid, IsTheMidOfEachKind) {
  // The position in this list is the numeric value of the kind, so the order must follow the
  // enumerators exactly. A kind inserted in the middle shifts all those after it and needs its MID
  // at the same place here. One added at the end is not covered until the list grows, because the
  // loop runs over the list.
  const std::vector<std::uint16_t> mids{1, 3, 9999, 10, 14, 16, 17, 18, 20, 40, 42, 43, 60, 62, 63, 70, 72, 73, 75, 77};
  for (std::size_t kind = 0; kind < mids.size(); ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(open_protocol_request_mid(static_cast<Kind>(kind)), mids[kind]);
  }
}

TEST(ParseOpenProtocolPsetPayload, ReadsThreeDigits) {
  // The parser works on the payload whatever the MID is: frames of 0018 and 0020 are both read.
  // The limits 1 and 999 are accepted, and "-01" fails on its sign as a character that is not a
  // digit.
  EXPECT_EQ(parse_open_protocol_pset_payload(frame_of("00230018001         001")).value(), 1);
  EXPECT_EQ(parse_open_protocol_pset_payload(frame_of("00230020001         999")).value(), 999);
  EXPECT_EQ(parse_open_protocol_pset_payload(frame_of("00230018001         -01")).error(),
            OpenProtocolMessageError::field_error(InvalidNumericField, "pset_id"));
}

// ---- Outgoing messages ----

struct MessageCase {
  // The name shows up in the trace when a case fails, and the frame is the complete expected text
  // with its NUL.
  std::string name;
  OpenProtocolMessage message;
  std::string frame;
};

// Runs both forms of the encoder, the one that returns a new string and the one that fills a
// buffer owned by the caller. An ASSERT in here leaves only this helper: the remaining cases are
// skipped, but the calling test carries on after the call.
void expect_frames(const std::vector<MessageCase>& cases) {
  // Declared outside the loop on purpose, so that one buffer passes through all the cases. A
  // shorter frame after a longer one would reveal bytes that had not been cleared.
  std::string kept;
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = encode_open_protocol_message(c.message);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(*frame, c.frame);
    // The kept buffer, holding the previous message's frame, ends up with the same bytes.
    ASSERT_TRUE(encode_open_protocol_message(c.message, kept).has_value());
    EXPECT_EQ(kept, c.frame);
  }
}

// A well-formed timestamp of 19 characters, used wherever a message needs a time that must not be
// the cause of a refusal.
const std::string kTime = "2024-03-05:14:07:09";

TEST(EncodeOpenProtocolMessage, WritesTheShortMessagesFromTheirTables) {
  // Where a literal is split, the pieces follow the fields: length, MID, revision, nine header
  // blanks, then parameter number and value. The length can be checked by adding up: 0002 has 2 +
  // 4 + 2 + 2 + 2 + 25 = 37 payload characters, and with the header 57. In 0011 a three-digit
  // count stands before the ids, so the ids 1 and 12 give 002001012. In 0076 the alarm status
  // takes parameter 01, which moves the alarm's own fields to 02 to 05, whereas 0071 numbers them
  // from 01.
  expect_frames({
      {"0002", CommunicationStartAcknowledge{},
       "0057"
       "0002"
       "001"
       "         "
       "01"
       "0000"
       "02"
       "00"
       "03"
       "QVX RF                   "
       "\0"s},
      {"0004 writes the failed MID, then the code", CommandErrorReply{.error_code = 79, .failed_mid = 18},
       "00260004001         001879\0"s},
      {"0004 of code 2 for 0043", CommandErrorReply{.error_code = 2, .failed_mid = 43},
       "00260004001         004302\0"s},
      {"0005", CommandAccepted{.accepted_mid = 18}, "00240005001         0018\0"s},
      {"9999", KeepAliveMessage{}, "00209999001         \0"s},
      {"0011 without ids", PsetIdUploadReply{}, "00230011001         000\0"s},
      {"0011 of 1 and 12", PsetIdUploadReply{.pset_ids = {1, 12}}, "00290011001         002001012\0"s},
      {"0011 keeps the order given", PsetIdUploadReply{.pset_ids = {999, 7, 7}}, "00320011001         003999007007\0"s},
      {"0015", PsetSelected{.pset_id = 5, .change_time = kTime}, "00420015001         0052024-03-05:14:07:09\0"s},
      {"0071", Alarm{.alarm = {.alarm_code = 42, .controller_ready = 1, .tool_ready = 0, .time = kTime}},
       "0054"
       "0071"
       "002"
       "         "
       "0100042"
       "021"
       "030"
       "042024-03-05:14:07:09"
       "\0"s},
      {"0074", AlarmAcknowledgedOnController{.alarm_code = 99999}, "00250074002         99999\0"s},
      {"0076",
       AlarmStatus{.alarm_status = 1,
                   .alarm = {.alarm_code = 42, .controller_ready = 0, .tool_ready = 1, .time = kTime}},
       "0057"
       "0076"
       "002"
       "         "
       "011"
       "0200042"
       "030"
       "041"
       "052024-03-05:14:07:09"
       "\0"s},
  });
}

TEST(EncodeOpenProtocolMessage, WritesTheToolDataOfASensor) {
  // Only these six values come from the record. The other parameters in the expected frame are the
  // same in all three cases.
  const ToolData sensor{.tool_max_torque = 50.0,
                        .tool_serial = "RQL00012345",
                        .tool_model = "QVX-50",
                        .tool_specification = "50 Nm",
                        .last_calibration_date = "1970-01-01:00:00:00",
                        .last_service_date = "1970-01-01:00:00:00"};
  // Builds the expected frame around the two parts that differ between the cases, parameters 12
  // and 18. Both arguments must already have their full width, six digits and 30 characters, or
  // the declared length of 0236 no longer fits the text.
  const auto frame = [](std::string max_torque, std::string specification) {
    return "0236"
           "0041"
           "006"
           "         "
           "01RQL00012345   "
           "020000000000"
           "031970-01-01:00:00:00"
           "04QVXRF     "
           "05000000"
           "061970-01-01:00:00:00"
           "070000000000"
           "0801"
           "0900"
           "10000"
           "11QVXRF 1.0          "
           "12"s +
           max_torque +
           "13000100"
           "14000000"
           "1501"
           "16QVX-50      "
           "170001"
           "18" +
           specification + "\0"s;
  };
  ToolData without_capacity = sensor;
  // Without a capacity, parameter 12 is written as six zeros and not as blanks, and an empty
  // specification fills its 30 places with blanks.
  without_capacity.tool_max_torque.reset();
  without_capacity.tool_specification = "";
  ToolData full_width = sensor;
  // 12.5 is written in hundredths as 001250, and a specification of 30 characters uses its field
  // without any padding.
  full_width.tool_max_torque = 12.5;
  full_width.tool_specification = std::string(30, 'S');
  expect_frames({
      {"capacity 50", sensor, frame("005000", "50 Nm                         ")},
      {"no capacity", without_capacity, frame("000000", "                              ")},
      {"capacity 12.5, specification of 30", full_width, frame("001250", std::string(30, 'S'))},
  });
  // Checks the expected text itself: 236 characters and the NUL. A blank miscounted by hand is
  // caught here instead of being blamed on the encoder.
  EXPECT_EQ(frame("005000", "50 Nm                         ").size(), 237u);
}

// Builds a record from one fixture entry. json.at() throws when a key is missing, so an incomplete
// entry stops the test instead of giving a field that is silently zero.
TighteningResult result_of(const nlohmann::json& json) {
  // Only the four angles may be null, which becomes an absent value. The key itself must still
  // exist, because at() is called before the null test.
  const auto optional_real = [&](const char* key) {
    const auto& value = json.at(key);
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
  };
  return TighteningResult{
      .revision = json.at("revision").get<std::uint16_t>(),
      .pset_id = json.at("pset_id").get<std::uint16_t>(),
      .batch_size = json.at("batch_size").get<std::uint16_t>(),
      .batch_counter = json.at("batch_counter").get<std::uint16_t>(),
      .qc_code = json.at("qc_code").get<std::uint8_t>(),
      .torque_status = json.at("torque_status").get<std::uint8_t>(),
      .angle_status = json.at("angle_status").get<std::uint8_t>(),
      .detail_flags = json.at("detail_flags").get<std::uint8_t>(),
      .torque_min = json.at("torque_min").get<double>(),
      .torque_max = json.at("torque_max").get<double>(),
      .torque_target = json.at("torque_target").get<double>(),
      .final_torque = json.at("final_torque").get<double>(),
      .angle_min = optional_real("angle_min"),
      .angle_max = optional_real("angle_max"),
      .angle_target = optional_real("angle_target"),
      .final_angle = optional_real("final_angle"),
      .tightening_id = json.at("tightening_id").get<std::uint64_t>(),
      .tool_serial = json.at("tool_serial").get<std::string>(),
      .result_time = json.at("result_time").get<std::string>(),
      .pset_change_time = json.at("pset_change_time").get<std::string>(),
  };
}

// Reads the fixture from the directory that the build passes in as KESTRANE_FIXTURE_DIR. If the
// file cannot be opened, the parser gets empty input and throws.
std::map<std::string, TighteningResult> fixture_results() {
  std::ifstream file(std::string(KESTRANE_FIXTURE_DIR) + "/open_protocol/tightening_results.json");
  const nlohmann::json fixture = nlohmann::json::parse(file);
  std::map<std::string, TighteningResult> results;
  // The tests look up the results by name, so names must be unique: emplace keeps the first entry
  // and ignores a later one with the same name.
  for (const auto& json : fixture.at("results")) results.emplace(json.at("name").get<std::string>(), result_of(json));
  return results;
}

// Parameters 01 to 10, then 11 to 20, of a result frame; the rest follows in the cases.
TEST(EncodeOpenProtocolMessage, WritesTheTighteningResultsOfTheFixture) {
  // The two full frames below are put together from shared pieces: the header, parameters 01 to
  // 05, and 29 to 40, which hold zeros in both.
  const auto results = fixture_results();
  const std::string header =
      "0385"
      "0061"
      "002"
      "         ";
  const std::string cell_channel_name_vin_job =
      "010000"
      "0200"
      "03QVX RF                   "
      "04                         "
      "050000";
  // These twelve parameters take 84 characters and belong between 28 and 41. Their widths differ
  // (five, three and six digits after the number), so a change to one of them shifts everything
  // behind it.
  const std::string unused =
      "2900000"
      "3000000"
      "3100000"
      "32000"
      "33000"
      "34000"
      "35000000"
      "36000000"
      "37000000"
      "38000000"
      "39000000"
      "40000000";
  // The numbers agree with the status digits: the final torque 001390 is 13.90, above the maximum
  // 001375 of 13.75, while the final angle 46 lies between 30 and 90. The sum 147460 in parameter
  // 20 is also what the flags 0x13 give in the mapping test further down.
  const std::string rehit_in_batch = header + cell_channel_name_vin_job +
                                     "06007"
                                     "0701"
                                     "0800000"
                                     "090010"
                                     "100004"
                                     "110"  // REHIT: not OK
                                     "120"  // a result that is not OK in a batch
                                     "132"  // above the torque limit
                                     "141"  // within the angle limits
                                     "150"
                                     "160"
                                     "170"
                                     "180"
                                     "190"
                                     "200000147460"  // 16384 + 4 + 131072
                                     "21001125"
                                     "22001375"
                                     "23001250"
                                     "24001390"
                                     "2500030"
                                     "2600090"
                                     "2700060"
                                     "2800046" +
                                     unused +
                                     "410001234567"
                                     "4200000"
                                     "4300000"
                                     "44RQL00012345   "
                                     "452024-03-05:14:07:09"
                                     "462024-03-05:14:07:09"
                                     "\0"s;
  // This frame has the edge values. Set 999 and tightening id 9999999999 fill their fields
  // completely, batch size 0 goes with batch status 2, and the missing angles are written as zeros
  // with angle status 0. The serial field holds 14 blanks.
  const std::string ok_without_batch_or_angle = header + cell_channel_name_vin_job +
                                                "06999"
                                                "0701"
                                                "0800000"
                                                "090000"
                                                "100003"
                                                "111"  // OK
                                                "122"  // no batch
                                                "131"
                                                "140"  // no angle
                                                "150"
                                                "160"
                                                "170"
                                                "180"
                                                "190"
                                                "200000000000"
                                                "21000000"
                                                "22000000"
                                                "23000000"
                                                "24000001"  // 0.005 rounded away from zero
                                                "2500000"
                                                "2600000"
                                                "2700000"
                                                "2800000" +
                                                unused +
                                                "419999999999"
                                                "4200000"
                                                "4300000"
                                                "44              "
                                                "451970-01-01:00:00:00"
                                                "461970-01-01:00:00:00"
                                                "\0"s;
  // 385 declared characters plus the NUL. Testing the expected texts first separates a slip in
  // counting blanks from an error in the encoder.
  ASSERT_EQ(rehit_in_batch.size(), 386u);
  ASSERT_EQ(ok_without_batch_or_angle.size(), 386u);
  expect_frames({
      {"rehit in a batch", LastTighteningResult{results.at("rehit_in_batch")}, rehit_in_batch},
      {"OK without a batch or an angle", LastTighteningResult{results.at("ok_without_batch_or_angle")},
       ok_without_batch_or_angle},
  });

  // Parameters 11 to 14 and 20 of the other results, at their places in the frame.
  struct StatusCase {
    std::string name;
    std::string statuses;      // parameters 11 to 14
    std::string error_status;  // parameter 20
  };
  // Read in groups of three, "111123131141" is parameter 11 with 1, 12 with 3, 13 with 1 and 14
  // with 1. Parameter 12 is the batch status: together with the two full frames the rows cover 3
  // for a running batch, 1 for a complete one, 0 for a result that is not OK and 2 for no batch.
  // The flags 0xE5 give 16384 + 2 + 8388608 + 262144 = 8667138.
  const std::vector<StatusCase> cases{
      {"ok_batch_running", "111123131141", "200000000000"},
      {"ok_batch_complete", "111121131141", "200000000000"},
      // Flags 0xE5: torque low, angle low, sensor fault, data invalid and bit 7, which has no status bit.
      {"nok_in_batch", "110120130140", "200008667138"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = encode_open_protocol_message(LastTighteningResult{results.at(c.name)});
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    // This has to be fatal, since substr throws when its start lies beyond the end of the string.
    ASSERT_EQ(frame->size(), 386u);
    // The offset is the 20-character header plus the 98 characters of parameters 01 to 10.
    // Parameters 11 to 14 take three characters each, hence 12.
    EXPECT_EQ(frame->substr(20 + 98, 12), c.statuses);
    // Past the 12 characters just compared come parameters 15 to 19 at three characters each,
    // hence 15. Parameter 20 is its two-digit number and ten digits.
    EXPECT_EQ(frame->substr(20 + 98 + 12 + 15, 12), c.error_status);
  }
}

TEST(MapTighteningErrorStatus, MovesEachFlagToItsStatusBit) {
  // The bits do not keep their order, so the mapping cannot be a shift: 0x02 gives 4 but 0x04
  // gives 2. The last two rows combine flags, whose values add up: 0x13 is 16384 + 4 + 131072 =
  // 147460. 0xFF gives the sum of the seven mapped bits, as 0x80 contributes nothing.
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> cases{
      {0x01, 16384},   {0x02, 4},      {0x04, 2}, {0x08, 8},      {0x10, 131072},
      {0x20, 8388608}, {0x40, 262144}, {0x80, 0}, {0x13, 147460}, {0xFF, 8798222},
  };
  for (const auto& [flags, status] : cases) {
    // The cast makes the trace print a number, because an eight-bit unsigned value would be
    // streamed as a character.
    SCOPED_TRACE(static_cast<int>(flags));
    EXPECT_EQ(map_tightening_error_status(flags), status);
  }
}

TEST(EncodeOpenProtocolMessage, RefusesARecordAtItsFirstBadFieldAndWritesNothing) {
  // A record that is known to encode, as the fixture test shows. Each result case spoils a copy of
  // it, so the named error can only come from that change.
  const TighteningResult good = fixture_results().at("rehit_in_batch");
  // Takes the change as a generic callable and applies it to a fresh copy, which keeps the cases
  // independent of one another.
  const auto result = [&](auto change) {
    TighteningResult r = good;
    change(r);
    return OpenProtocolMessage(LastTighteningResult{r});
  };
  const auto field = OpenProtocolMessageError::field_error;
  // It must stay constexpr: the lambda below that assigns it has no capture, and only a
  // compile-time constant can be read there without one.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    OpenProtocolMessage message;
    OpenProtocolMessageError error;
  };
  // Most numeric rows are the first value that no longer fits, such as 1000 for three digits or
  // 100000 for five. The dates in the tool rows matter for the torque, model and specification:
  // the calibration date is parameter 03 and the service date 06, both ahead of those fields, so
  // without them the timestamp error would be reported first. That is also why the empty ToolData
  // is refused for its timestamp, as an empty serial is allowed.
  const std::vector<Case> cases{
      {"a result of revision 1", result([](auto& r) { r.revision = 1; }),
       OpenProtocolMessageError::unsupported_revision(61, 1)},
      // The revision is refused before any field, even a bad one.
      {"a result of revision 3 with a bad time", result([](auto& r) {
         r.revision = 3;
         r.result_time = "";
       }),
       OpenProtocolMessageError::unsupported_revision(61, 3)},
      {"pset id 0", result([](auto& r) { r.pset_id = 0; }), field(FieldOutOfRange, "pset_id")},
      {"pset id 1000", result([](auto& r) { r.pset_id = 1000; }), field(FieldOutOfRange, "pset_id")},
      {"batch size 10000", result([](auto& r) { r.batch_size = 10000; }), field(FieldOutOfRange, "batch_size")},
      {"batch counter 10000", result([](auto& r) { r.batch_counter = 10000; }),
       field(FieldOutOfRange, "batch_counter")},
      {"torque status 10", result([](auto& r) { r.torque_status = 10; }), field(FieldOutOfRange, "torque_status")},
      {"torque max NaN", result([](auto& r) { r.torque_max = nan; }), field(FieldOutOfRange, "torque_max")},
      {"final torque 10000", result([](auto& r) { r.final_torque = 10000.0; }), field(FieldOutOfRange, "final_torque")},
      {"negative angle target", result([](auto& r) { r.angle_target = -1.0; }), field(FieldOutOfRange, "angle_target")},
      {"final angle 100000", result([](auto& r) { r.final_angle = 100000.0; }), field(FieldOutOfRange, "final_angle")},
      {"tightening id 10^10", result([](auto& r) { r.tightening_id = 10'000'000'000; }),
       field(FieldOutOfRange, "tightening_id")},
      {"a serial of 15", result([](auto& r) { r.tool_serial = "RQL000123456789"; }),
       field(FieldOutOfRange, "tool_serial")},
      {"a non-ASCII serial", result([](auto& r) { r.tool_serial = "RQL\xC3\xA9"; }),
       field(NonAsciiField, "tool_serial")},
      {"a change time with a blank", result([](auto& r) { r.pset_change_time = "2024-03-05 14:07:09"; }),
       field(InvalidNumericField, "timestamp")},
      // The first bad field in table order is the one named.
      {"a bad batch size and a bad serial", result([](auto& r) {
         // Batch size is parameter 09 and the serial parameter 44, so the encoder must stop at the
         // batch size and never report the serial.
         r.batch_size = 10000;
         r.tool_serial = std::string(15, 'x');
       }),
       field(FieldOutOfRange, "batch_size")},
      {"a tool serial of 15",
       ToolData{.tool_serial = std::string(15, 'R'), .last_calibration_date = kTime, .last_service_date = kTime},
       field(FieldOutOfRange, "tool_serial")},
      {"a tool model of 13",
       ToolData{.tool_model = std::string(13, 'M'), .last_calibration_date = kTime, .last_service_date = kTime},
       field(FieldOutOfRange, "tool_model")},
      {"a non-ASCII specification",
       ToolData{.tool_specification = "50 N\xC2\xB7m", .last_calibration_date = kTime, .last_service_date = kTime},
       field(NonAsciiField, "tool_specification")},
      {"a tool without dates", ToolData{}, field(InvalidNumericField, "timestamp")},
      {"a tool max torque of 10000",
       ToolData{.tool_max_torque = 10000.0, .last_calibration_date = kTime, .last_service_date = kTime},
       field(FieldOutOfRange, "tool_max_torque")},
      {"1000 pset ids", PsetIdUploadReply{.pset_ids = std::vector<std::uint16_t>(1000, 1)},
       field(FieldOutOfRange, "pset_count")},
      {"pset id 0 in the list", PsetIdUploadReply{.pset_ids = {1, 0}}, field(FieldOutOfRange, "pset_id")},
      {"a selected pset 1000", PsetSelected{.pset_id = 1000, .change_time = kTime}, field(FieldOutOfRange, "pset_id")},
      {"a selection time of 20", PsetSelected{.pset_id = 1, .change_time = kTime + "0"},
       field(InvalidNumericField, "timestamp")},
      {"an error code of 100", CommandErrorReply{.error_code = 100, .failed_mid = 18},
       field(FieldOutOfRange, "command_error_code")},
      {"an accepted MID of 10000", CommandAccepted{.accepted_mid = 10000}, field(FieldOutOfRange, "accepted_mid")},
      {"an alarm code of 100000", Alarm{.alarm = {.alarm_code = 100000, .time = kTime}},
       field(FieldOutOfRange, "alarm_code")},
      {"an alarm without a time", AlarmStatus{.alarm = {.alarm_code = 1}}, field(InvalidNumericField, "timestamp")},
      {"an acknowledged alarm code of 100000", AlarmAcknowledgedOnController{.alarm_code = 100000},
       field(FieldOutOfRange, "alarm_code")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = encode_open_protocol_message(c.message);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), c.error);
    // The buffer starts with other content to show that a refusal clears it. A caller that reuses
    // its buffer and misses the error then holds an empty string and cannot send the previous
    // frame again.
    std::string kept = "an earlier frame";
    ASSERT_FALSE(encode_open_protocol_message(c.message, kept).has_value());
    EXPECT_EQ(kept, "");
  }
  // The comparison above covers the error value, and this one checks that an error coming out of
  // the encoder also yields the readable text with the field's name.
  EXPECT_EQ(
      encode_open_protocol_message(
          ToolData{.tool_serial = std::string(15, 'R'), .last_calibration_date = kTime, .last_service_date = kTime})
          .error()
          .text(),
      "field out of range: tool_serial");
}

}  // namespace
}  // namespace kestrane::open_protocol
