#include "network/kovra_networkinstall.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_io.h"
#include "network/kovra_networkfile.h"

namespace kovra {

namespace fs = std::filesystem;

namespace {

std::atomic<TLockCall> gLockCall{nullptr};
std::atomic<int32_t> gLockWaitMs{60000};
std::mutex gCheckpointLock;
TInstallCheckpoint gCheckpoint;  // guarded by gCheckpointLock
std::atomic<uint64_t> gStagingCounter{0};

// The bytes of the two locks in the lock file.
constexpr off_t cWriterByte = 0;
constexpr off_t cFilesByte = 1;

constexpr const char* cMsgMoveAtWork = "Another program is moving files into this folder";

std::string WithDelimiter(const std::string& Dir) { return Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/"; }

std::string WithoutDelimiter(std::string Dir) {
  while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
  return Dir;
}

std::string AbsolutePath(const std::string& Name) {
  std::error_code ec;
  const fs::path p = fs::absolute(Name, ec);
  return ec ? Name : p.string();
}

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

void Step(const TInstallCheckpoint& Own, const char* Name) {
  if (Own) Own(Name);
  TInstallCheckpoint global;
  {
    std::lock_guard<std::mutex> guard(gCheckpointLock);
    global = gCheckpoint;
  }
  if (global) global(Name);
}

bool IsRunFileName(const std::string& Name) {
  return IsNetworkDirectoryFileName(Name) || Name == cCoordFromFile || Name == cCoordToFile;
}

// True when Name, or the target of Name as a temporary file, is one Is accepts.
bool IsOrTempOf(const std::string& Name, bool (*Is)(const std::string&)) {
  if (Is(Name)) return true;
  int64_t pid = 0;
  const std::string_view target = TempFileTarget(Name, pid);
  return !target.empty() && Is(std::string(target));
}

// What a run's folder may hold: the import's, and a value writer's.
bool IsOwnRunEntry(const std::string& Name) { return IsOrTempOf(Name, IsRunFileName); }
bool IsOwnValueEntry(const std::string& Name) { return Name == cValuesRunFile || IsOrTempOf(Name, IsValueFileName); }

// True for "kovra_values.<pid>-<n>.tmp"; sets Pid.
bool IsValueStagingName(const std::string& Name, pid_t* Pid = nullptr) {
  int64_t pid = 0;
  if (TempFileTarget(Name, pid) != "kovra_values") return false;
  if (Pid) *Pid = pid_t(pid);
  return true;
}

// Removes the entries Keep accepts from Folder, then Folder when empty.
void RemoveOwnFolder(const std::string& Folder, bool (*Keep)(const std::string&)) {
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (Keep(name) && IsFile(Folder + "/" + name)) ::unlink((Folder + "/" + name).c_str());
  }
  ::rmdir(Folder.c_str());
}

int LockCall(int Fd, int Cmd, struct flock* Lock) {
  const TLockCall call = gLockCall.load();
  return call ? call(Fd, Cmd, Lock) : ::fcntl(Fd, Cmd, Lock);
}

// Takes a lock of one byte without waiting: 0, or the error.
int TryLock(int Fd, off_t Byte, short Type) {
  struct flock lk {};
  lk.l_type = Type;
  lk.l_whence = SEEK_SET;
  lk.l_start = Byte;
  lk.l_len = 1;
  if (LockCall(Fd, F_OFD_SETLK, &lk) == 0) return 0;
  return errno == 0 ? EIO : errno;
}

bool HeldByAnother(int Err) { return Err == EAGAIN || Err == EACCES; }

// Takes the lock, waiting while another holds it: 0, or the error (EAGAIN
// when the wait ended).
int WaitLock(int Fd, off_t Byte, short Type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLockWaitMs.load());
  for (;;) {
    const int err = TryLock(Fd, Byte, Type);
    if (!HeldByAnother(err)) return err;
    if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The lock file of Directory opened for writing (made when missing, open to
// every user so that each may lock it): the descriptor, or -1 with errno.
int OpenLockFileForWriting(const std::string& Directory) {
  const std::string path = Directory + cFolderLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666) ::fchmod(fd, 0666);
  return fd;
}

[[noreturn]] void RaiseLockError(const std::string& Directory, int Err) {
  throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(Directory + cFolderLockFile),
                             std::string("The folder cannot be locked: ") + std::strerror(Err)));
}

// Why the user may not remove or replace the entry Name of Directory
// (whose status is Dir), or 0.
int RemovalError(const std::string& Directory, const struct stat& Dir, bool Writable, int WriteError,
                 const std::string& Name) {
  const std::string path = Directory + Name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!Writable) return WriteError;
  const uid_t me = ::geteuid();
  if ((Dir.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != Dir.st_uid) return EPERM;
  if (S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      const bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
      ::close(fd);
      if (fixed) return EPERM;
    }
  }
  return 0;
}

