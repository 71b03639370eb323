#pragma once
// Decimal text of doubles: the shortest digits that read back to the same value, laid out two ways.

#include <string>

namespace vuru::core::json {

// The writer's form (finite values only): plain decimal for 1e-5 <= |v| < 1e16 with an integral
// value keeping ".0" (1.0, 0.1, 123456.0); otherwise scientific without "+" or leading zeros in the
// exponent (1e21, 1.5e-7, 1e16).
void append_json_double(std::string& out, double value);

// The readers' form inside error texts: plain decimal, never an exponent, always with a decimal
// point (2.0, 100000000000000000000.0, 0.0000001); "inf", "-inf" and "NaN" for non-finite values.
std::string display_double(double value);

}  // namespace vuru::core::json
