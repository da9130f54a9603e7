// How messages and --info show a byte of a header or the filter's marker:
// "0x" and upper-case hex digits, as many as the value's width.
#ifndef VWHOST_HEX_H
#define VWHOST_HEX_H

#include <cstdint>
#include <string>

namespace vwhost {

// "0x" and exactly `digits` digits (1 to 8); the value is cut to them.
inline std::string hexDigits(uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(2 + static_cast<size_t>(digits), '0');
  out[1] = 'x';
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[2 + static_cast<size_t>(i)] = kDigits[value & 0xF];
  return out;
}
// A byte as 0x00..0xFF.
inline std::string hexByte(uint8_t value) { return hexDigits(value, 2); }
// A 32-bit word as 0x00000000..0xFFFFFFFF.
inline std::string hexWord(uint32_t value) { return hexDigits(value, 8); }

}  // namespace vwhost

#endif  // VWHOST_HEX_H