// Raises the removal error of the first of Names in Directory that the user
// may not remove or replace.
void CheckRemovable(const std::string& Directory, const std::vector<std::string>& Names) {
  struct stat dir {};
  if (::stat(Directory.c_str(), &dir) != 0) {
    const int err = errno;
    throw EWriteError(Format(cMsgFDeleteError, AbsolutePath(Directory), std::strerror(err)));
  }
  const bool writable = ::faccessat(AT_FDCWD, Directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const int writeError = writable ? 0 : errno;
  for (const std::string& name : Names)
    if (const int err = RemovalError(Directory, dir, writable, writeError, name))
      throw EWriteError(Format(cMsgFDeleteError, AbsolutePath(Directory + name), std::strerror(err)));
  // New names must be made too.
  if (!writable)
    throw EWriteError(Format(cMsgFCreateError, AbsolutePath(Directory + cConfigFileName), std::strerror(writeError)));
}

bool SealedImportDue(const std::string& Dir) {
  return !Exists(Dir + cConfigFileName) && IsSealedImportRun(Dir + cImportSealedFolder);
}

bool SealedValuesDue(const std::string& Dir) { return IsSealedValueRun(Dir + cValuesSealedFolder); }

// Moves the files of a sealed value set into Dir, the caller holding the
// files lock.
void MoveSealedValues(const std::string& Dir, const TInstallCheckpoint& Checkpoint) {
  const std::string sealed = Dir + cValuesSealedFolder + "/";
  std::vector<std::string> names;
  for (const std::string& name : Entries(sealed))
    if (IsValueFileName(name) && IsFile(sealed + name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    RenameFile(sealed + name, Dir + name);
    Step(Checkpoint, name.c_str());
  }
  RemoveOwnFolder(WithoutDelimiter(sealed), IsOwnValueEntry);
}

// FinishInterruptedInstall with the files lock held.
bool FinishLocked(const std::string& Dir) {
  bool moved = false;
  if (SealedImportDue(Dir)) {
    InstallSealedRun(Dir);
    moved = true;
  }
  if (SealedValuesDue(Dir)) {
    MoveSealedValues(Dir, nullptr);
    moved = true;
  }
  return moved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks

TInstallLock::TInstallLock(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  fFd = OpenLockFileForWriting(dir);
  if (fFd < 0) RaiseLockError(dir, errno);
  const int err = TryLock(fFd, cWriterByte, F_WRLCK);
  if (err == 0) {
    fHeld = true;
    return;
  }
  ::close(fFd);
  fFd = -1;
  if (!HeldByAnother(err)) RaiseLockError(dir, err);
}

TInstallLock::~TInstallLock() {
  if (fFd >= 0) ::close(fFd);
}

TFilesLock::TFilesLock(const std::string& Directory, TMode Mode) {
  const std::string dir = WithDelimiter(Directory);
  if (Mode == lmExclusive) {
    fFd = OpenLockFileForWriting(dir);
    if (fFd < 0) RaiseLockError(dir, errno);
  } else {
    fFd = ::open((dir + cFolderLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fFd < 0) return;  // no writer has locked the folder yet
  }
  const int err = WaitLock(fFd, cFilesByte, Mode == lmExclusive ? F_WRLCK : F_RDLCK);
  if (err == 0) {
    fHeld = true;
    return;
  }
  ::close(fFd);
  fFd = -1;
  if (Mode == lmExclusive) {
    if (HeldByAnother(err))
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(dir + cFolderLockFile),
                                 cMsgMoveAtWork));
    RaiseLockError(dir, err);
  }
  if (HeldByAnother(err))
    throw EFOpenError(Format(cMsgFOpenError, AbsolutePath(dir + cFolderLockFile),
                             cMsgMoveAtWork));
}

TFilesLock::~TFilesLock() {
  if (fFd >= 0) ::close(fFd);
}

void SetFolderLockCall(TLockCall Call) { gLockCall.store(Call); }

void SetFolderLockWait(int32_t Milliseconds) { gLockWaitMs.store(Milliseconds < 0 ? 60000 : Milliseconds); }

void SetInstallCheckpoint(TInstallCheckpoint Checkpoint) {
  std::lock_guard<std::mutex> guard(gCheckpointLock);
  gCheckpoint = std::move(Checkpoint);
}

// ---------------------------------------------------------------------------
// The import's move

void CheckInstallable(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  std::vector<std::string> names;
  for (const std::string& name : Entries(dir))
    if (IsNetworkDirectoryFileName(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  CheckRemovable(dir, names);
}

void InstallSealedRun(const std::string& Directory, const TInstallCheckpoint& Checkpoint) {
  const std::string dir = WithDelimiter(Directory);
  const std::string sealed = dir + cImportSealedFolder + "/";
  RemoveFile(dir + cConfigFileName);
  Step(Checkpoint, "settings removed");
  // Until the first file of the run is moved in, every network file of the
  // folder that the run does not replace is the old network's; after that,
  // such a file may be one the run moved in.
  const std::string first = cImportedFileNames[0];
  if (Exists(sealed + first)) {
    for (const std::string& name : Entries(dir))
      if (name != cConfigFileName && IsNetworkDirectoryFileName(name) && !Exists(sealed + name))
        RemoveFile(dir + name);
  }
  Step(Checkpoint, "earlier files removed");
  std::vector<std::string> order(std::begin(cImportedFileNames), std::end(cImportedFileNames));
  std::vector<std::string> others;
  for (const std::string& name : Entries(sealed))
    if (name != cConfigFileName && IsRunFileName(name) && std::find(order.begin(), order.end(), name) == order.end() &&
        IsFile(sealed + name))
      others.push_back(name);
  std::sort(others.begin(), others.end());
  order.insert(order.end(), others.begin(), others.end());
  for (const std::string& name : order)
    if (Exists(sealed + name)) {
      RenameFile(sealed + name, dir + name);
      Step(Checkpoint, name.c_str());
    }
  SyncFolderToDisk(dir);
  if (Exists(sealed + cConfigFileName)) {
    RenameFile(sealed + cConfigFileName, dir + cConfigFileName);
    SyncFolderToDisk(dir);
    Step(Checkpoint, cConfigFileName);
  }
  RemoveOwnFolder(WithoutDelimiter(sealed), IsOwnRunEntry);
}

namespace {

// True when Folder is a folder, not a link, that holds only regular files
// Known accepts, Required among them (unless null); Why says what else.
bool IsRunFolder(const std::string& Folder, bool (*Known)(const std::string&), const char* Required,
                 const char* Writer, std::string* Why) {
  const std::string folder = WithoutDelimiter(Folder);
  const auto no = [&](const std::string& Reason) {
    if (Why) *Why = Reason;
    return false;
  };
  if (!IsFolder(folder)) return no(Exists(folder) ? "it is no folder" : "it is missing");
  bool required = Required == nullptr;
  for (const std::string& name : Entries(folder)) {
    if (!Known(name) || !IsFile(folder + "/" + name)) return no("it holds " + name + ", which no " + Writer + " writes");
    required = required || name == Required;
  }
  if (!required) return no(std::string("it holds no ") + Required);
  return true;
}

}  // namespace

bool IsSealedImportRun(const std::string& Folder, bool Settings, std::string* Why) {
  return IsRunFolder(Folder, IsOwnRunEntry, Settings ? cConfigFileName : nullptr, "import", Why);
}

bool IsSealedValueRun(const std::string& Folder, std::string* Why) {
  return IsRunFolder(Folder, IsOwnValueEntry, cValuesRunFile, "value writer", Why);
}

bool InstallInterrupted(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  return !Exists(dir + cConfigFileName) && Exists(dir + cImportSealedFolder);
}

bool FinishInterruptedInstall(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  if (!SealedImportDue(dir) && !SealedValuesDue(dir)) return false;
  // Nothing moves without the files lock, and nothing is read before the
  // move is finished.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    throw EFOpenError(Format(cMsgFOpenError, AbsolutePath(dir + cConfigFileName), cMsgStoppedInstallReadOnly));
  try {
    TFilesLock lock(dir, TFilesLock::lmExclusive);
    return FinishLocked(dir);
  } catch (const EFCreateError& e) {
    throw EFOpenError(Format(cMsgFOpenError, AbsolutePath(dir + cConfigFileName),
                             std::string("An import into this folder was stopped, and it cannot be finished: ") +
                                 e.what()));
  }
}

std::unique_ptr<TFilesLock> LockForReading(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  for (int attempt = 0;; ++attempt) {
    FinishInterruptedInstall(dir);
    auto lock = std::make_unique<TFilesLock>(dir, TFilesLock::lmShared);
    // A writer may have stopped between the two: once more, a few times.
    if ((!SealedImportDue(dir) && !SealedValuesDue(dir)) || attempt >= 3) return lock->Held() ? std::move(lock) : nullptr;
  }
}

void RemoveStoppedRunFolders(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  const auto refuse = [&](const char* Name, const std::string& Why) {
    throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(dir + Name),
                               "It is no import's run (" + Why + "); move it out of the network folder"));
  };
  std::string why;
  if (Exists(dir + cImportStagingFolder)) {
    if (!IsSealedImportRun(dir + cImportStagingFolder, false, &why)) refuse(cImportStagingFolder, why);
    RemoveOwnFolder(dir + cImportStagingFolder, IsOwnRunEntry);
  }
  // What FinishInterruptedInstall left of a sealed folder is a run stopped
  // before its commit point, or what stays of one moved in whole.
  if (Exists(dir + cImportSealedFolder)) {
    if (!IsSealedImportRun(dir + cImportSealedFolder, false, &why)) refuse(cImportSealedFolder, why);
    RemoveOwnFolder(dir + cImportSealedFolder, IsOwnRunEntry);
  }
  RemoveStaleValueFolders(dir);
}

// ---------------------------------------------------------------------------
// Writers of value files

TNetworkIdentity NetworkIdentity(const std::string& Directory) {
  TNetworkIdentity id;
  // One open file for the status and the bytes: they are of the same file.
  const int fd = ::open((WithDelimiter(Directory) + cConfigFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return id;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    id.Device = uint64_t(st.st_dev);
    id.Inode = uint64_t(st.st_ino);
    id.Modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.Settings.reserve(size_t(st.st_size));
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        id.Exists = n == 0;
        break;
      }
      id.Settings.append(buffer, size_t(n));
    }
    if (!id.Exists) id = {};
  }
  ::close(fd);
  return id;
}

namespace {

// The folders whose writer lock a TWriterLock of this thread holds.
thread_local std::vector<std::pair<uint64_t, uint64_t>> tWriterFolders;

}  // namespace

TWriterLock::TWriterLock(const std::string& Directory, const std::string& Target) {
  const std::string dir = WithDelimiter(Directory);
  if (TValueFilesInstall::IsStagingFolder(dir)) return;
  struct stat st {};
  const bool known = ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0;
  const std::pair<uint64_t, uint64_t> folder{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (known && std::find(tWriterFolders.begin(), tWriterFolders.end(), folder) != tWriterFolders.end()) return;
  auto lock = std::make_unique<TInstallLock>(dir);
  if (!lock->Held()) throw EFCreateError(Format(cMsgFCreateError, dir + Target, cMsgImportAtWork));
  fLock = std::move(lock);
  if (!known) return;
  fFolder = folder;
  fRegistered = true;
  tWriterFolders.push_back(folder);
}

TWriterLock::~TWriterLock() {
  if (!fRegistered) return;
  const auto it = std::find(tWriterFolders.begin(), tWriterFolders.end(), fFolder);
  if (it != tWriterFolders.end()) tWriterFolders.erase(it);
}

TValueFilesInstall::TValueFilesInstall(const std::string& Directory, const TInstallCheckpoint& Checkpoint,
                                       const TNetworkIdentity* Opened)
    : fDirectory(WithDelimiter(Directory)), fCheckpoint(Checkpoint) {
  if (IsStagingFolder(fDirectory)) {
    fNested = true;
    fStaging = fDirectory;
    return;
  }
  fOpened = Opened != nullptr;
  fNetwork = fOpened ? *Opened : NetworkIdentity(fDirectory);
  for (int attempt = 0;; ++attempt) {
    const std::string name = "kovra_values." + std::to_string(::getpid()) + "-" + std::to_string(gStagingCounter++) + ".tmp";
    if (::mkdir((fDirectory + name).c_str(), 0777) == 0) {
      fStaging = fDirectory + name + "/";
      break;
    }
    const int err = errno;
    if (err != EEXIST || attempt >= 1000)
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fDirectory + name), std::strerror(err)));
  }
  fRunFd = ::open((fStaging + cValuesRunFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fRunFd < 0) {
    const int err = errno;
    ::rmdir(fStaging.c_str());
    throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fStaging + cValuesRunFile), std::strerror(err)));
  }
  // Held while the set is written: a later writer leaves the folder alone.
  TryLock(fRunFd, 0, F_WRLCK);
}

