// The alpha-shape library's load outcomes. The library loads once per
// process, so each outcome runs in its own process: the routing.AlphaShapeLoad.*
// ctest entries set KOVRA_ALPHASHAPE_LIBRARY and KOVRA_EXPECT_ALPHASHAPE;
// without them the test program finds our library beside itself ("good").
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "network/kovra_network.h"
#include "routing/kovra_alphashape.h"
#include "support/test_raises.h"

namespace kovra {
namespace {

using testsupport::MessageOf;

TEST(AlphaShapeLoad, MatchesTheLibraryGiven) {
  const char* env = std::getenv("KOVRA_EXPECT_ALPHASHAPE");
  const std::string expect = env ? env : "good";
  std::string message;  // what loading raises, every time
  if (expect == "noinit") message = "Cannot find function Init";
  if (expect == "nocreate") message = "Cannot find function CreateAlphaShape";
  // The network's construction runs the loader: a broken library makes every
  // construction raise, a missing one none.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(MessageOf([] { TNetwork n; }), message) << "construction " << k;
  for (int k = 0; k < 2; ++k) EXPECT_EQ(MessageOf(LoadAlphaShapeLibrary), message) << "load " << k;
  const bool loaded = expect != "none";
  EXPECT_EQ(AlphaShapeState(), loaded ? cAlphaShapeLoaded : cAlphaShapeNotLoadable);
  EXPECT_EQ(AlphaShapeReady(), expect == "good");
  EXPECT_EQ(AlphaShapeReady(), expect == "good") << "asked again: Init runs again";
  const TAlphaShapeProcs& p = AlphaShapeProcs();
  EXPECT_EQ(p.Init != nullptr, loaded && expect != "noinit");
  EXPECT_EQ(p.CreateAlphaShape != nullptr, loaded && expect != "nocreate");
}

}  // namespace
}  // namespace kovra
