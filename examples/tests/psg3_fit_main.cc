// Prints psg3_table.asm's table, from its padding on, as fitted to the curves
// of ay_curves.h: for a curve added there, give each curve's top in order.
//
//   psg3_fit [TOP...]
#include <cstdio>
#include <cstdlib>

#include "psg3_fit.h"

int main(int argc, char** argv) {
  const std::vector<ay_curve> curves = ay_curves();
  psg3_fit fit = kPsg3Fit;
  if (argc > 1) {
    fit.tops.clear();
    for (int i = 1; i < argc; i++) fit.tops.push_back(std::atof(argv[i]));
  }
  if (fit.tops.size() != curves.size()) {
    std::fprintf(stderr, "psg3_fit: %zu curves, so %zu tops\n", curves.size(), curves.size());
    return 2;
  }
  const test_support::bytes table = fit_psg3_table(curves, fit);
  if (table.empty()) {
    std::fprintf(stderr, "psg3_fit: no table rises under every curve with these tops\n");
    return 1;
  }
  const char* channels[3] = {"A: register 8", "B: register 9", "C: register 10"};
  std::printf("        ds (256 - ($ mod 256)) mod 256\npsg3_table:\n");
  for (int channel = 0; channel < 3; channel++) {
    std::printf("; channel %s\n", channels[channel]);
    for (int row = 0; row < 16; row++) {
      std::printf("        defb ");
      for (int i = 0; i < 16; i++)
        std::printf("&%02x%s", table[static_cast<size_t>(256 * channel + 16 * row + i)],
                    i < 15 ? "," : "\n");
    }
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
