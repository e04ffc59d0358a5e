// The light tower's action table against the Modbus RTU framing rule, the selection of an action by its text, and
// the checks of one send that come before (or stop) any port being opened.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/indicator_tower.h"

namespace kestrane::serial {
namespace {

// CRC-16/MODBUS, bit by bit: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
std::uint16_t crc16_modbus(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

TEST(IndicatorActions, EveryFrameIsTheWriteSingleCoilRequestOfItsCoilAndValue) {
  // The rule's own check value: "123456789" gives 0x4B37.
  EXPECT_EQ(crc16_modbus({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);

  std::set<std::string_view> labels;
  std::set<std::string_view> codes;
  for (const IndicatorAction& action : kIndicatorActions) {
    std::vector<std::uint8_t> expected{0x01,
                                       0x05,
                                       static_cast<std::uint8_t>(action.coil >> 8),
                                       static_cast<std::uint8_t>(action.coil & 0xFF),
                                       static_cast<std::uint8_t>(action.on ? 0xFF : 0x00),
                                       0x00};
    const std::uint16_t crc = crc16_modbus(expected);
    expected.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(crc >> 8));
    EXPECT_EQ(std::vector<std::uint8_t>(action.frame.begin(), action.frame.end()), expected) << action.code;
    labels.insert(action.label);
    codes.insert(action.code);
  }
  EXPECT_EQ(labels.size(), kIndicatorActions.size());
  EXPECT_EQ(codes.size(), kIndicatorActions.size());
}

TEST(IndicatorActions, ATextSelectsByItsExactBytesAmongTheLabelsAndTheSynonyms) {
  for (const IndicatorAction& action : kIndicatorActions) EXPECT_EQ(find_indicator_action(action.label), &action);

  const struct {
    std::string_view text;
    std::string_view code;
  } synonyms[] = {
      {"紅燈關", "RED_OFF"}, {"黃燈關", "YELLOW_OFF"}, {"綠燈關", "GREEN_OFF"}, {"NOK 指示", "RED_BUZZER_FLASH_2HZ"}};
  for (const auto& synonym : synonyms) {
    const IndicatorAction* found = find_indicator_action(synonym.text);
    ASSERT_NE(found, nullptr) << synonym.text;
    EXPECT_EQ(found->code, synonym.code);
  }

  for (std::string_view refused : {"RED_ON", " 紅燈亮", "紅燈亮 ", "紅燈閃爍 2hz", "紅燈閃爍  2Hz", "nok 指示", ""}) {
    EXPECT_EQ(find_indicator_action(refused), nullptr) << refused;
  }
}

class SendIndicatorActionChecks : public ::testing::Test {
 protected:
  static std::unique_ptr<PortLister> lister_of(std::vector<std::string> names) {
    std::vector<SerialPortInfo> ports;
    for (auto& name : names) ports.push_back({std::move(name), "usb", {}, {}});
    return std::make_unique<FixedPortLister>(std::move(ports));
  }
};

TEST_F(SendIndicatorActionChecks, RefusalsComeInTheirOrderAndOpenNothing) {
  const std::string not_found = "找不到指示燈通訊埠 COM7，請確認裝置已連接。";
  auto listed = lister_of({"COM5", "/dev/ttyUSB0"});
  auto failing = std::make_unique<FixedPortLister>(std::unexpected(std::string("enumeration failed")));
  struct Case {
    PortLister* lister;
    std::string port;
    std::string action;
    std::string error;
  };
  const std::vector<Case> cases = {
      // No port: before the listing and the action are looked at.
      {listed.get(), "", "紅燈亮", "請先選擇指示燈 COM 通訊埠。"},
      {listed.get(), " \t\u3000 ", "RED_ON", "請先選擇指示燈 COM 通訊埠。"},
      {failing.get(), "  ", "紅燈亮", "請先選擇指示燈 COM 通訊埠。"},
      // A port the system does not list: before the action is looked at; names compare case-sensitively.
      {listed.get(), " COM7 ", "紅燈亮", not_found},
      {listed.get(), "COM7", "RED_ON", not_found},
      {listed.get(), "com5", "紅燈亮", "找不到指示燈通訊埠 com5，請確認裝置已連接。"},
      // A failed listing cannot vouch for any name, and neither can a missing lister.
      {failing.get(), "COM7", "紅燈亮", not_found},
      {failing.get(), "/dev/ttyUSB0", "紅燈亮", "找不到指示燈通訊埠 /dev/ttyUSB0，請確認裝置已連接。"},
      {nullptr, "COM7", "紅燈亮", not_found},
      // A listed port with an action no text selects: the action exactly as given.
      {listed.get(), " COM5", "RED_ON", "不支援的指示燈指令：RED_ON。"},
      {listed.get(), "COM5", " 紅燈亮", "不支援的指示燈指令： 紅燈亮。"},
      {listed.get(), "COM5", "", "不支援的指示燈指令：。"},
  };
  for (const Case& c : cases) {
    auto sent = send_indicator_action(c.lister, c.port, c.action);
    ASSERT_FALSE(sent.has_value()) << c.port << " / " << c.action;
    EXPECT_EQ(rf::rf_fault_text(sent.error()), c.error) << c.port << " / " << c.action;
  }
}

TEST_F(SendIndicatorActionChecks, AListedNameThatIsNoTerminalIsRefusedByTheOpenAndLeftUntouched) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kestrane-indicator-" + std::to_string(::getpid()));
  { std::ofstream(file) << "keep"; }
  const std::string missing = file.string() + "-missing";
  auto lister = lister_of({file.string(), missing});

  auto sent = send_indicator_action(lister.get(), file.string(), "紅燈亮");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(rf::rf_fault_text(sent.error()), "無法開啟指示燈通訊埠 " + file.string() + "：" + file.string() +
                                                 " is not a serial port (not a character device)");
  EXPECT_EQ(std::filesystem::file_size(file), 4u);

  sent = send_indicator_action(lister.get(), missing, "紅燈亮");
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(rf::rf_fault_text(sent.error()).starts_with("無法開啟指示燈通訊埠 " + missing + "："));
  EXPECT_FALSE(std::filesystem::exists(missing));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kestrane::serial
