#pragma once

// Choosing the register layout, sizing the banks for it, and copying a requested window out of a register image.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plc/controller_state.h"

namespace kestrane::plc {

// The most registers one read request may ask for.
inline constexpr std::uint16_t kMaxReadRegisterCount = 125;

// The layout a stored settings text selects: exactly "hybrid_unified" or "plc_binary_v1", every other text
// (the empty one and "ascii_split" among them) `PlcBinaryV2`. Never `AsciiSplit`.
ModbusRegisterLayout parse_register_layout(std::string_view text);

// The holding and input bank sizes of a selectable layout; none for `AsciiSplit`, which is never selected.
struct RegisterBankSizes {
  std::size_t holding = 0;
  std::size_t input = 0;
};
std::optional<RegisterBankSizes> register_bank_sizes(ModbusRegisterLayout layout);

// Makes `layout` the current one, whatever the current one is: under the layout lock, both banks are replaced by
// zeros of the layout's sizes (a bank whose lock is poisoned keeps its size and content) and the layout is stored.
// A poisoned layout lock changes nothing.
void set_register_layout(ModbusRegisterBanks& banks, ModbusRegisterLayout layout);

// Why a window cannot be read; the value is the Modbus exception code the request is answered with.
enum class RegisterWindowError : std::uint8_t {
  IllegalDataAddress = 2,  // the window reaches past the image
  IllegalDataValue = 3,    // the count is 0 or above `kMaxReadRegisterCount`
};

// A copy of `count` registers of `image` from `start` on. The count is checked before the address.
std::expected<std::vector<std::uint16_t>, RegisterWindowError> read_register_window(
    std::span<const std::uint16_t> image, std::uint16_t start, std::uint16_t count);

}  // namespace kestrane::plc
