// Stage 1 of the enhancement's analysis: the voting estimator, the plausible light that makes the
// largest part of the picture grey. EnhanceIlluminant.cpp hears it where the other estimators leave the
// light in doubt.
#include <algorithm>
#include <cmath>
#include <vector>

#include "rova/effects/auto/EnhanceStages.h"

namespace rova::enhance_analysis {
namespace {

// The light that makes the most surfaces grey. A cast is a shift in log chromaticity, and a picture's
// near-neutral surfaces (a wall, a window, clouds, smoke, paper, a road, a white label) gather round the
// light as one cluster, whatever colour the rest of the scene has; the averaging estimators are dragged
// by the scene's own colour instead. So each plausible light (along the locus from about 2500 K to past
// 10000 K, and a little off it towards green and magenta) counts the pixels within kVoteRadius of it,
// each by its area, not its brightness (in the spirit of the voting estimators that project near-grey
// pixels on the Planckian locus: Mazin, Delon and Gousseau, "Estimation of illuminants from projections
// on the Planckian locus", IEEE Trans. Image Processing 24(6), 2015). The winner's cluster gives the
// light (its centroid); its share of the picture, how densely it gathers at its centre and how far the
// best light away from it falls behind say how sure it is.
constexpr double kVoteWarmEnd = 1.9, kVoteBlueEnd = 0.65;  // along the warm and the sky ray
constexpr double kVoteGreen = 0.2, kVoteMagenta = 0.1;     // off the locus, either side
constexpr double kVoteRadius = 0.06, kVoteStep = 0.015;    // log chromaticity (0.06: about 1.6 degrees)
// A rival is a light at least this many radii from the winner.
constexpr double kRivalRadii = 3;
}  // namespace

Vote mostGreyLight(const std::vector<std::array<float, 2>>& points, size_t total) {
  // A histogram over the region the candidates reach.
  constexpr double kBin = 0.01, u0 = -0.8, u1 = 1.4, v0 = -2.0, v1 = 1.0;
  const int nu = int((u1 - u0) / kBin) + 1, nv = int((v1 - v0) / kBin) + 1;
  std::vector<float> hist(size_t(nu) * nv, 0.f);
  for (const auto& p : points) {
    const int i = int(std::floor((p[0] - u0) / kBin)), j = int(std::floor((p[1] - v0) / kBin));
    if (i >= 0 && i < nu && j >= 0 && j < nv) hist[size_t(i) * nv + j] += 1;
  }
  Vote vote;
  if (total < 100) return vote;
  // The pixels within radius r of (u, v), and their mean.
  auto within = [&](double u, double v, double r, double* mu = nullptr, double* mv = nullptr) {
    const int ci = int((u - u0) / kBin), cj = int((v - v0) / kBin), n = int(r / kBin) + 1;
    double count = 0, su = 0, sv = 0;
    for (int i = std::max(0, ci - n); i <= std::min(nu - 1, ci + n); ++i)
      for (int j = std::max(0, cj - n); j <= std::min(nv - 1, cj + n); ++j) {
        const double bu = u0 + (i + 0.5) * kBin, bv = v0 + (j + 0.5) * kBin;
        if ((bu - u) * (bu - u) + (bv - v) * (bv - v) > r * r) continue;
        const float h = hist[size_t(i) * nv + j];
        count += h, su += h * bu, sv += h * bv;
      }
    if (mu) *mu = count > 0 ? su / count : u;
    if (mv) *mv = count > 0 ? sv / count : v;
    return count;
  };
  struct Candidate {
    double u, v, count;
  };
  std::vector<Candidate> candidates;
  for (double t = -kVoteWarmEnd; t <= kVoteBlueEnd + 1e-9; t += kVoteStep) {
    const double* ray = t < 0 ? kWarmRay : kSkyRay;
    // The perpendicular on the ray's green side (both ratios to green lower).
    double pu = ray[1], pv = -ray[0];
    if (pu + pv > 0) pu = -pu, pv = -pv;
    for (double o = -kVoteMagenta; o <= kVoteGreen + 1e-9; o += kVoteStep) {
      const double u = std::fabs(t) * ray[0] + o * pu, v = std::fabs(t) * ray[1] + o * pv;
      candidates.push_back({u, v, within(u, v, kVoteRadius)});
    }
  }
  const Candidate best = *std::max_element(candidates.begin(), candidates.end(),
                                           [](const Candidate& a, const Candidate& b) { return a.count < b.count; });
  if (!(best.count > 0)) return vote;
  const double count = within(best.u, best.v, kVoteRadius, &vote.lr, &vote.lb);
  vote.share = count / double(total);
  const double atCentre = within(vote.lr, vote.lb, kVoteRadius);
  vote.core = atCentre > 0 ? within(vote.lr, vote.lb, kVoteRadius / 2) / atCentre : 0;
  double rival = 0;
  for (const Candidate& c : candidates)
    if (std::hypot(c.u - best.u, c.v - best.v) > kRivalRadii * kVoteRadius) rival = std::max(rival, c.count);
  vote.rival = rival / best.count;
  return vote;
}

// The share of the lit picture whose colour lies past neutral on the far side from the light (lr, lb),
// along the light's hue, at least as far as the light lies on its own side.

}  // namespace rova::enhance_analysis
