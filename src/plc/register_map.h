#pragma once

// The register map: the documentation rows of each layout that the register map page shows the integrator, which
// register holds what. They are fixed texts compiled in and the only place of the register descriptions; they
// document the images (register_fields.h, the command blocks) but do not drive them, and where the two differ
// (bits a row leaves out, a note that simplifies) both stay as they are.

#include <cstdint>
#include <string_view>
#include <vector>

#include "plc/controller_state.h"

namespace kestrane::plc {

// Which table a register belongs to: input registers (function 04) or holding registers (functions 03, 06, 16).
enum class RegisterKind : std::uint8_t { Input, Holding };

// "input" or "holding".
std::string_view register_kind_text(RegisterKind kind);

// How a documented field is coded.
enum class RegisterValueType : std::uint8_t { Ascii, Uint16, Uint16x2, Uint16x6, Uint32, Int32, Uint64, Bitfield };

// "ASCII", "UINT16", "UINT16[2]", "UINT16[6]", "UINT32", "INT32", "UINT64" or "BITFIELD".
std::string_view register_value_type_text(RegisterValueType type);

// One documented register field. The texts are the program's own constants.
struct RegisterMapRow {
  RegisterKind kind = RegisterKind::Input;
  std::string_view tag;
  std::uint16_t display_address = 0;  // 30001 + offset for an input register, 40001 + offset for a holding one
  std::uint16_t zero_based_address = 0;
  std::uint16_t count = 0;
  RegisterValueType value_type = RegisterValueType::Uint16;
  std::string_view notes;
};

// The rows of `layout` in the order the page lists them; a binary layout's input rows come before its holding rows.
std::vector<RegisterMapRow> register_map_rows(ModbusRegisterLayout layout);

}  // namespace kestrane::plc
