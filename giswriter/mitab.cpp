/*
 * Opens the MITAB library once, on the first call of any accessor, and binds its entry points by
 * name into one process-wide binding with a status: 0 when the version matches and every function
 * is found, -2 when the library cannot be opened, -3 when a function is missing, -4 when the
 * version differs. Each accessor runs LoadMITAB first, so it reads a finished binding;
 * ReplaceMITABProcs swaps in a whole binding and returns the previous one.
 */
#include "giswriter/mitab.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/kovra_library.h"

namespace kovra {

namespace {

constexpr const char* cMITABFile = "libmitab64.so";

struct TMITABState {
  void* Module = nullptr;
  TMITABBinding Binding;
};

TMITABState& State() {
  static TMITABState s;
  return s;
}

std::once_flag& MITABLoadOnce() {
  static std::once_flag f;
  return f;
}

template <typename F>
void BindMITAB(void* module, F& target, const char* name) {
  // A symbol the library lacks leaves target null, which the checks after binding turn into status
  // -3.
  target = reinterpret_cast<F>(::dlsym(module, name));
}

void DoLoad() {
  TMITABState& s = State();
  void* h = OpenOutsideLibrary("KOVRA_MITAB_LIBRARY", cMITABFile);
  if (!h) {
    s.Binding.Status = -2;
    return;
  }
  s.Module = h;  // never unloaded
  TMITABProcs& p = s.Binding.Procs;
  BindMITAB(h, p.getlibversion, "mitab_c_getlibversion");
  if (!p.getlibversion) {
    s.Binding.Status = -3;
    return;
  }
  // The version is checked before any other entry point is bound, so on a mismatch nothing else
  // gets bound and the one pointer into that library is cleared.
  if (p.getlibversion() != MITAB_C_LIBVERSION) {
    p.getlibversion = nullptr;
    s.Binding.Status = -4;
    return;
  }
  BindMITAB(h, p.create, "mitab_c_create");
  BindMITAB(h, p.set_charset, "mitab_c_set_charset");
  BindMITAB(h, p.add_field, "mitab_c_add_field");
  BindMITAB(h, p.create_feature, "mitab_c_create_feature");
  BindMITAB(h, p.set_field, "mitab_c_set_field");
  BindMITAB(h, p.set_pen, "mitab_c_set_pen");
  BindMITAB(h, p.set_brush, "mitab_c_set_brush");
  BindMITAB(h, p.set_symbol, "mitab_c_set_symbol");
  BindMITAB(h, p.set_points, "mitab_c_set_points");
  BindMITAB(h, p.write_feature, "mitab_c_write_feature");
  BindMITAB(h, p.destroy_feature, "mitab_c_destroy_feature");
  BindMITAB(h, p.close, "mitab_c_close");
  BindMITAB(h, p.getlasterrorno, "mitab_c_getlasterrorno");
  BindMITAB(h, p.getlasterrormsg, "mitab_c_getlasterrormsg");
  // A library that passes the version test but lacks a function the writer
  // calls cannot write a table: treat it as absent rather than crash later.
  const void* const all[] = {
      reinterpret_cast<void*>(p.create),         reinterpret_cast<void*>(p.set_charset),
      reinterpret_cast<void*>(p.add_field),      reinterpret_cast<void*>(p.create_feature),
      reinterpret_cast<void*>(p.set_field),      reinterpret_cast<void*>(p.set_pen),
      reinterpret_cast<void*>(p.set_brush),      reinterpret_cast<void*>(p.set_symbol),
      reinterpret_cast<void*>(p.set_points),     reinterpret_cast<void*>(p.write_feature),
      reinterpret_cast<void*>(p.destroy_feature), reinterpret_cast<void*>(p.close),
      reinterpret_cast<void*>(p.getlasterrorno), reinterpret_cast<void*>(p.getlasterrormsg)};
  for (const void* f : all)
    if (!f) {
      s.Binding.Status = -3;
      return;
    }
  s.Binding.Status = 0;
}

}  // namespace

// call_once also makes a concurrent first use wait until DoLoad has finished.
void LoadMITAB() { std::call_once(MITABLoadOnce(), DoLoad); }

int32_t MITABStatus() {
  LoadMITAB();
  return State().Binding.Status;
}

bool MITABLoaded() { return MITABStatus() == 0; }

void* GetMITABProc(const char* name) {
  LoadMITAB();
  // Nothing of a library that failed the version test is handed out.
  void* m = State().Binding.Status == 0 ? State().Module : nullptr;
  return m ? ::dlsym(m, name) : nullptr;
}

const TMITABProcs& MITABProcs() {
  LoadMITAB();
  return State().Binding.Procs;
}

TMITABBinding ReplaceMITABProcs(const TMITABBinding& Binding) {
  LoadMITAB();  // a later first use must not overwrite the replacement
  TMITABBinding old = State().Binding;
  State().Binding = Binding;
  return old;
}

}  // namespace kovra
