// SPDX-License-Identifier: MIT
// System helpers that are arithmetic only.
#include "../System.h"

#include <cstdint>

// Multiplies in 64 bits and rounds halves away from zero, so 5 * 1 / 2 gives 3 and -5 * 1 / 2
// gives -3; a zero denominator returns -1.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  int64_t p = product < 0 ? -product : product;
  int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  int64_t q = (2 * p + d) / (2 * d);
  return static_cast<int>(negative ? -q : q);
}
