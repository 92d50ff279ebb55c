// TPair, TPairArray and TPairList: boundary edges of an alpha shape as pairs
// of point indices. A TPairArray is the edge buffer the alpha-shape library
// writes into (its pairs are laid out as the library's two int32_t each).
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "foundation/kovra_baselist.h"

namespace kovra {

// One edge: the 0-based indices of its two end points in the point array
// handed to the library.
struct TPair {
  int32_t i = 0;
  int32_t j = 0;
};
static_assert(sizeof(TPair) == 2 * sizeof(int32_t) && std::is_standard_layout_v<TPair>,
              "the library writes TPair as two int32_t");

using TPairArray = std::vector<TPair>;

class TPairList final : public TBaseList<TPair> {
public:
  using TBaseList<TPair>::Add;
  int32_t Add(int32_t i, int32_t j);
};

}  // namespace kovra
