#pragma once
// Little-endian integers appended to a byte string, as zip records store them: the test
// fixtures and the fuzzer's input builder write archives field by field.
#include <cstdint>
#include <string>

namespace testing_support {

inline void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFF);
  put32(s, v >> 32);
}

}  // namespace testing_support
