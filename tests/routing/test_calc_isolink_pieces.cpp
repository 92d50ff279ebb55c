// The classification and band split of the link-based iso outputs, case by
// case, without a network. Every value below is exact in binary, so the
// fractions and costs are compared exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routing/kovra_calc_isolink.h"

using namespace kovra;
using namespace kovra::isolink;

namespace {

constexpr double U = 1e38;  // unreached

struct P {
  double from, to;
  int32_t band;
  double cost1, cost2;
  bool forward;
};

std::string Show(const std::vector<TBandPiece>& v) {
  std::string s;
  for (const TBandPiece& p : v)
    s += "{" + std::to_string(p.from) + "," + std::to_string(p.to) + ",b" + std::to_string(p.band) + "," +
         std::to_string(p.cost1) + "," + std::to_string(p.cost2) + (p.forward ? ",F}" : ",B}");
  return s;
}

void Expect(const std::vector<TBandPiece>& got, const std::vector<P>& want) {
  ASSERT_EQ(got.size(), want.size()) << Show(got);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].from, want[i].from) << Show(got);
    EXPECT_EQ(got[i].to, want[i].to) << Show(got);
    EXPECT_EQ(got[i].band, want[i].band) << Show(got);
    EXPECT_EQ(got[i].cost1, want[i].cost1) << Show(got);
    EXPECT_EQ(got[i].cost2, want[i].cost2) << Show(got);
    EXPECT_EQ(got[i].forward, want[i].forward) << Show(got);
  }
}

}  // namespace

