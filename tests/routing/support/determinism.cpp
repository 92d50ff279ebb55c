/*
 * Turns results into comparable bytes and runs a batch at one thread and then at other thread
 * counts, reporting the first run whose bytes differ. A matrix is written as its rows in order,
 * each preceded by its length. A guard restores the calculator's thread count however the check
 * ends.
 */
#include "routing/support/determinism.h"

#include <algorithm>

namespace kovra::testsupport {

TBatchBytes Bytes(const TMatrix& M) {
  TBatchBytes b;
  for (const TCostArray& row : M) {
    // The row length is written as a uint64 in host byte order, so [[1,2],[3]] and [[1],[2,3]]
    // give different bytes.
    const uint64_t n = row.size();
    const auto* p = reinterpret_cast<const unsigned char*>(&n);
    b.insert(b.end(), p, p + sizeof n);
    const TBatchBytes r = Bytes(row);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

std::string ThreadsDiffer(TCalc& c, const std::function<TBatchBytes(TCalc&)>& Batch,
                          const std::vector<int32_t>& Counts, int32_t repeats) {
  const int32_t saved = c.Threads();
  // The destructor restores the saved count on an early return and also when Batch throws.
  struct TPutBack {
    TCalc& c;
    int32_t threads;
    ~TPutBack() { c.SetThreads(threads); }
  } putBack{c, saved};
  c.SetThreads(1);
  const TBatchBytes reference = Batch(c);
  for (const int32_t n : Counts) {
    c.SetThreads(n);
    for (int32_t r = 0; r < repeats; ++r) {
      const TBatchBytes got = Batch(c);
      // The sizes are compared first, and an empty result skips memcmp altogether.
      if (got.size() == reference.size() && (got.empty() || std::memcmp(got.data(), reference.data(), got.size()) == 0))
        continue;
      // The position where the two first differ, or the end of the shorter one when it is a prefix
      // of the other.
      const auto at = std::mismatch(got.begin(), got.end(), reference.begin(), reference.end());
      return "Threads " + std::to_string(n) + ", run " + std::to_string(r + 1) + ": " +
             std::to_string(got.size()) + " bytes against " + std::to_string(reference.size()) +
             ", first difference at byte " + std::to_string(at.first - got.begin());
    }
  }
  return "";
}

}  // namespace kovra::testsupport
