#include "routing/kovra_alphashape.h"

#include <dlfcn.h>

#include <mutex>

#include "network/kovra_network.h"
#include "platform/kovra_library.h"

namespace kovra {

namespace {

struct TAlphaShapeState {
  void* Module = nullptr;
  TAlphaShapeBinding Binding;
};

TAlphaShapeState& State() {
  static TAlphaShapeState s;
  return s;
}

std::once_flag& LoadOnce() {
  static std::once_flag f;
  return f;
}

// Never raises: a call_once whose function throws leaves its waiters hanging
// under some thread runtimes. What a missing export means is recorded and
// raised by LoadAlphaShapeLibrary after the once-block.
void DoLoad() noexcept {
  TAlphaShapeState& s = State();
  void* h = OpenOutsideLibrary("KOVRA_ALPHASHAPE_LIBRARY", cAlphaShapeLibrary);
  if (!h) {
    s.Binding.State = cAlphaShapeNotLoadable;
    return;
  }
  s.Module = h;  // never unloaded
  s.Binding.State = cAlphaShapeLoaded;
  TAlphaShapeProcs& p = s.Binding.Procs;
  p.Init = reinterpret_cast<alphashape_init_t>(::dlsym(h, "Init"));
  p.CreateAlphaShape = reinterpret_cast<alphashape_create_t>(::dlsym(h, "CreateAlphaShape"));
  if (!p.Init)
    s.Binding.Error = cMsgAlphaShapeNoInit;
  else if (!p.CreateAlphaShape)
    s.Binding.Error = cMsgAlphaShapeNoCreate;
}

void Load() { std::call_once(LoadOnce(), DoLoad); }

// Registers when the module is linked; the seam's storage is safe to use
// from another file's static initialiser.
const bool gRegistered = (RegisterAlphaShapeLoader(), true);

}  // namespace

void LoadAlphaShapeLibrary() {
  Load();
  const std::string& error = State().Binding.Error;
  if (!error.empty()) throw Exception(error);
}

bool AlphaShapeReady() {
  Load();
  const TAlphaShapeBinding& b = State().Binding;
  return b.State == cAlphaShapeLoaded && b.Error.empty() && b.Procs.Init && b.Procs.CreateAlphaShape &&
         b.Procs.Init(ALPHASHAPE_VERSION) == 1;
}

uint8_t AlphaShapeState() {
  Load();
  return State().Binding.State;
}

const TAlphaShapeProcs& AlphaShapeProcs() {
  Load();
  return State().Binding.Procs;
}

void RegisterAlphaShapeLoader() {
  (void)gRegistered;
  SetAlphaShapeLoader(LoadAlphaShapeLibrary);
}

TAlphaShapeBinding ReplaceAlphaShapeBinding(const TAlphaShapeBinding& Binding) {
  Load();  // a later first use must not overwrite the replacement
  TAlphaShapeBinding old = State().Binding;
  State().Binding = Binding;
  return old;
}

}  // namespace kovra