TValueFilesInstall::~TValueFilesInstall() {
  for (auto& [name, stream] : fFiles) stream.reset();
  if (fNested) {
    if (!fDone)
      for (const auto& [temp, target] : fNestedFiles) ::unlink(temp.c_str());
    return;
  }
  // A set sealed but not moved in whole stays for the next open to finish.
  if (!fSealed) RemoveOwnFolder(WithoutDelimiter(fStaging), IsOwnValueEntry);
  if (fRunFd >= 0) ::close(fRunFd);
}

bool TValueFilesInstall::IsStagingFolder(const std::string& Directory) {
  const std::string dir = WithoutDelimiter(Directory);
  const size_t slash = dir.rfind('/');
  return IsValueStagingName(slash == std::string::npos ? dir : dir.substr(slash + 1)) &&
         IsFile(dir + "/" + cValuesRunFile);
}

TKvStream& TValueFilesInstall::Create(const std::string& Name) {
  for (auto& [name, stream] : fFiles)
    if (name == Name) throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fStaging + Name), "It exists"));
  std::unique_ptr<TKvFileStream> file;
  if (fNested) {
    file = CreateTempFileStream(fStaging + Name);
    fNestedFiles.emplace_back(file->FileName(), fStaging + Name);
  } else {
    file = std::make_unique<TKvFileStream>(fStaging + Name, fmCreate);
  }
  fFiles.emplace_back(Name, std::make_unique<TKvBufferedStream>(std::move(file)));
  return *fFiles.back().second;
}

