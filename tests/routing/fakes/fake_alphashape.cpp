// Stand-in alpha-shape libraries for the tests, one source in several
// builds: without Init (FAKE_ALPHASHAPE_NO_INIT), without CreateAlphaShape
// (FAKE_ALPHASHAPE_NO_CREATE), with an Init that refuses every version
// (FAKE_ALPHASHAPE_INIT_REFUSES), and the scripted one (none of these): its
// CreateAlphaShape answers each call with the next script queued by
// FakeAlphaShapeScript, and records the call's arguments.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "routing/alphashape_c_api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKE_ALPHASHAPE_NO_INIT
EXPORT int32_t Init(int32_t version) {
#ifdef FAKE_ALPHASHAPE_INIT_REFUSES
  (void)version;
  return 0;
#else
  return version == ALPHASHAPE_VERSION ? 1 : 0;
#endif
}
#endif

#ifndef FAKE_ALPHASHAPE_NO_CREATE
namespace {

struct TScript {
  std::vector<int32_t> Pairs;  // 2 per edge
  int32_t Count;               // what io[1] receives
  int32_t Status;
};

struct TCall {
  int32_t n = 0;
  double alpha = 0, radius = 0;
  int32_t capacity = 0;
  std::vector<double> xy;
};

std::deque<TScript>& Scripts() {
  static std::deque<TScript> s;
  return s;
}
std::vector<TCall>& Calls() {
  static std::vector<TCall> c;
  return c;
}

}  // namespace

// Queues the answer of one later call: status, io[1] = count, and the
// first min(count, io[0]) of the given pairs written (count may exceed the
// pairs given or the room, to make a library that lies).
EXPORT void FakeAlphaShapeScript(const int32_t* pairs, int32_t pairCount, int32_t count, int32_t status) {
  Scripts().push_back({std::vector<int32_t>(pairs, pairs + 2 * pairCount), count, status});
}

// Forgets the queued scripts and the recorded calls.
EXPORT void FakeAlphaShapeReset() {
  Scripts().clear();
  Calls().clear();
}

// Number of calls since the last reset; with k < that number, the
// arguments of call k (xy: room for 2 n doubles, or null).
EXPORT int32_t FakeAlphaShapeCall(int32_t k, int32_t* n, double* alpha, double* radius, int32_t* capacity,
                                  double* xy) {
  const std::vector<TCall>& c = Calls();
  if (k >= 0 && size_t(k) < c.size()) {
    *n = c[size_t(k)].n;
    *alpha = c[size_t(k)].alpha;
    *radius = c[size_t(k)].radius;
    *capacity = c[size_t(k)].capacity;
    if (xy) std::memcpy(xy, c[size_t(k)].xy.data(), c[size_t(k)].xy.size() * sizeof(double));
  }
  return int32_t(c.size());
}

EXPORT int32_t CreateAlphaShape(const double* xy, int32_t n, double alpha, double radius, int32_t* io,
                                int32_t* pairs) {
  Calls().push_back({n, alpha, radius, io[0], std::vector<double>(xy, xy + 2 * size_t(n))});
  io[1] = 0;
  if (Scripts().empty()) return ALPHASHAPE_OK;
  const TScript s = Scripts().front();
  Scripts().pop_front();
  const int32_t room = io[0];
  const int32_t given = int32_t(s.Pairs.size() / 2);
  const int32_t write = s.Count < room ? (s.Count < given ? s.Count : given) : (room < given ? room : given);
  if (write > 0) std::memcpy(pairs, s.Pairs.data(), size_t(write) * 2 * sizeof(int32_t));
  io[1] = s.Count;
  return s.Status;
}
#endif
