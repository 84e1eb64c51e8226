#include "app/ui/cubic_bezier.h"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {
// B(t) for one coordinate with end points 0 and 1, in Horner form.
double bezier(double t, double p1, double p2) {
  const double c = 3 * p1;
  const double b = 3 * (p2 - p1) - c;
  const double a = 1 - c - b;
  return ((a * t + b) * t + c) * t;
}
double bezierSlope(double t, double p1, double p2) {
  const double c = 3 * p1;
  const double b = 3 * (p2 - p1) - c;
  const double a = 1 - c - b;
  return (3 * a * t + 2 * b) * t + c;
}
constexpr double kEpsilon = 1e-9;
}  // namespace

const CubicBezier CubicBezier::easeOutCubic(0.215, 0.61, 0.355, 1.0);
const CubicBezier CubicBezier::easeInOut(0.42, 0.0, 0.58, 1.0);
const CubicBezier CubicBezier::ease(0.25, 0.1, 0.25, 1.0);

double CubicBezier::solveT(double x) const {
  // Newton converges in a few steps where the curve is not flat; x(t) is
  // monotonic for control x in 0..1, so bisection is a safe fallback.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(t, m_x1, m_x2) - x;
    if (std::fabs(error) < kEpsilon) return t;
    const double slope = bezierSlope(t, m_x1, m_x2);
    if (std::fabs(slope) < 1e-7) break;
    t -= error / slope;
  }
  double lo = 0, hi = 1;
  t = x;
  for (int i = 0; i < 64 && hi - lo > kEpsilon; ++i) {
    const double value = bezier(t, m_x1, m_x2);
    if (std::fabs(value - x) < kEpsilon) return t;
    if (value < x)
      lo = t;
    else
      hi = t;
    t = (lo + hi) / 2;
  }
  return t;
}

double CubicBezier::operator()(double x) const {
  if (!(x > 0)) return 0;  // also catches NaN
  if (x >= 1) return 1;
  return bezier(solveT(x), m_y1, m_y2);
}

}  // namespace lumbra
