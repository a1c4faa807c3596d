#pragma once

// Number display patterns: '0' is a digit always shown (leading zeros included), '#' a digit
// shown only when significant, '.' the decimal point (written as the given separator), any
// other character is copied literally. The value is rounded to the pattern's decimal places
// and a negative value gets a leading minus sign.
//   "# ### ##0" 1234 -> "1 234"     "0 000 000" 1234 -> "0 001 234"     "##0.00" 123.4 -> "123.40"

#include <string>
#include <string_view>

namespace mbcore {

std::string formatPattern(double value, std::string_view pattern, std::string_view decimalSeparator = ".");

} // namespace mbcore
