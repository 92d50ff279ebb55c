// Loading of the optional outside libraries (the MITAB table library, the
// alpha-shape library): where a library file is searched and how it is
// opened. Binding the exports and keeping the load state stay with each
// binding.
#pragma once

#include <string>

namespace kovra {

// Folder of the running program with a trailing '/'; empty when unknown.
std::string ProgramFolder();

// Opens an optional library once asked (never closed here):
//  1. the environment variable EnvName, when set: only that path is tried
//     (a path that does not load, or an empty value, gives none);
//  2. FileName in the folder of the running program;
//  3. FileName by the dynamic loader's normal search.
// Returns the dlopen handle, or null when none loads.
void* OpenOutsideLibrary(const char* EnvName, const char* FileName);

}  // namespace kovra
