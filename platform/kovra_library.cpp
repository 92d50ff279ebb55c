/*
 * Finds the running program's folder by reading the /proc/self/exe link, and opens an optional
 * shared library by trying, in order, an environment variable's path, that folder and the loader's
 * own search, returning the first handle that loads.
 */
#include "platform/kovra_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace kovra {

std::string ProgramFolder() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // A link that fills the whole buffer may have been cut short, so it counts as unknown, just as a
  // failed read does.
  if (n <= 0 || size_t(n) >= buf.size()) return {};
  buf.resize(size_t(n));
  const size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string() : buf.substr(0, slash + 1);
}

void* OpenOutsideLibrary(const char* EnvName, const char* FileName) {
  if (const char* path = std::getenv(EnvName)) {
    // An empty name would open the running program itself.
    return *path ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }
  const std::string folder = ProgramFolder();
  if (!folder.empty()) {
    const std::string path = folder + FileName;
    if (::access(path.c_str(), F_OK) == 0) {
      if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
  }
  return ::dlopen(FileName, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace kovra
