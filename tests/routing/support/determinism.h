// Test support: the determinism check of the pooled batches. A batch run
// at Threads 1 is the reference; the same batch at each other thread count,
// each run several times, must give the same bytes (memcmp, so 0 and -0 or
// two NaN payloads count as different).
//
//   const std::string diff = ThreadsDiffer(c, [&](TCalc& x) { return Bytes(x.Matrix2(NL1, NL2)); },
//                                          {2, 4, 7}, 20);
//   EXPECT_EQ(diff, "");
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/kovra_types.h"
#include "routing/kovra_calc.h"

namespace kovra::testsupport {

using TBatchBytes = std::vector<unsigned char>;

// The bytes of a result: a matrix row by row, each after its length, so
// that differently shaped matrices differ too.
TBatchBytes Bytes(const TMatrix& M);
template <class T>
TBatchBytes Bytes(const std::vector<T>& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  TBatchBytes b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Runs Batch on c at Threads 1, then repeats times at each of Counts, and
// compares each result with the first. "" when all are equal, else the
// first run that differs and the first byte where. c's Threads is put back.
std::string ThreadsDiffer(TCalc& c, const std::function<TBatchBytes(TCalc&)>& Batch,
                          const std::vector<int32_t>& Counts, int32_t repeats);

}  // namespace kovra::testsupport
