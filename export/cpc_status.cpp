/*
 * Turns a sample's 16-bit status word into text, with the counter model code choosing among three
 * decoders. The two bit-based decoders first convert the word into a mask of errors, then share
 * one lookup that joins the texts of the set bits; the third matches a few whole values. Nothing
 * here keeps state, so calls may come in any order.
 */
#include "export/cpc_status.h"

#include <algorithm>

namespace {

struct ErrorBit {
  int bit;
  const char* text;
};

// In the order the items are listed.
constexpr ErrorBit kFamilyA[] = {
    {0, "Saturator Temperature Error,"}, {1, "Condenser Temperature Error,"},
    {2, "Optics Temperature Error,"},    {3, "Inlet Flow Rate Error,"},
    {4, "Aerosol Flow Rate Error,"},     {5, "Laser Power Error,"},
    {6, "Liquid Level Low,"},            {7, "Concentration Error,"},
    {14, "USB Disconnect Error,"},       {13, "Data length Error,"},
};

constexpr ErrorBit kFamilyB[] = {
    {0, "Conditioner Temperature Error,"}, {1, "Growth Tube Temperature Error,"},
    {2, "Optics Temperature Error,"},      {3, "Vacuum Level Error,"},
    {4, "Inlet Flow Rate Error,"},         {5, "Laser Power Error,"},
    {6, "Water Level Error,"},             {7, "Concentration Error,"},
    {8, "Pulse Height Error,"},            {9, "Absolute Pressure Error,"},
    {10, "Nozzle Flow Error,"},            {11, "Water Separator Error,"},
    {12, "Warming Up,"},                   {13, "Inlet Temperature Error,"},
};

constexpr const char* kNormalScan = "Normal Scan";

// The items of the set bits of `errors`, the last comma turned into a blank.
template <std::size_t N>
std::string ListErrors(std::uint16_t errors, const ErrorBit (&table)[N]) {
  if (errors == 0) return kNormalScan;
  std::string text;
  for (const auto& item : table) {
    if (errors & (1u << item.bit)) text += item.text;
  }
  // A mask holding only unlisted bits, such as 0x8000, leaves the text empty, and back() on an
  // empty string would be undefined.
  if (!text.empty()) text.back() = ' ';
  return text;
}

}  // namespace

std::string DecodeCpcStatusA(std::uint16_t statusWord) {
  // The cast drops the upper bits that ~ sets after promotion to int: 0xFFFE becomes 0x0001,
  // giving "Saturator Temperature Error ".
  return ListErrors(static_cast<std::uint16_t>(~statusWord), kFamilyA);
}

std::string DecodeCpcStatusB(std::uint16_t statusWord) {
  // The subtraction wraps modulo 65536: 0xFFFF gives 1, "Conditioner Temperature Error ", and 0
  // stays 0, a normal scan.
  std::string text = ListErrors(static_cast<std::uint16_t>(0u - statusWord), kFamilyB);
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

std::string DecodeScanStatus(std::uint16_t statusWord) {
  // Read as signed, 0xFFFE is -2; without the cast the negative cases could not match.
  switch (static_cast<std::int16_t>(statusWord)) {
    case -2: return "Conc. > 10000 particles/cm3";
    case -4: return "CPC Laser, Flow, or Temp. out of range";
    case -6: return "Conc. > 10000 particles/cm3 and CPC Laser, Flow, or Temp. out of range";
    default: return kNormalScan;
  }
}

std::string DecodeStatusFlag(std::uint16_t cpcModel, std::uint16_t statusWord) {
  switch (cpcModel) {
    case 5210: case 5220: case 5230: case 5240: case 52301: case 52401:
      return DecodeCpcStatusA(statusWord);
    case 5280: case 5290: case 52801: case 52901:
      return DecodeCpcStatusB(statusWord);
    default:
      return DecodeScanStatus(statusWord);
  }
}
