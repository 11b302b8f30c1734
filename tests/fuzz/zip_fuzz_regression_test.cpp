// Every input the fuzzer ever found a fault with, kept under tests/fuzz/regressions, is
// run again through the same entry point (under the sanitizers in the ASan build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zip_input.hpp"

TEST(ZipFuzzRegressions, EveryKeptInputRunsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(OVK_FUZZ_REGRESSIONS);
  std::size_t ran = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    std::ifstream f(entry.path(), std::ios::binary);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE(entry.path().string());
    fuzzing::zip_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++ran;
  }
  EXPECT_GT(ran, 0u);
}
