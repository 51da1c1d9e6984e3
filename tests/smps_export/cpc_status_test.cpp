// Status words of the three counter families as the texts of the "Status
// Flag" cells.

#include <cstdint>

#include <gtest/gtest.h>

#include "export/cpc_status.h"

namespace {

std::uint16_t Word(int signedValue) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(signedValue)); }

struct StatusCase {
  std::uint16_t model;
  int statusWord;  // as the signed 16-bit value of the file
  const char* text;
};

TEST(CpcStatus, FamiliesByCounterModel) {
  const StatusCase cases[] = {
      // Family A: bits that are 0 in the word report errors.
      {5230, -1, "Normal Scan"},
      {5230, -2, "Saturator Temperature Error "},
      {5230, -4, "Saturator Temperature Error,Condenser Temperature Error "},
      {5210, Word(~(1 << 7)), "Concentration Error "},
      {5210, 0x7FFF, ""},  // bit 15 alone has no text
      {52401, 0,
       "Saturator Temperature Error,Condenser Temperature Error,Optics Temperature Error,"
       "Inlet Flow Rate Error,Aerosol Flow Rate Error,Laser Power Error,Liquid Level Low,"
       "Concentration Error,USB Disconnect Error,Data length Error "},
      {5240, Word(~(1 << 13 | 1 << 14)), "USB Disconnect Error,Data length Error "},  // 14 before 13
      {5220, Word(~(0x1F00 | 0x8000)), ""},  // bits 8..12 and 15 have no text
      // Family B: the error word is the negated status word.
      {52801, 0, "Normal Scan"},
      {5280, -1, "Conditioner Temperature Error "},
      {5290, -3, "Conditioner Temperature Error;Growth Tube Temperature Error "},
      {52801, -2, "Growth Tube Temperature Error "},
      {52901, -0x1000, "Warming Up "},
      {5280, -0x4000, ""},  // bit 14 alone
      {5280, -0x8000, ""},  // bit 15 alone
      // Other counters: a few signed values.
      {5250, -2, "Conc. > 10000 particles/cm3"},
      {9010, -4, "CPC Laser, Flow, or Temp. out of range"},
      {0, -6, "Conc. > 10000 particles/cm3 and CPC Laser, Flow, or Temp. out of range"},
      {5250, 0, "Normal Scan"},
      {5250, 0xFFFE, "Conc. > 10000 particles/cm3"},
      {5250, -1, "Normal Scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "model " << c.model << ", word " << c.statusWord);
    EXPECT_EQ(DecodeStatusFlag(c.model, static_cast<std::uint16_t>(c.statusWord)), c.text);
  }
}

TEST(CpcStatus, ModelCodeChoosesTheDecoder) {
  // The same status word -2 read by the three families: error word 1 (bit 0
  // is 0), error word 2 (the negation), and the table of other counters.
  for (std::uint16_t a : {5210, 5220, 5230, 5240, 52301, 52401}) {
    EXPECT_EQ(DecodeStatusFlag(a, 0xFFFE), "Saturator Temperature Error ") << a;
  }
  for (std::uint16_t b : {5280, 5290, 52801, 52901}) {
    EXPECT_EQ(DecodeStatusFlag(b, 0xFFFE), "Growth Tube Temperature Error ") << b;
  }
  for (std::uint16_t other : {5250, 5260, 5270, 5140, 51500, 9011}) {
    EXPECT_EQ(DecodeStatusFlag(other, 0xFFFE), "Conc. > 10000 particles/cm3") << other;
  }
}

}  // namespace
