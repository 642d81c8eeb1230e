#include "psg3_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr int kSettings = PSG_LEVEL_COUNT;
constexpr int kTriples = kSettings * kSettings * kSettings;  // A * 256 + B * 16 + C
constexpr int kValues = 256;
// The triples nearest each value's point on the lines that the path may take.
constexpr size_t kCandidates = 400;
// The players' three writes are this far apart, and the samples this far.
constexpr double kWriteGap = 32, kSample = 443;

int setting(int triple, int channel) { return (triple >> (4 * (2 - channel))) & 15; }

struct node {
  int triple;
  double cost;  // the best path to it, this node's own misfit included
  int from;     // the index of the node before on that path, -1 for none
};

}  // namespace

test_support::bytes fit_psg3_table(const std::vector<ay_curve>& curves, const psg3_fit& fit) {
  const size_t n = curves.size();
  // For each curve and triple, the summed output and the difference of C's
  // output and A's, both in steps of that curve's line.
  std::vector<std::vector<double>> sum(n, std::vector<double>(kTriples));
  std::vector<std::vector<double>> spread(n, std::vector<double>(kTriples));
  for (size_t k = 0; k < n; k++) {
    const double step = fit.tops[k] / (kValues - 1);
    for (int t = 0; t < kTriples; t++) {
      const auto& l = curves[k].level;
      sum[k][t] = (l[setting(t, 0)] + l[setting(t, 1)] + l[setting(t, 2)]) / step;
      spread[k][t] = (l[setting(t, 2)] - l[setting(t, 0)]) / step;
    }
  }
  auto misfit = [&](int v, int t) {
    double c = 0;
    for (size_t k = 0; k < n; k++) {
      const double smear = spread[k][t] * kWriteGap / kSample;
      c += (sum[k][t] - v) * (sum[k][t] - v) + fit.spread_weight * smear * smear;
    }
    return c;
  };
  // Moving from p to q: the channels beyond the first that change, and the
  // smear in time, as the area of the step that lands off B's write, in
  // sample steps.
  auto move = [&](int p, int q) {
    int changed = 0;
    for (int ch = 0; ch < 3; ch++) changed += setting(p, ch) != setting(q, ch);
    double smear = 0;
    for (size_t k = 0; k < n; k++) {
      const double off = (spread[k][q] - spread[k][p]) * kWriteGap / kSample;
      smear += off * off;
    }
    return fit.change_cost * std::max(0, changed - 1) + fit.timing_weight * smear;
  };
  auto rises = [&](int p, int q) {
    for (size_t k = 0; k < n; k++)
      if (sum[k][q] < sum[k][p]) return false;
    return true;
  };

  std::vector<std::vector<node>> paths(kValues);
  std::vector<int> order(kTriples);
  for (int v = 0; v < kValues; v++) {
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return misfit(v, a) < misfit(v, b); });
    for (size_t i = 0; i < kCandidates; i++) {
      const int t = order[i];
      node best{t, std::numeric_limits<double>::infinity(), -1};
      if (v == 0) best.cost = misfit(v, t);
      for (size_t j = 0; v > 0 && j < paths[v - 1].size(); j++) {
        const node& p = paths[v - 1][j];
        if (!std::isfinite(p.cost) || !rises(p.triple, t)) continue;
        const double cost = p.cost + move(p.triple, t) + misfit(v, t);
        if (cost < best.cost) best.cost = cost, best.from = static_cast<int>(j);
      }
      paths[v].push_back(best);
    }
  }
  size_t at = 0;
  for (size_t i = 1; i < paths.back().size(); i++)
    if (paths.back()[i].cost < paths.back()[at].cost) at = i;
  if (!std::isfinite(paths.back()[at].cost)) return {};  // no path rises under every curve
  test_support::bytes table(3 * kValues);
  for (int v = kValues - 1; v >= 0; v--) {
    const node& nd = paths[v][at];
    for (int ch = 0; ch < 3; ch++)
      table[static_cast<size_t>(ch * kValues + v)] =
          static_cast<unsigned char>(setting(nd.triple, ch));
    at = static_cast<size_t>(nd.from);
  }
  return table;
}
