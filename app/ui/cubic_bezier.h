// CSS-style timing curves: cubic Bézier from (0, 0) to (1, 1) with two control
// points. The curve is parametric, so evaluating it at an animation fraction x
// means solving x(t) = x for t first and only then reading y(t).
#pragma once

namespace lumbra {

class CubicBezier {
 public:
  constexpr CubicBezier(double x1, double y1, double x2, double y2) : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {}

  // y for the fraction x; x is clamped to 0..1 and the ends map exactly to 0 and 1.
  double operator()(double x) const;

  static const CubicBezier easeOutCubic;  // (0.215, 0.61, 0.355, 1)
  static const CubicBezier easeInOut;     // (0.42, 0, 0.58, 1)
  static const CubicBezier ease;          // (0.25, 0.1, 0.25, 1)

 private:
  double solveT(double x) const;
  double m_x1, m_y1, m_x2, m_y2;
};

}  // namespace lumbra
