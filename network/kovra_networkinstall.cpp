#include "network/kovra_networkinstall.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_io.h"
#include "network/kovra_networkfile.h"

namespace kovra {

namespace fs = std::filesystem;

namespace {

std::string WithDelimiter(const std::string& Dir) { return Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/"; }

bool Exists(const std::string& Path) {
  struct stat st {};
  return ::lstat(Path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& Path) {
  struct stat st {};
  return ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& Path) {
  struct stat st {};
  return ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names of Folder's entries: EFOpenError when it cannot be read.
std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) throw EFOpenError(Format(cMsgFOpenError, Folder, ec.message()));
  return names;
}

}  // namespace

TInstallLock::TInstallLock(const std::string& Directory) {
  fFd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened fails the caller's own steps.
  if (fFd < 0) {
    fHeld = true;
    return;
  }
  fHeld = ::flock(fFd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

TInstallLock::~TInstallLock() {
  if (fFd >= 0) ::close(fFd);
}

void CheckInstallable(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  for (const std::string& name : Entries(dir))
    if (IsNetworkDirectoryFileName(name) && IsFolder(dir + name)) {
      std::error_code ec;
      const fs::path path = fs::absolute(dir + name, ec);
      throw EWriteError(Format(cMsgFDeleteError, ec ? dir + name : path.string(), std::strerror(EISDIR)));
    }
}

void InstallSealedRun(const std::string& Directory, const TInstallCheckpoint& Checkpoint) {
  const std::string dir = WithDelimiter(Directory);
  const std::string sealed = dir + cImportSealedFolder + "/";
  const auto step = [&](const char* Name) {
    if (Checkpoint) Checkpoint(Name);
  };
  RemoveFile(dir + cConfigFileName);
  step("settings removed");
  // Until the first file of the run is moved in, every network file of the
  // folder that the run does not replace is the old network's; after that,
  // such a file may be one the run moved in.
  const std::string first = cImportedFileNames[0];
  if (Exists(sealed + first)) {
    for (const std::string& name : Entries(dir))
      if (name != cConfigFileName && IsNetworkDirectoryFileName(name) && !Exists(sealed + name))
        RemoveFile(dir + name);
  }
  step("earlier files removed");
  std::vector<std::string> order(std::begin(cImportedFileNames), std::end(cImportedFileNames));
  std::vector<std::string> others;
  for (const std::string& name : Entries(sealed))
    if (name != cConfigFileName && std::find(order.begin(), order.end(), name) == order.end() &&
        IsFile(sealed + name))
      others.push_back(name);
  std::sort(others.begin(), others.end());
  order.insert(order.end(), others.begin(), others.end());
  for (const std::string& name : order)
    if (Exists(sealed + name)) {
      RenameFile(sealed + name, dir + name);
      step(name.c_str());
    }
  SyncFolderToDisk(dir);
  if (Exists(sealed + cConfigFileName)) {
    RenameFile(sealed + cConfigFileName, dir + cConfigFileName);
    SyncFolderToDisk(dir);
    step(cConfigFileName);
  }
  std::error_code ec;
  fs::remove_all(sealed, ec);
}

bool InstallInterrupted(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  return !Exists(dir + cConfigFileName) && IsFolder(dir + cImportSealedFolder);
}

bool FinishInterruptedInstall(const std::string& Directory) {
  if (!InstallInterrupted(Directory)) return false;
  TInstallLock lock(Directory);
  // An import at work in the folder finishes its own move; and one may have
  // finished while the lock was taken.
  if (!lock.Held() || !InstallInterrupted(Directory)) return false;
  InstallSealedRun(Directory);
  return true;
}

}  // namespace kovra
