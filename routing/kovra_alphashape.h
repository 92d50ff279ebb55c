// Binding of the alpha-shape library ("libalphashape64.so"), whose
// CreateAlphaShape gives TCalc::AlphaShape the boundary edges of a point
// set. The library is optional: while it is not usable, AlphaShape raises
// "AlphaShape dll is not loaded.".
//
// Where the library is searched (first use only, never again, never
// unloaded):
//  1. the environment variable KOVRA_ALPHASHAPE_LIBRARY: when set, only that
//     path is tried (a path that does not exist, or an empty value, leaves
//     the library not loaded);
//  2. "libalphashape64.so" in the folder of the running program;
//  3. "libalphashape64.so" by the dynamic loader's normal search.
//
// Linking this module registers LoadAlphaShapeLibrary as the network's
// alpha-shape loader, so the first TNetwork construction loads the library,
// and a library that lacks one of its two exports makes that construction
// raise (each later one again).
#pragma once

#include <cstdint>
#include <string>

#include "routing/alphashape_c_api.h"

namespace kovra {

inline constexpr const char* cMsgAlphaShapeNotLoaded = "AlphaShape dll is not loaded.";
inline constexpr const char* cMsgAlphaShapeNoInit = "Cannot find function Init";
inline constexpr const char* cMsgAlphaShapeNoCreate = "Cannot find function CreateAlphaShape";

// The library's file name.
inline constexpr const char* cAlphaShapeLibrary = "libalphashape64.so";

// Load state.
inline constexpr uint8_t cAlphaShapeNotTried = 0;
inline constexpr uint8_t cAlphaShapeLoaded = 1;
inline constexpr uint8_t cAlphaShapeNotLoadable = 2;

// The bound functions; null until bound.
struct TAlphaShapeProcs {
  alphashape_init_t Init = nullptr;
  alphashape_create_t CreateAlphaShape = nullptr;
};

// Loads and binds the library on the first call (thread-safe; the load
// itself never raises). Every call then raises the general exception "Cannot
// find function Init" or "Cannot find function CreateAlphaShape" when the
// library loaded without that export; otherwise it returns.
void LoadAlphaShapeLibrary();
// The library loaded with both exports and Init(100) returns 1 now (Init is
// called on every evaluation). Loads first; never raises.
bool AlphaShapeReady();
// State after the load (cAlphaShapeLoaded also when an export is missing).
uint8_t AlphaShapeState();
// The bound functions (both valid when AlphaShapeReady()).
const TAlphaShapeProcs& AlphaShapeProcs();

// Makes LoadAlphaShapeLibrary the network's alpha-shape loader. Runs when
// this module is linked; a program that calls nothing of it and still wants
// the library loaded with the network calls it itself.
void RegisterAlphaShapeLoader();

// Test seam: makes Binding the library's state and functions and returns the
// previous ones. Not for concurrent use with AlphaShape.
struct TAlphaShapeBinding {
  TAlphaShapeProcs Procs;
  uint8_t State = cAlphaShapeNotTried;
  std::string Error;  // what LoadAlphaShapeLibrary raises; empty: nothing
};
TAlphaShapeBinding ReplaceAlphaShapeBinding(const TAlphaShapeBinding& Binding);

}  // namespace kovra
