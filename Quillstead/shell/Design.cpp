/*
 * Maps elapsed seconds to 0..1 progress along a linear or cubic ease-out curve.
 */
#include "shell/Design.h"

#include <algorithm>

namespace quill {

double Animation::progress(double elapsed) const {
  if (seconds <= 0) return 1;
  const double t = std::clamp(elapsed / seconds, 0.0, 1.0);
  if (curve == Curve::linear) return t;
  const double rest = 1 - t;
  // For example, t 0.5 gives 0.875.
  return 1 - rest * rest * rest;  // cubic ease-out
}

}  // namespace quill