TEST(IsoLinkPieces, ClassificationAndBands) {
  struct Case {
    const char* name;
    double c1, c2, ft, tf;
    int32_t code;
    double maxcost;
    bool noLimit;
    std::vector<float> steps;
    std::vector<P> want;
  };
  const std::vector<Case> cases = {
      // From-node reached only: the front stops at the limit, l = 0.5; the
      // piece splits at cost 4 (fraction 0.125).
      {"forward to l", 2, U, 16, 16, 0, 10, false, {4, 10}, {{0, 0.125, 0, 2, 4, true}, {0.125, 0.5, 1, 4, 10, true}}},
      // A cost equal to a step lies in the next band.
      {"start on a step", 4, U, 8, 8, 0, 10, false, {4, 10}, {{0, 0.75, 1, 4, 10, true}}},
      // The far end within the limit: the piece runs to 1.
      {"forward to 1", 0, U, 4, 4, 1, 10, false, {2, 10}, {{0, 0.5, 0, 0, 2, true}, {0.5, 1, 1, 2, 4, true}}},
      // The piece ends exactly on a step: the empty piece of the next band
      // is left out.
      {"end on a step", 0, U, 5, 5, 0, 10, false, {5, 10}, {{0, 1, 0, 0, 5, true}}},
      // Two fronts within the limit meet at t = 0.625 with one cost, 5.
      {"meeting point", 0, 2, 8, 8, 0, 10, false, {10}, {{0, 0.625, 0, 0, 5, true}, {1, 0.625, 0, 2, 5, false}}},
      {"meeting point across bands", 0, 2, 8, 8, 0, 10, false, {1, 10},
       {{0, 0.125, 0, 0, 1, true}, {0.125, 0.625, 1, 1, 5, true}, {1, 0.625, 1, 2, 5, false}}},
      // Neither front reaches the other: each stops at the limit.
      {"both to the limit", 0, 0, 20, 20, 0, 5, false, {5}, {{0, 0.25, 0, 0, 5, true}, {1, 0.75, 0, 0, 5, false}}},
      // The fronts overlap within the limit but the far ends lie beyond it.
      {"both meeting under the limit", 0, 0, 16, 16, 0, 10, false, {10},
       {{0, 0.5, 0, 0, 8, true}, {1, 0.5, 0, 0, 8, false}}},
      // One front reaches the other end cheaper than its own cost there.
      {"whole forward", 0, 10, 8, 8, 0, 20, false, {20}, {{0, 1, 0, 0, 8, true}}},
      {"whole backward", 10, 0, 8, 8, 0, 20, false, {20}, {{1, 0, 0, 0, 8, false}}},
      // One-way codes.
      {"code 1 from the unreached end", U, 0, 8, 8, 1, 10, false, {10}, {}},
      {"code 2 from the unreached end", U, 0, 8, 8, 2, 10, false, {10}, {{1, 0, 0, 0, 8, false}}},
      {"code 2 with the from-node reached only", 0, U, 8, 8, 2, 10, false, {10}, {}},
      {"code 1 with both reached", 0, 0, 8, 8, 1, 10, false, {10}, {{0, 1, 0, 0, 8, true}}},
      {"code 2 with both reached", 0, 0, 8, 8, 2, 10, false, {10}, {{1, 0, 0, 0, 8, false}}},
      // Neither end reached: nothing, whatever the code and the limit.
      {"both unreached", U, U, 8, 8, 0, 10, false, {10}, {}},
      {"both unreached without limit", U, U, 8, 8, 0, 0, true, {}, {}},
      // A piece shorter than 0.0001 at its start is not written.
      {"forward under the threshold", 10 - 1.0 / 16384, U, 1, 1, 0, 10, false, {10}, {}},
      {"backward under the threshold", U, 10 - 1.0 / 16384, 1, 1, 0, 10, false, {10}, {}},
      // A start cost at or beyond the limit (an offset pushed it there).
      {"start beyond the limit", 12, U, 8, 8, 0, 10, false, {10}, {}},
      // Zero-cost directions: the whole piece at its start cost.
      {"zero cost forward", 2, U, 0, 0, 0, 10, false, {4, 10}, {{0, 1, 0, 2, 2, true}}},
      {"zero cost at the limit", 10, U, 0, 0, 0, 10, false, {10}, {}},
      {"zero cost both ways", 1, 3, 0, 0, 0, 10, false, {10}, {{0, 1, 0, 1, 1, true}}},
      {"zero cost meets a costly front", 5, 0, 0, 10, 0, 20, false, {20},
       {{0, 0.5, 0, 5, 5, true}, {1, 0.5, 0, 0, 5, false}}},
      {"zero cost front over the limit", 10, 2, 0, 8, 0, 10, false, {10}, {{1, 0, 0, 2, 10, false}}},
      {"zero cost both over the limit", 10, 10, 0, 0, 0, 10, false, {10}, {}},
      {"negative cost as zero", 2, U, -3, -3, 0, 10, false, {10}, {{0, 1, 0, 2, 2, true}}},
      // Service area (no steps): pieces whole; without a limit to the far end
      // or the meeting point.
      {"service area meeting", 0, 3, 5, 5, 0, 0, true, {}, {{0, 0.8, -1, 0, 4, true}, {1, 0.8, -1, 3, 4, false}}},
      {"service area forward", 0, U, 5, 5, 0, 0, true, {}, {{0, 1, -1, 0, 5, true}}},
      {"service area backward", U, 7, 5, 5, 2, 0, true, {}, {{1, 0, -1, 7, 12, false}}},
      {"service area with a limit", 0, U, 8, 8, 0, 2, false, {}, {{0, 0.25, -1, 0, 2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TBandPiece> got;
    LinkPieces(TLinkState{c.c1, c.c2, c.ft, c.tf, c.code, c.maxcost, c.noLimit}, c.steps.data(),
               int32_t(c.steps.size()), got);
    Expect(got, c.want);
  }
}

// The origin link of a tree from a location at p = 0.25: costs from the
// location, pieces from p, and from the far end where the code lets the tree
// come round.
TEST(IsoLinkPieces, OriginLink) {
  struct Case {
    const char* name;
    int32_t code;
    double c1, c2;
    std::vector<P> want;
  };
  const std::vector<float> steps{1, 10};
  const std::vector<Case> cases = {
      {"two-way", 0, 2, 6,
       {{0.25, 0.375, 0, 0, 1, true}, {0.375, 1, 1, 1, 6, true}, {0.25, 0.125, 0, 0, 1, false},
        {0.125, 0, 1, 1, 2, false}}},
      {"one-way, from-node reached round", 1, 3, 6, {{0.25, 0.375, 0, 0, 1, true}, {0.375, 1, 1, 1, 6, true},
                                                      {0, 0.25, 1, 3, 5, true}}},
      {"one-way, from-node unreached", 1, U, 6, {{0.25, 0.375, 0, 0, 1, true}, {0.375, 1, 1, 1, 6, true}}},
      {"one-way backward, to-node reached round", 2, 2, 4,
       {{0.25, 0.125, 0, 0, 1, false}, {0.125, 0, 1, 1, 2, false}, {1, 0.25, 1, 4, 10, false}}},
      {"one-way backward, to-node at the limit", 2, 2, 10, {{0.25, 0.125, 0, 0, 1, false}, {0.125, 0, 1, 1, 2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPiece pieces[2];
    const int32_t n = OriginLinkPieces(0.25, c.code, c.c1, c.c2, 8, 8, 10, pieces);
    std::vector<TBandPiece> got;
    for (int32_t i = 0; i < n; ++i) SplitBands(pieces[i], steps.data(), int32_t(steps.size()), got);
    Expect(got, c.want);
  }
}

// No fraction or cost leaves the finite range, whatever the inputs.
TEST(IsoLinkPieces, FiniteOnExtremeInputs) {
  const double values[] = {U, 0, 1e-45, 1e-30, 1, 1e30, 3e38, -1e30, -3e38};
  const std::vector<float> steps{1, 1e30f};
  for (const double c1 : values)
    for (const double c2 : values)
      for (const double k : {0.0, 1e-45, 1.0, 1e30, 3e38})
        for (int32_t code = 0; code < 3; ++code)
          for (const bool noLimit : {false, true}) {
            std::vector<TBandPiece> got;
            LinkPieces(TLinkState{c1, c2, k, k, code, noLimit ? 0 : 1e30, noLimit}, noLimit ? nullptr : steps.data(),
                       noLimit ? 0 : 2, got);
            for (const TBandPiece& p : got) {
              EXPECT_TRUE(std::isfinite(p.from) && std::isfinite(p.to) && std::isfinite(p.cost1) &&
                          std::isfinite(p.cost2))
                  << c1 << " " << c2 << " " << k << " " << code;
              EXPECT_TRUE(0 <= p.from && p.from <= 1 && 0 <= p.to && p.to <= 1);
              EXPECT_NE(p.from, p.to);
            }
          }
}
