// Counts read from a file are checked against the bytes the file still holds
// before anything is allocated: files claiming four billion values convert
// (or are refused) quickly and in little memory.

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

using testsupport::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Patches the 32-bit count that follows the 0xFFFF marker of the first
// serialised array that starts at or after `from`.
std::string ClaimFourBillion(std::string bytes, std::size_t from) {
  for (std::size_t i = from; i + 6 <= bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xFF) {
      datagen::ByteBuilder b;
      b.Raw(bytes);
      b.Patch<std::uint32_t>(i + 2, 0xFFFFFFF0u);
      return b.take();
    }
  }
  ADD_FAILURE() << "no large-count marker found";
  return bytes;
}

struct ConversionRun {
  int exitStatus;
  double seconds;
};

// Runs a converter with its address space limited to 256 MiB.
ConversionRun Convert(const std::string& program, const std::string& args) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = testsupport::RunProcess("/usr/bin/prlimit",
                                   {"--as=268435456", testsupport::BuiltProgram(program), args});
  return {r.exitStatus, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

TEST(HugeCounts, FilesClaimingFourBillionValuesFailQuicklyAndSmall) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address-space limit does not fit the sanitizer's shadow memory";
  TempDir dir;

  // ".O30": a channel array of 70000 values, its count then raised.
  datagen::O30File o30;
  o30.records.push_back(datagen::SampleO30Record(0, 16));
  o30.records[0].channels.assign(70000, 1.0);
  datagen::WriteFile(dir.File("big.O30"), ClaimFourBillion(datagen::BuildO30(o30), 60 + 9112));

  // ".S80" and ".S82": counts of 70000 bins, count raised.
  for (std::uint32_t version : {266u, 268u}) {
    datagen::SmpsFileContents s;
    s.version = version;
    s.records.push_back(datagen::SampleSmpsRecord(0));
    s.records[0].counts.assign(70000, 3);
    s.records[0].deadTimes.assign(70000, 1);
    s.records[0].countsCount = 0xFFFFFFF0u;
    datagen::WriteFile(dir.File(version == 266 ? "big.S80" : "big.S82"), datagen::BuildSmps(s));
  }

  // ".N10": a header claiming 2^32 - 1 records, and a channel array count.
  datagen::N10File n10;
  n10.records.push_back(datagen::SampleN10Record(0));
  n10.records[0].channels.assign(70000, 2.0);
  n10.recordCount = 0xFFFFFFFFu;
  datagen::WriteFile(dir.File("big.N10"), ClaimFourBillion(datagen::BuildN10(n10), 70 + 704));

  const struct {
    const char* program;
    const char* input;
  } cases[] = {{"Sizerconv", "big.O30"}, {"Sizerconv", "big.S80"}, {"Sizerconv", "big.S82"}, {"Mobiconv", "big.N10"}};
  for (const auto& c : cases) {
    ConversionRun r = Convert(c.program, dir.File(c.input) + "??" + dir.File(std::string(c.input) + ".csv"));
    EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 2) << c.input << ": exit " << r.exitStatus;
    EXPECT_LT(r.seconds, 5.0) << c.input;
  }
}

}  // namespace
