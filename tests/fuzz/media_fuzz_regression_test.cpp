// Every input kept under tests/fuzz/media-regressions (seeds and what the fuzzer found
// faults with) runs again through the fuzzer's entry point, under the sanitizers in the
// ASan build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media_input.hpp"

TEST(MediaFuzzRegressions, EveryKeptInputRunsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(OVK_MEDIA_FUZZ_REGRESSIONS);
  std::size_t ran = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    std::ifstream f(entry.path(), std::ios::binary);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE(entry.path().string());
    fuzzing::media_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++ran;
  }
  EXPECT_GT(ran, 0u);
}