void TValueFilesInstall::Commit() {
  for (auto& [name, stream] : fFiles) {
    stream->Close();  // a failed flush or close raises here
    stream.reset();
  }
  if (fNested) {
    for (const auto& [temp, target] : fNestedFiles) RenameFile(temp, target);
    fDone = true;
    return;
  }
  // The set's files: those made here, and those writers given the staging
  // folder as their directory wrote into it.
  std::vector<std::string> names;
  for (const std::string& name : Entries(fStaging))
    if (IsValueFileName(name) && IsFile(fStaging + name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    fDone = true;
    return;
  }
  // Not synced to the disk, as a single replaced file is not: the order of
  // the renames keeps the set whole whenever a process stops, and a sync
  // would cost a small attribute run more than its own work.
  Step(fCheckpoint, "value files written");
  {
    TFilesLock lock(fDirectory, TFilesLock::lmExclusive);
    FinishLocked(fDirectory);
    if (NetworkIdentity(fDirectory) != fNetwork)
      throw Exception(Format(fOpened ? cMsgReplacedSinceOpened
                                     : "The network in %s was replaced while its value files were written",
                             fDirectory));
    const std::string sealed = fDirectory + cValuesSealedFolder;
    if (Exists(sealed))
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(sealed),
                                 "A file or folder of that name, which is not this library's, is in the way"));
    CheckRemovable(fDirectory, names);
    RenameFile(WithoutDelimiter(fStaging), sealed);
    fSealed = true;
    Step(fCheckpoint, "value files sealed");
    MoveSealedValues(fDirectory, fCheckpoint);
    fDone = true;
  }
  if (fRunFd >= 0) {
    ::close(fRunFd);
    fRunFd = -1;
  }
  // What stopped writers of these files left.
  RemoveStaleValueFolders(fDirectory);
  for (const std::string& name : names) RemoveStaleTempFiles(fDirectory + name);
}

void RemoveStaleValueFolders(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  std::vector<std::string> names;
  try {
    names = Entries(dir);
  } catch (const Exception&) {
    return;
  }
  for (const std::string& name : names) {
    pid_t pid = 0;
    if (!IsValueStagingName(name, &pid) || !IsFolder(dir + name)) continue;
    // A live process of this host may still be writing it.
    if (pid == ::getpid() || (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH))) continue;
    const std::string folder = dir + name;
    const int fd = ::open((folder + "/" + cValuesRunFile).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const int err = TryLock(fd, 0, F_WRLCK);
      const bool gone = err == 0 || !HeldByAnother(err);
      if (gone && IsSealedValueRun(folder)) RemoveOwnFolder(folder, IsOwnValueEntry);
      ::close(fd);
    } else if (Entries(folder).empty()) {
      ::rmdir(folder.c_str());  // stopped before its run file was made
    }
  }
}

}  // namespace kovra
