// The contrast ratio of two colours as WCAG 2 defines it, from the relative
// luminance of their sRGB values: 1 for none, 21 for black on white; 4.5 is
// the floor for body text. The tests measure the screens' colours with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vqr {

// The relative luminance of 0xRRGGBB.
inline double luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t value) {
    const double c = static_cast<double>(value & 0xFF) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

inline double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vqr
