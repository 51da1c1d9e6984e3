#pragma once
// The one number formatter of every CSV writer. Each form appends to a text
// buffer and matches the printf conversion it is named after, with two rules
// of the instrument software's output: an exponent has at least three digits
// (1.83245e-005), and infinities and not-a-number values print as "inf",
// "-inf" and "nan" in every form.

#include <cstdint>
#include <string>

namespace platform {

// printf "%g" with precision 6: "296.15", "3", "1e+006", "1.83245e-005".
void AppendReal(std::string& out, double value);
// printf "%.<decimals>f": "12.500000" for 6 decimals.
void AppendFixed(std::string& out, double value, int decimals);
// printf "%.<decimals>e" with a three-digit exponent: "1.2346e+004".
void AppendExponent(std::string& out, double value, int decimals);
// printf "%d" / "%u".
void AppendInt(std::string& out, std::int64_t value);
void AppendUInt(std::string& out, std::uint64_t value);
// printf "%0<width>d": "05", "-5" padded as printf pads it ("-5" for width 2).
void AppendZeroPadded(std::string& out, std::int64_t value, int width);

// Convenience forms returning the text.
std::string Real(double value);
std::string Fixed(double value, int decimals);

}  // namespace platform
