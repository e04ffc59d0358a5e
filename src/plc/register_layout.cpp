/*
 * Turns a stored text into a layout and a layout into bank sizes, resizes the shared banks to
 * match, and copies checked windows out of an image. Sizes are looked up before a lock is taken,
 * so a layout without sizes leaves the banks untouched.
 */
#include "plc/register_layout.h"

namespace kestrane::plc {

ModbusRegisterLayout parse_register_layout(std::string_view text) {
  if (text == "hybrid_unified") return ModbusRegisterLayout::HybridUnified;
  if (text == "plc_binary_v1") return ModbusRegisterLayout::PlcBinaryV1;
  return ModbusRegisterLayout::PlcBinaryV2;
}

std::optional<RegisterBankSizes> register_bank_sizes(ModbusRegisterLayout layout) {
  switch (layout) {
    case ModbusRegisterLayout::HybridUnified:
      return RegisterBankSizes{.holding = 91, .input = 0};
    case ModbusRegisterLayout::PlcBinaryV1:
      return RegisterBankSizes{.holding = 32, .input = 120};
    case ModbusRegisterLayout::PlcBinaryV2:
      return RegisterBankSizes{.holding = 27, .input = 64};
    case ModbusRegisterLayout::AsciiSplit:
      break;
  }
  return std::nullopt;
}

void set_register_layout(ModbusRegisterBanks& banks, ModbusRegisterLayout layout) {
  const std::optional<RegisterBankSizes> sizes = register_bank_sizes(layout);
  if (!sizes.has_value()) return;
  // The layout stays held while the banks change, so a reader never sees a bank of another layout's size.
  auto current = banks.layout.lock();
  if (!current) return;
  // Each bank lock lasts for its own statement, so the two are not held together, while the layout
  // lock spans both.
  if (auto input = banks.input.lock()) (*input)->assign(sizes->input, 0);
  if (auto holding = banks.holding.lock()) (*holding)->assign(sizes->holding, 0);
  **current = layout;
}

std::expected<std::vector<std::uint16_t>, RegisterWindowError> read_register_window(
    std::span<const std::uint16_t> image, std::uint16_t start, std::uint16_t count) {
  if (count == 0 || count > kMaxReadRegisterCount) return std::unexpected(RegisterWindowError::IllegalDataValue);
  // Added as `std::size_t` because 65535 + 125 = 65660 does not fit in 16 bits.
  const std::size_t end = std::size_t{start} + std::size_t{count};
  // Ending exactly at the image's end is allowed: of 64 registers, 4 from 60 can be read, 5
  // cannot.
  if (end > image.size()) return std::unexpected(RegisterWindowError::IllegalDataAddress);
  return std::vector<std::uint16_t>(image.begin() + start, image.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace kestrane::plc
