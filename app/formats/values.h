// What every machine-readable format does to a value before it writes it: numbers in
// one fixed form whatever the locale, text as well-formed UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `value` rounded to at most `max_decimals` decimals (0 to 9), with trailing zeros
// dropped but one decimal kept ("54.0", "38.25", "0.502"); a zero keeps no sign. The
// decimal point is '.', whatever the environment's locale says. `value` must be finite.
std::string format_decimal(double value, int max_decimals);

// Reads a decimal as ranges and timeouts write one: an optional minus, digits, and
// optionally a point and more digits ("-5", "912", "2.5"); no exponent, no "inf" or
// "nan", no spaces, and '.' whatever the locale. False when `text` is not one.
bool parse_decimal(std::string_view text, double& value);

// `value` in decimal ("-12", "912").
std::string format_integer(int64_t value);

// `text` with every byte that is not part of a well-formed UTF-8 character (a stray
// continuation byte, an overlong form, a surrogate, a cut-short sequence) replaced by
// U+FFFD, one for each such byte; everything else, control bytes included, unchanged.
std::string utf8_or_replacement(std::string_view text);
