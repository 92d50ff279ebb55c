// The scripted stand-in of the alpha-shape library, made the binding's
// library for the life of a TScriptedAlphaShape (the previous binding comes
// back after it). Each Script queues the answer of one later call.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "routing/kovra_alphashape.h"
#include "routing/kovra_pairlist.h"

namespace kovra::testsupport {

class TScriptedAlphaShape {
public:
  struct TCall {
    int32_t n = 0;
    double alpha = 0, radius = 0;
    int32_t capacity = 0;
    std::vector<double> xy;
  };

  TScriptedAlphaShape() {
    fModule = ::dlopen(KOVRA_FAKE_ALPHASHAPE_SCRIPTED, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(fModule, nullptr) << ::dlerror();
    if (!fModule) return;
    TAlphaShapeBinding b;
    b.Procs.Init = reinterpret_cast<alphashape_init_t>(::dlsym(fModule, "Init"));
    b.Procs.CreateAlphaShape = reinterpret_cast<alphashape_create_t>(::dlsym(fModule, "CreateAlphaShape"));
    b.State = cAlphaShapeLoaded;
    fScript = reinterpret_cast<TScriptFn>(::dlsym(fModule, "FakeAlphaShapeScript"));
    fReset = reinterpret_cast<void (*)()>(::dlsym(fModule, "FakeAlphaShapeReset"));
    fCall = reinterpret_cast<TCallFn>(::dlsym(fModule, "FakeAlphaShapeCall"));
    fReset();
    fOld = ReplaceAlphaShapeBinding(b);
  }
  ~TScriptedAlphaShape() {
    if (!fModule) return;
    fReset();
    ReplaceAlphaShapeBinding(fOld);
  }
  TScriptedAlphaShape(const TScriptedAlphaShape&) = delete;
  TScriptedAlphaShape& operator=(const TScriptedAlphaShape&) = delete;

  // The next call writes Edges and returns Status.
  void Script(const std::vector<TPair>& Edges, int32_t Status = 0) { Answer(Edges, int32_t(Edges.size()), Status); }
  // The same with io[1] set to Count, which need not be the number of edges
  // (only as many as there is room for are written).
  void Answer(const std::vector<TPair>& Edges, int32_t Count, int32_t Status) {
    fScript(reinterpret_cast<const int32_t*>(Edges.data()), int32_t(Edges.size()), Count, Status);
  }
  int32_t Calls() const {
    int32_t n = 0, c = 0;
    double a = 0, r = 0;
    return fCall(-1, &n, &a, &r, &c, nullptr);
  }
  TCall Call(int32_t k) const {
    TCall c;
    fCall(k, &c.n, &c.alpha, &c.radius, &c.capacity, nullptr);
    c.xy.resize(2 * size_t(c.n));
    fCall(k, &c.n, &c.alpha, &c.radius, &c.capacity, c.xy.data());
    return c;
  }

private:
  using TScriptFn = void (*)(const int32_t*, int32_t, int32_t, int32_t);
  using TCallFn = int32_t (*)(int32_t, int32_t*, double*, double*, int32_t*, double*);
  void* fModule = nullptr;  // never closed: the loader keeps it for the process
  TScriptFn fScript = nullptr;
  void (*fReset)() = nullptr;
  TCallFn fCall = nullptr;
  TAlphaShapeBinding fOld;
};

}  // namespace kovra::testsupport
