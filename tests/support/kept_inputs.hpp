#pragma once
// Runs every input kept in a folder (a fuzzer's seeds and the inputs it found faults
// with; a README there is skipped) through a fuzzer's entry point, so the faults stay
// fixed in every build, under the sanitizers in the ASan one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

using FuzzEntry = void (*)(const std::uint8_t* data, std::size_t size);

// How many inputs ran.
inline std::size_t run_kept_inputs(const std::filesystem::path& dir, FuzzEntry entry) {
  std::size_t ran = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    if (!file.is_regular_file() || file.path().filename() == "README") continue;
    std::string bytes(static_cast<std::size_t>(file.file_size()), '\0');
    std::ifstream in(file.path(), std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE(file.path().string());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++ran;
  }
  return ran;
}

}  // namespace testing_support
