/*
 * Loads a shared library at run time, looks up its entry points by their mangled C++ names, and
 * keeps the resulting function table with a status code in one process-wide binding. Every load,
 * status read, copy or replacement of that binding takes the same mutex, so callers always get a
 * copy of a consistent table. The procs are usable only after LoadEFAL has set status 0; status 2
 * means the library could not be opened. It also rewrites a CoordSys clause into the library's
 * "mapinfo:" form.
 */
#include "giswriter/efal.h"

#include <dlfcn.h>

#include <cctype>
#include <mutex>
#include <utility>

#include "platform/kovra_sysutils.h"

namespace kovra {

namespace {

// Function-local static, built on first call; the one lock shared by loading, status, copying and
// replacing the binding.
std::mutex& LoadLock() {
  static std::mutex m;
  return m;
}

TEFALBinding& EFALBinding() {
  static TEFALBinding b;
  return b;
}

// A missing name throws from GetEFALProc before the assignment, so target keeps its old value.
template <typename F>
void BindEFAL(void* module, F& target, const char* name) {
  target = reinterpret_cast<F>(GetEFALProc(module, name));
}

// pos skips past the inserted text, so the scan resumes after it: "a, b, c" with ", " to "," gives
// "a,b,c".
void ReplaceAll(std::string& S, const std::string& From, const std::string& To) {
  size_t pos = 0;
  while ((pos = S.find(From, pos)) != std::string::npos) {
    S.replace(pos, From.size(), To);
    pos += To.size();
  }
}

}  // namespace

// A null module throws the same "cannot find" error naming the proc, without calling dlsym.
void* GetEFALProc(void* module, const char* name) {
  void* p = module ? ::dlsym(module, name) : nullptr;
  if (!p) throw Exception(Format("Cannot find the address for proc %s", name));
  return p;
}

void LoadEFAL(const std::string& libpath) {
  std::lock_guard<std::mutex> lock(LoadLock());
  // The folder is named explicitly instead of changing the process's
  // library search path: the library's own dependencies are found through
  // its RUNPATH.
  const std::string file = libpath.empty() ? std::string("libefal.so") : libpath + "/libefal.so";
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // No exception here: callers learn of the failure only through EFALStatus, and the old Procs
  // stay.
  if (!h) {
    EFALBinding().Status = 2;
    return;
  }
  // Never closed: the library stays for the life of the process.
  TEFALProcs p;
  // The order of the lookups decides which missing name is reported.
  BindEFAL(h, p.BeginWriteAccess, "_ZN4EFAL16BeginWriteAccessEyy");
  BindEFAL(h, p.CloseTable, "_ZN4EFAL10CloseTableEyy");
  BindEFAL(h, p.CreateTable, "_ZN4EFAL11CreateTableEyy");
  BindEFAL(h, p.DestroySession, "_ZN4EFAL14DestroySessionEy");
  BindEFAL(h, p.DestroyTableMetadata, "_ZN4EFAL20DestroyTableMetadataEyy");
  BindEFAL(h, p.EndAccess, "_ZN4EFAL9EndAccessEyy");
  BindEFAL(h, p.AddColumn, "_ZN4EFAL9AddColumnEyyPKDsN5Ellis12ALLTYPE_TYPEEbjjS1_");
  BindEFAL(h, p.CreateNativeTableMetadata, "_ZN4EFAL25CreateNativeTableMetadataEyPKDsS1_N5Ellis9MICHARSETE");
  BindEFAL(h, p.CreateNativeXTableMetadata, "_ZN4EFAL26CreateNativeXTableMetadataEyPKDsS1_N5Ellis9MICHARSETE");
  BindEFAL(h, p.CreateVariable, "_ZN4EFAL14CreateVariableEyPKDs");
  BindEFAL(h, p.DropVariable, "_ZN4EFAL12DropVariableEyPKDs");
  BindEFAL(h, p.InitializeSession, "_ZN4EFAL17InitializeSessionEPFPKDsS1_E");
  BindEFAL(h, p.Insert, "_ZN4EFAL6InsertEyPKDs");
  BindEFAL(h, p.SetMetadata, "_ZN4EFAL11SetMetadataEyyPKDsS1_");
  BindEFAL(h, p.SetVariableValueBoolean, "_ZN4EFAL23SetVariableValueBooleanEyPKDsb");
  BindEFAL(h, p.SetVariableValueDate, "_ZN4EFAL20SetVariableValueDateEyPKDs8EFALDATE");
  BindEFAL(h, p.SetVariableValueDateTime, "_ZN4EFAL24SetVariableValueDateTimeEyPKDs12EFALDATETIME");
  BindEFAL(h, p.SetVariableValueDouble, "_ZN4EFAL22SetVariableValueDoubleEyPKDsd");
  BindEFAL(h, p.SetVariableValueGeometry, "_ZN4EFAL24SetVariableValueGeometryEyPKDsjPKcS1_");
  BindEFAL(h, p.SetVariableValueInt16, "_ZN4EFAL21SetVariableValueInt16EyPKDss");
  BindEFAL(h, p.SetVariableValueInt32, "_ZN4EFAL21SetVariableValueInt32EyPKDsi");
  BindEFAL(h, p.SetVariableValueInt64, "_ZN4EFAL21SetVariableValueInt64EyPKDsl");
  BindEFAL(h, p.SetVariableValueString, "_ZN4EFAL22SetVariableValueStringEyPKDsS1_");
  BindEFAL(h, p.SetVariableValueStyle, "_ZN4EFAL21SetVariableValueStyleEyPKDsS1_");
  BindEFAL(h, p.SetVariableValueTime, "_ZN4EFAL20SetVariableValueTimeEyPKDs8EFALTIME");
  BindEFAL(h, p.Prepare, "_ZN4EFAL7PrepareEyPKDs");
  BindEFAL(h, p.ExecuteInsert, "_ZN4EFAL13ExecuteInsertEyy");
  BindEFAL(h, p.DisposeStmt, "_ZN4EFAL11DisposeStmtEyy");
  // Reached only if all 28 lookups succeeded; a throw from any of them leaves the previous Procs
  // and Status untouched.
  EFALBinding().Procs = p;
  EFALBinding().Status = 0;
}

int32_t EFALStatus() {
  std::lock_guard<std::mutex> lock(LoadLock());
  return EFALBinding().Status;
}

bool EFALLoaded() { return EFALStatus() == 0; }

TEFALProcs EFALProcs() {
  // A copy under the lock: LoadEFAL may bind the table again at any time.
  std::lock_guard<std::mutex> lock(LoadLock());
  return EFALBinding().Procs;
}

// Swaps the whole binding under the lock and hands back the old one, so a caller can put it back
// later.
TEFALBinding ReplaceEFALProcs(const TEFALBinding& B) {
  std::lock_guard<std::mutex> lock(LoadLock());
  TEFALBinding old = EFALBinding();
  EFALBinding() = B;
  return old;
}

std::string CoordSysToEFAL(const std::string& CoordSys) {
  std::string s = CoordSys;
  // Lowercased first so the lowercase patterns below match any spelling of the input.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  ReplaceAll(s, "earth projection ", "");
  // Units match only as quoted tokens, so numbers in the clause are never rewritten.
  static const std::pair<const char*, const char*> units[] = {
      {"\"mi\"", "0"}, {"\"km\"", "1"}, {"\"in\"", "2"},         {"\"ft\"", "3"},  {"\"yd\"", "4"},
      {"\"mm\"", "5"}, {"\"cm\"", "6"}, {"\"m\"", "7"},          {"\"survey ft\"", "8"},
      {"\"nmi\"", "9"}, {"\"li\"", "30"}, {"\"ch\"", "31"}, {"\"rd\"", "32"}};
  for (const auto& [from, to] : units) ReplaceAll(s, from, to);
  s = "mapinfo:" + s;
  ReplaceAll(s, ", ", ",");
  // Worked case for cCoordSysBNG: the result is "mapinfo:coordsys
  // 8,79,7,-2,49,0.9996012717,400000,-100000 " (its trailing blank stays), since everything from
  // "bounds" on is cut.
  const size_t b = s.find("bounds");
  if (b != std::string::npos) s.erase(b);
  return s;
}

}  // namespace kovra
