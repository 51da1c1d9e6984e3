#pragma once
// Status words of the mobility sizer samples as the texts of the CSV's
// "Status Flag" row. What a status word means depends on the condensation
// particle counter that recorded it; the counter model code of the file
// header chooses the decoder.

#include <cstdint>
#include <string>

// Counters 5210, 5220, 5230, 5240 (and 5230/5240 in high-flow mode): each bit
// that is 0 in the status word reports an error; all ones is a normal scan.
// Items are separated by commas and the last one ends in a blank.
std::string DecodeCpcStatusA(std::uint16_t statusWord);

// Counters 5280, 5290 (and their high-flow modes): the error word is the
// negated status word. Items are separated by ";" (the CSV separator is ",")
// and the last one ends in a blank.
std::string DecodeCpcStatusB(std::uint16_t statusWord);

// Every other counter: a few signed status values have a text, all other
// values are a normal scan.
std::string DecodeScanStatus(std::uint16_t statusWord);

// The status cell of a sample recorded with counter model `cpcModel`.
std::string DecodeStatusFlag(std::uint16_t cpcModel, std::uint16_t statusWord);
