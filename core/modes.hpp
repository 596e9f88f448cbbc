#pragma once
// The mode table of the mount geometry: per mode, the rotation terms with
// their geometry slot and sign, and the roll offset. merivel.rigorous
// publishes it as MODES, and the term model takes its rotation terms from it.

#include "core/geometry.hpp"

#include <array>
#include <string_view>

namespace core {

// One rotation term of a mode: its name, geometry slot and sign.
struct RotationTerm {
  const char* term;
  const char* slot;
  double sign;
};

// One row of the mode table.
struct ModeInfo {
  const char* name;
  std::array<RotationTerm, 4> rotation;
  double roll_offset;
};

inline constexpr std::array<ModeInfo, 2> kModes{{
    {"azel", {{{"CA", "CA", 1.0}, {"NPAE", "NP", 1.0}, {"AN", "AN", 1.0}, {"AW", "AW", 1.0}}}, kPi},
    {"hadec", {{{"CH", "CA", -1.0}, {"NP", "NP", -1.0}, {"ME", "AN", 1.0}, {"MA", "AW", -1.0}}}, 0.0},
}};

// The row of the named mode, or nullptr.
inline const ModeInfo* find_mode(std::string_view name) {
  for (const ModeInfo& info : kModes) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

}  // namespace core
