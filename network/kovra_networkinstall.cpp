#include "network/kovra_networkinstall.h"

#include <fcntl.h>
#include <linux/fs.h>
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

// The bytes of the locks in the lock file, and of a run file.
constexpr off_t cWriterByte = 0;
constexpr off_t cFilesByte = 1;
constexpr off_t cGateByte = 2;
// Held shared by the holder of the writer lock: what it writes.
constexpr off_t cImportKindByte = 3;
constexpr off_t cValuesKindByte = 4;
constexpr off_t cRunByte = 0;

using TClock = std::chrono::steady_clock;

// How long a lock another holds is waited for, from now.
TFilesLock::TDeadline WaitDeadline() { return TClock::now() + std::chrono::milliseconds(gLockWaitMs.load()); }

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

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
  return IsNetworkDirectoryFileName(Name) || Name == cCoordFromFile || Name == cCoordToFile ||
         Name == cReportFileName;
}

// True when Name, or what Name is a temporary file of, at any depth (the
// settings file is written through a temporary file whose every change is a
// temporary of that), is one Is accepts.
bool IsOrTempOf(const std::string& Name, bool (*Is)(const std::string&)) {
  std::string_view name = Name;
  for (;;) {
    if (Is(std::string(name))) return true;
    int64_t pid = 0;
    name = TempFileTarget(name, pid);
    if (name.empty()) return false;
  }
}

// The probe file of a check for write access (DirectoryIsWritable: eight
// letters or digits, a point, three more), made and removed again at once.
// A writer stopped between the two leaves it in the folder it checked; in a
// run's own folder it is the run's.
bool IsProbeName(const std::string& Name) {
  if (Name.size() != 12 || Name[8] != '.') return false;
  for (size_t i = 0; i < Name.size(); ++i)
    if (i != 8 && !((Name[i] >= 'A' && Name[i] <= 'Z') || (Name[i] >= '0' && Name[i] <= '9'))) return false;
  return true;
}

// The files a set of values may carry: the value files, and the spatial
// index and the report, which the index builder and a report written again
// move in as a set of one, beside the network they were made for.
bool IsValueSetFileName(const std::string& Name) {
  return IsValueFileName(Name) || Name == cSpatialIndexFileName || Name == cReportFileName;
}

// What a run's folder may hold: the import's, and a value writer's.
bool IsOwnRunEntry(const std::string& Name) {
  return Name == cImportRunFile || IsProbeName(Name) || IsOrTempOf(Name, IsRunFileName);
}
bool IsOwnValueEntry(const std::string& Name) {
  return Name == cValuesRunFile || IsProbeName(Name) || IsOrTempOf(Name, IsValueSetFileName);
}
bool IsRunFile(const std::string& Name) { return Name == cImportRunFile || Name == cValuesRunFile; }

// True for "kovra_values.<pid>-<n>.tmp".
bool IsValueStagingName(const std::string& Name) {
  int64_t pid = 0;
  return TempFileTarget(Name, pid) == "kovra_values";
}

// Removes the entries Keep accepts from Folder, its run file last (a folder
// that still holds other files stays one its writer's run file marks), then
// Folder when empty. Emptied: the step between the last removal and that
// of the folder.
void RemoveOwnFolder(const std::string& Folder, bool (*Keep)(const std::string&),
                     const TInstallCheckpoint& Checkpoint = nullptr, const char* Emptied = nullptr) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::stable_partition(names.begin(), names.end(), [](const std::string& Name) { return !IsRunFile(Name); });
  for (const std::string& name : names)
    if (Keep(name) && IsFile(Folder + "/" + name)) ::unlink((Folder + "/" + name).c_str());
  if (Emptied) Step(Checkpoint, Emptied);
  ::rmdir(Folder.c_str());
}

int LockCall(int Fd, int Cmd, struct flock* Lock) {
  const TLockCall call = gLockCall.load();
  return call ? call(Fd, Cmd, Lock) : ::fcntl(Fd, Cmd, Lock);
}

// A lock of Type on the one byte Byte.
struct flock ByteLock(off_t Byte, short Type) {
  struct flock lk {};
  lk.l_type = Type;
  lk.l_whence = SEEK_SET;
  lk.l_start = Byte;
  lk.l_len = 1;
  return lk;
}

// Takes (or with F_UNLCK lets go) a lock of one byte without waiting: 0, or
// the error.
int TryLock(int Fd, off_t Byte, short Type) {
  struct flock lk = ByteLock(Byte, Type);
  if (LockCall(Fd, F_OFD_SETLK, &lk) == 0) return 0;
  return errno == 0 ? EIO : errno;
}

bool HeldByAnother(int Err) { return Err == EAGAIN || Err == EACCES; }

// The kind of lock another holds on Byte that keeps a lock of Type out:
// F_UNLCK when none, or when it cannot be told.
short Holder(int Fd, off_t Byte, short Type) {
  struct flock lk = ByteLock(Byte, Type);
  return LockCall(Fd, F_OFD_GETLK, &lk) == 0 ? lk.l_type : short(F_UNLCK);
}

// Takes the lock, waiting while another holds it: 0, or the error (EAGAIN
// when the wait ended).
int WaitLock(int Fd, off_t Byte, short Type, TFilesLock::TDeadline Deadline) {
  for (;;) {
    const int err = TryLock(Fd, Byte, Type);
    if (!HeldByAnother(err)) return err;
    if (TClock::now() >= Deadline) return EAGAIN;
    Pause();
  }
}

// True when Path names the file open as Fd: a lock taken on Fd is the
// lock of that name.
bool BearsName(int Fd, const std::string& Path) {
  struct stat held {}, named {};
  return ::fstat(Fd, &held) == 0 && ::lstat(Path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// What Path is when it is there but no regular file ("a folder", "a FIFO",
// ...); null otherwise.
const char* NoFileKind(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

std::string NoLockFileText(const char* Kind) {
  return std::string("It is ") + Kind + ", not a lock file; move it out of the network folder";
}

// Opens Path with Flags (O_NONBLOCK added: a FIFO of the name must not hold
// the caller) when it is a regular file or, with O_CREAT, missing: the
// descriptor, or -1 with errno (EINVAL for anything but a regular file,
// which is never opened: a device may act on an open).
int OpenRegularFile(const std::string& Path, int Flags, mode_t Mode = 0) {
  if (NoFileKind(Path)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, Mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The lock file of Directory opened for writing (made when missing, open to
// every user so that each may lock it): the descriptor, or -1 with errno.
int OpenLockFileForWriting(const std::string& Directory) {
  const int fd = OpenRegularFile(Directory + cFolderLockFile, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666) ::fchmod(fd, 0666);
  return fd;
}

std::string LockErrorText(const std::string& Directory, int Err) {
  const std::string path = Directory + cFolderLockFile;
  if (const char* kind = NoFileKind(path)) return Format(cMsgFCreateError, AbsolutePath(path), NoLockFileText(kind));
  return Format(cMsgFCreateError, AbsolutePath(path), std::string("The folder cannot be locked: ") + std::strerror(Err));
}

// Who holds the writer lock of the lock file open as Fd, as its kind bytes
// tell.
const char* WriterAtWork(int Fd) {
  if (Holder(Fd, cImportKindByte, F_WRLCK) != F_UNLCK) return cMsgImportAtWork;
  if (Holder(Fd, cValuesKindByte, F_WRLCK) != F_UNLCK) return cMsgValuesAtWork;
  return cMsgWriterAtWork;
}

[[noreturn]] void RaiseLockError(const std::string& Directory, int Err) {
  throw EFCreateError(LockErrorText(Directory, Err));
}

// What a wait for the files lock on Fd that ended without it waited for.
const char* WaitedFor(int Fd) {
  const short files = Holder(Fd, cFilesByte, F_WRLCK);
  if (files == F_WRLCK) return cMsgMoveAtWork;
  if (Holder(Fd, cGateByte, F_WRLCK) == F_WRLCK) return cMsgMoveWaiting;
  if (files == F_RDLCK) return cMsgReadersAtWork;
  return cMsgMoveAtWork;
}

// A writer's sealed folder in Dir whose writer is alive: a move at work that
// no lock of the lock file shows, the lock file having been deleted (and
// made anew) while it moved files in.
bool LiveMoveSealed(const std::string& Dir) {
  return TRunFile::Held(Dir + cImportSealedFolder, cImportRunFile) ||
         TRunFile::Held(Dir + cValuesSealedFolder, cValuesRunFile);
}

// A live import's folder in Dir: its staging folder, then its sealed one
// (in this order: a rename between the two looks is seen by the second).
bool LiveImportRun(const std::string& Dir) {
  return TRunFile::Held(Dir + cImportStagingFolder, cImportRunFile) ||
         TRunFile::Held(Dir + cImportSealedFolder, cImportRunFile);
}

// A live writer of values' folder in Dir: a staging folder, then the sealed
// one.
bool LiveValueRun(const std::string& Dir) {
  std::error_code ec;
  for (fs::directory_iterator it(Dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsValueStagingName(name) && TRunFile::Held(Dir + name, cValuesRunFile)) return true;
  }
  return TRunFile::Held(Dir + cValuesSealedFolder, cValuesRunFile);
}

// The lock files whose files lock this thread holds shared. A reader that
// already reads a folder (an open that loads its attribute file, say) does
// not pass the gate again: a writer waiting there waits for this very
// reader, so the two would wait for each other.
struct TFileId {
  dev_t Dev;
  ino_t Ino;
  bool operator==(const TFileId&) const = default;
};
thread_local std::vector<TFileId> tReading;

bool IdOf(int Fd, TFileId& Id) {
  struct stat st {};
  if (::fstat(Fd, &st) != 0) return false;
  Id = {st.st_dev, st.st_ino};
  return true;
}

bool ReadingAlready(int Fd) {
  TFileId id{};
  return IdOf(Fd, id) && std::find(tReading.begin(), tReading.end(), id) != tReading.end();
}

// How a wait for the files lock ended: the lock file's descriptor holding
// it; or none, with the error (EAGAIN for a wait that ended, WaitedFor
// saying for what), or without error for a reader that reads without it.
struct TTaken {
  int Fd = -1;
  int Err = 0;
  const char* WaitedFor = nullptr;
  const char* NoFile = nullptr;  // what the lock file is when it is no file
};

// The files lock: a writer takes the gate, then the files lock; a reader
// passes the gate, then takes the files lock shared. 0 or the error.
int LockFiles(int Fd, TFilesLock::TMode Mode, TFilesLock::TDeadline Deadline) {
  if (Mode == TFilesLock::lmExclusive) {
    // From the start of the wait no new reader gets in.
    const int err = WaitLock(Fd, cGateByte, F_WRLCK, Deadline);
    return err != 0 ? err : WaitLock(Fd, cFilesByte, F_WRLCK, Deadline);
  }
  if (ReadingAlready(Fd)) return WaitLock(Fd, cFilesByte, F_RDLCK, Deadline);
  for (;;) {
    int err = TryLock(Fd, cGateByte, F_RDLCK);
    if (err == 0) {
      err = TryLock(Fd, cFilesByte, F_RDLCK);
      TryLock(Fd, cGateByte, F_UNLCK);
      if (err == 0) return 0;
    }
    if (!HeldByAnother(err)) return err;
    if (TClock::now() >= Deadline) return EAGAIN;
    Pause();
  }
}

TTaken TakeFilesLock(const std::string& Dir, TFilesLock::TMode Mode, TFilesLock::TDeadline Deadline) {
  const std::string path = Dir + cFolderLockFile;
  const bool exclusive = Mode == TFilesLock::lmExclusive;
  for (;;) {
    TTaken taken;
    const int fd = exclusive ? OpenLockFileForWriting(Dir) : OpenRegularFile(path, O_RDONLY);
    if (fd < 0 && (taken.NoFile = NoFileKind(path))) {
      taken.Err = EINVAL;
      return taken;
    }
    if (fd < 0 && exclusive) {
      taken.Err = errno;
      return taken;
    }
    // A reader where no writer has made a lock file reads without.
    if (fd >= 0) {
      const int err = LockFiles(fd, Mode, Deadline);
      if (err != 0) {
        if (HeldByAnother(err)) taken.WaitedFor = WaitedFor(fd);
        ::close(fd);
        // A reader that cannot lock for any other reason reads without.
        if (exclusive || taken.WaitedFor) taken.Err = err;
        return taken;
      }
    }
    // The lock counts where the name still is the file locked, and no
    // live writer's sealed folder shows a move that the lock file no
    // longer does; else once more, on the file now bearing the name.
    if ((fd < 0 || BearsName(fd, path)) && !LiveMoveSealed(Dir)) {
      taken.Fd = fd;
      return taken;
    }
    if (fd >= 0) ::close(fd);
    if (TClock::now() >= Deadline) {
      taken.Err = EAGAIN;
      taken.WaitedFor = cMsgMoveAtWork;
      return taken;
    }
    Pause();
  }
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

// What a sealed value folder left in Dir asks for: nothing (there is none,
// or none of this library's), its removal (its files are all moved in:
// it holds nothing, or only its run file), or the move of its files.
enum class TSealedValues : uint8_t { None, Finished, Stopped };

TSealedValues SealedValues(const std::string& Dir) {
  const std::string folder = Dir + cValuesSealedFolder;
  if (!IsFolder(folder)) return TSealedValues::None;
  std::vector<std::string> names;
  try {
    names = Entries(folder);
  } catch (const Exception&) {
    return TSealedValues::None;
  }
  if (names.empty() || (names.size() == 1 && names[0] == cValuesRunFile && IsFile(folder + "/" + names[0])))
    return TSealedValues::Finished;
  // A folder that a move at work empties and removes meanwhile is none.
  return IsSealedValueRun(folder) ? TSealedValues::Stopped : TSealedValues::None;
}

// Moves the files of a sealed value set into Dir, the caller holding the
// files lock, and removes the sealed folder.
void MoveSealedValues(const std::string& Dir, const TInstallCheckpoint& Checkpoint) {
  const std::string sealed = Dir + cValuesSealedFolder + "/";
  std::vector<std::string> names;
  for (const std::string& name : Entries(sealed))
    if (IsValueSetFileName(name) && IsFile(sealed + name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    RenameFile(sealed + name, Dir + name);
    Step(Checkpoint, name.c_str());
  }
  Step(Checkpoint, "value files moved in");
  RemoveOwnFolder(WithoutDelimiter(sealed), IsOwnValueEntry, Checkpoint, "value folder emptied");
}

// What finishing stopped moves came to: nothing was due, a move was
// finished, or another finisher (or the writer) is moving, to be waited for.
enum class TFinished : uint8_t { Nothing, Moved, Busy };

// FinishInterruptedInstall with the files lock held. Each move is made
// holding the stopped run's run file: where the folder's lock file was
// deleted, two finishers may hold files locks of two files, and the run file
// keeps the second off until the first is done.
TFinished FinishLocked(const std::string& Dir) {
  bool moved = false;
  if (SealedImportDue(Dir)) {
    const std::unique_ptr<TRunFile> run = TRunFile::Claim(Dir + cImportSealedFolder, cImportRunFile);
    if (!run) return SealedImportDue(Dir) ? TFinished::Busy : TFinished::Nothing;
    // Finished by another between the look and the claim: nothing to do.
    if (SealedImportDue(Dir)) {
      InstallSealedRun(Dir);
      moved = true;
    }
  }
  switch (SealedValues(Dir)) {
    case TSealedValues::Stopped: {
      const std::unique_ptr<TRunFile> run = TRunFile::Claim(Dir + cValuesSealedFolder, cValuesRunFile);
      if (!run) return SealedValues(Dir) == TSealedValues::Stopped ? TFinished::Busy : TFinished::Nothing;
      if (SealedValues(Dir) == TSealedValues::Stopped) {
        MoveSealedValues(Dir, nullptr);
        moved = true;
      }
      break;
    }
    case TSealedValues::Finished:
      RemoveOwnFolder(Dir + cValuesSealedFolder, IsOwnValueEntry);
      break;
    case TSealedValues::None:
      break;
  }
  return moved ? TFinished::Moved : TFinished::Nothing;
}

// A move into Dir at work, for a reader that may not take the files lock
// exclusively: a live writer's sealed folder, or another holding the files
// lock exclusively (finishing a stopped move, say).
bool MoveAtWork(const std::string& Dir) {
  if (LiveMoveSealed(Dir)) return true;
  const int fd = OpenRegularFile(Dir + cFolderLockFile, O_RDONLY);
  if (fd < 0) return false;
  const bool held = Holder(fd, cFilesByte, F_WRLCK) == F_WRLCK;
  ::close(fd);
  return held;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks

TInstallLock::TInstallLock(const std::string& Directory, TWriterKind Kind) {
  const std::string dir = WithDelimiter(Directory);
  const std::string path = dir + cFolderLockFile;
  for (int attempt = 0;; ++attempt) {
    fFd = OpenLockFileForWriting(dir);
    if (fFd < 0) RaiseLockError(dir, errno);
    const int err = TryLock(fFd, cWriterByte, F_WRLCK);
    // The lock counts where the name still is the file locked; else once
    // more, on the file now bearing the name.
    if (err == 0 && BearsName(fFd, path)) {
      fHeld = true;
      // What this writer is, for those it keeps out; a file system that
      // refuses the shared lock leaves them told of a writer only.
      TryLock(fFd, Kind == TWriterKind::wkImport ? cImportKindByte : cValuesKindByte, F_RDLCK);
      return;
    }
    if (HeldByAnother(err)) fHolder = WriterAtWork(fFd);
    ::close(fFd);
    fFd = -1;
    if (err == 0 && attempt < 100) continue;
    if (HeldByAnother(err)) return;
    RaiseLockError(dir, err == 0 ? ESTALE : err);
  }
}

TInstallLock::~TInstallLock() {
  if (fFd >= 0) ::close(fFd);
}

TFilesLock::TFilesLock(const std::string& Directory, TMode Mode) : TFilesLock(Directory, Mode, WaitDeadline()) {}

TFilesLock::TFilesLock(const std::string& Directory, TMode Mode, TDeadline Deadline)
    : fPath(WithDelimiter(Directory) + cFolderLockFile) {
  const std::string dir = WithDelimiter(Directory);
  const TTaken taken = TakeFilesLock(dir, Mode, Deadline);
  if (taken.NoFile) {
    const std::string text = NoLockFileText(taken.NoFile);
    if (Mode == lmExclusive) throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fPath), text));
    throw EFOpenError(Format(cMsgFOpenError, AbsolutePath(fPath), text));
  }
  if (taken.Fd >= 0) {
    fFd = taken.Fd;
    fHeld = true;
    TFileId id{};
    if (Mode == lmShared && IdOf(fFd, id)) {
      tReading.push_back(id);
      fReading = true;
    }
    return;
  }
  if (taken.Err == 0) return;  // a reader without lock
  const std::string lockFile = AbsolutePath(dir + cFolderLockFile);
  if (Mode == lmExclusive) {
    if (taken.WaitedFor) throw EFCreateError(Format(cMsgFCreateError, lockFile, taken.WaitedFor));
    RaiseLockError(dir, taken.Err);
  }
  throw EFOpenError(Format(cMsgFOpenError, lockFile, taken.WaitedFor));
}

bool TFilesLock::StillNamed() const { return fFd >= 0 && BearsName(fFd, fPath); }

TFilesLock::~TFilesLock() {
  TFileId id{};
  if (fReading && IdOf(fFd, id)) {
    const auto at = std::find(tReading.begin(), tReading.end(), id);
    if (at != tReading.end()) tReading.erase(at);
  }
  if (fFd >= 0) ::close(fFd);
}

TRunFile::TRunFile(const std::string& Folder, const char* Name) {
  const std::string path = WithDelimiter(Folder) + Name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return;  // the folder went
    throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(path), std::strerror(err)));
  }
  // A sweep that took the new file for a gone writer's holds it, or has
  // removed it.
  const int err = TryLock(fd, cRunByte, F_WRLCK);
  if (HeldByAnother(err) || (err == 0 && !BearsName(fd, path))) {
    ::close(fd);
    return;
  }
  fFd = fd;
}

TRunFile::~TRunFile() {
  if (fFd >= 0) ::close(fFd);
}

std::unique_ptr<TRunFile> TRunFile::OfGoneWriter(const std::string& Folder, const char* Name) {
  const std::string path = WithDelimiter(Folder) + Name;
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return nullptr;
  // A read lock: taken only where no writer holds its write lock, and one
  // that keeps a writer making the file just now from taking it.
  if (TryLock(fd, cRunByte, F_RDLCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<TRunFile> run(new TRunFile);
  run->fFd = fd;
  return run;
}

bool TRunFile::Held(const std::string& Folder, const char* Name) {
  const int fd = OpenRegularFile(WithDelimiter(Folder) + Name, O_RDONLY);
  if (fd < 0) return false;
  const bool held = Holder(fd, cRunByte, F_WRLCK) == F_WRLCK;
  ::close(fd);
  return held;
}

std::unique_ptr<TRunFile> TRunFile::Claim(const std::string& Folder, const char* Name) {
  const std::string path = WithDelimiter(Folder) + Name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = OpenRegularFile(path, O_RDWR);
    // A sealed folder of an older version has none: one is made.
    if (fd < 0 && errno == ENOENT) fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    short type = F_WRLCK;
    // A run file the finisher may not write (another user's) is taken
    // shared, as a sweep takes one: no writer gets it meanwhile.
    if (fd < 0 && errno == EACCES) {
      fd = OpenRegularFile(path, O_RDONLY);
      type = F_RDLCK;
    }
    if (fd < 0) return nullptr;
    const int err = TryLock(fd, cRunByte, type);
    if (err == 0 && BearsName(fd, path)) {
      std::unique_ptr<TRunFile> run(new TRunFile);
      run->fFd = fd;
      return run;
    }
    ::close(fd);
    if (err != 0) return nullptr;
  }
  return nullptr;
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
    if (IsNetworkDirectoryFileName(name) || name == cReportFileName) names.push_back(name);
  std::sort(names.begin(), names.end());
  CheckRemovable(dir, names);
}

void InstallSealedRun(const std::string& Directory, const TInstallCheckpoint& Checkpoint) {
  const std::string dir = WithDelimiter(Directory);
  const std::string sealed = dir + cImportSealedFolder + "/";
  // The files to remove are decided once, before anything moves. Until the
  // first file of the run is moved in, every network file of the folder
  // that the run does not replace is the old network's; after that, such a
  // file may be one the run moved in, and none is removed.
  std::vector<std::string> earlier;
  if (Exists(sealed + cImportedFileNames[0])) {
    for (const std::string& name : Entries(dir))
      if (name != cConfigFileName && IsNetworkDirectoryFileName(name) && !Exists(sealed + name))
        earlier.push_back(name);
  }
  RemoveFile(dir + cConfigFileName);
  Step(Checkpoint, "settings removed");
  for (const std::string& name : earlier) RemoveFile(dir + name);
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
  std::vector<std::string> names;
  try {
    names = Entries(folder);
  } catch (const Exception&) {
    // Removed meanwhile by the move that emptied it.
    if (!Exists(folder)) return no("it is missing");
    throw;
  }
  bool required = Required == nullptr;
  for (const std::string& name : names) {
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
  const TFilesLock::TDeadline deadline = WaitDeadline();
  int writable = -1;  // not yet asked
  for (;;) {
    const bool import = SealedImportDue(dir);
    const TSealedValues values = SealedValues(dir);
    if (!import && values == TSealedValues::None) return false;
    if (writable < 0) writable = ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const std::string settings = AbsolutePath(dir + cConfigFileName);
    // Nothing moves without the files lock, and nothing is read before the
    // move is finished. A reader that may move nothing waits for a move at
    // work, and minds no sealed folder whose files are all in.
    if (writable == 0) {
      if (!import && values != TSealedValues::Stopped) return false;
      if (!MoveAtWork(dir))
        throw EFOpenError(
            Format(cMsgFOpenError, settings, import ? cMsgStoppedInstallReadOnly : cMsgStoppedValuesReadOnly));
      if (TClock::now() >= deadline) throw EFOpenError(Format(cMsgFOpenError, settings, cMsgMoveAtWork));
      Pause();
      continue;
    }
    const TTaken taken = TakeFilesLock(dir, TFilesLock::lmExclusive, deadline);
    TFinished finished = TFinished::Busy;
    if (taken.Fd >= 0) {
      struct TRelease {
        int Fd;
        ~TRelease() { ::close(Fd); }
      } release{taken.Fd};
      finished = FinishLocked(dir);
    } else if (taken.WaitedFor) {
      throw EFOpenError(Format(cMsgFOpenError, settings, taken.WaitedFor));
    } else if (!LiveMoveSealed(dir)) {
      // A live writer's move goes on whatever the lock file is (it was
      // replaced by a folder, say): waited for below. Else the move stopped.
      throw EFOpenError(Format(cMsgFOpenError, settings,
                               std::string(import ? "An import into this folder was stopped"
                                                  : "A move of value files into this folder was stopped") +
                                   ", and it cannot be finished: " + LockErrorText(dir, taken.Err)));
    }
    if (finished != TFinished::Busy) return finished == TFinished::Moved;
    // Another finisher, or the writer, is moving: its move is waited for.
    if (TClock::now() >= deadline) throw EFOpenError(Format(cMsgFOpenError, settings, cMsgMoveAtWork));
    Pause();
  }
}

std::unique_ptr<TFilesLock> LockForReading(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  for (int attempt = 0;; ++attempt) {
    FinishInterruptedInstall(dir);
    auto lock = std::make_unique<TFilesLock>(dir, TFilesLock::lmShared);
    // A writer may have stopped between the two: once more, a few times.
    if ((!SealedImportDue(dir) && SealedValues(dir) != TSealedValues::Stopped) || attempt >= 3)
      return lock->Held() ? std::move(lock) : nullptr;
  }
}

void RemoveStoppedRunFolders(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  // What FinishInterruptedInstall left of a sealed folder is a run stopped
  // before its commit point, or what stays of one moved in whole.
  for (const char* name : {cImportStagingFolder, cImportSealedFolder}) {
    const std::string folder = dir + name;
    if (!Exists(folder)) continue;
    // A live import's folder is its own, whatever it holds at this moment.
    if (TRunFile::Held(folder, cImportRunFile))
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(folder) + "/", cMsgImportAtWork));
    std::string why;
    if (!IsSealedImportRun(folder, false, &why))
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(folder),
                                 "It is no import's run (" + why + "); move it out of the network folder"));
    // Held by the run's import, which is alive: the folder's lock file was
    // deleted while it ran. Taken, it stays the caller's while the folder goes.
    const std::unique_ptr<TRunFile> gone = TRunFile::OfGoneWriter(folder, cImportRunFile);
    if (!gone && Exists(folder + "/" + cImportRunFile))
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(folder) + "/", cMsgImportAtWork));
    RemoveOwnFolder(folder, IsOwnRunEntry);
  }
  RemoveStaleValueFolders(dir);
}

// ---------------------------------------------------------------------------
// Writers of value files

TNetworkIdentity NetworkIdentity(const std::string& Directory) {
  TNetworkIdentity id;
  // One open file for the status and the bytes: they are of the same file.
  const int fd =
      ::open((WithDelimiter(Directory) + cConfigFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// The folders whose writer lock a TWriterLock of this thread holds, and
// whether it is an import plan's.
struct TWriterFolder {
  std::pair<uint64_t, uint64_t> Folder;  // device and inode
  bool Import = false;
};
thread_local std::vector<TWriterFolder> tWriterFolders;

bool FolderId(const std::string& Dir, std::pair<uint64_t, uint64_t>& Id) {
  struct stat st {};
  if (::stat(Dir.empty() ? "." : Dir.c_str(), &st) != 0) return false;
  Id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

std::vector<TWriterFolder>::iterator WriterFolder(const std::pair<uint64_t, uint64_t>& Id) {
  return std::find_if(tWriterFolders.begin(), tWriterFolders.end(),
                      [&](const TWriterFolder& F) { return F.Folder == Id; });
}

}  // namespace

TWriterLock::TWriterLock(const std::string& Directory, const std::string& Target, TWriterKind Kind) {
  const std::string dir = WithDelimiter(Directory);
  if (TValueFilesInstall::IsStagingFolder(dir)) return;
  std::pair<uint64_t, uint64_t> folder;
  const bool known = FolderId(dir, folder);
  if (known && WriterFolder(folder) != tWriterFolders.end()) return;
  auto lock = std::make_unique<TInstallLock>(dir, Kind);
  if (!lock->Held()) throw EFCreateError(Format(cMsgFCreateError, dir + Target, lock->Holder()));
  fLock = std::move(lock);
  if (!known) return;
  fFolder = folder;
  fRegistered = true;
  tWriterFolders.push_back({folder, Kind == TWriterKind::wkImport});
}

TWriterLock::~TWriterLock() {
  if (!fRegistered) return;
  const auto it = WriterFolder(fFolder);
  if (it != tWriterFolders.end()) tWriterFolders.erase(it);
}

bool TWriterLock::HeldForImport(const std::string& Directory) {
  std::pair<uint64_t, uint64_t> folder;
  if (!FolderId(WithDelimiter(Directory), folder)) return false;
  const auto it = WriterFolder(folder);
  return it != tWriterFolders.end() && it->Import;
}

TValueFilesInstall::TValueFilesInstall(const std::string& Directory, const TInstallCheckpoint& Checkpoint,
                                       const TNetworkIdentity* Opened, const char* Replaced)
    : fDirectory(WithDelimiter(Directory)), fReplaced(Replaced), fCheckpoint(Checkpoint) {
  if (IsStagingFolder(fDirectory)) {
    fNested = true;
    fStaging = fDirectory;
    return;
  }
  fOpened = Opened != nullptr;
  fNetwork = fOpened ? *Opened : NetworkIdentity(fDirectory);
  for (int attempt = 0;; ++attempt) {
    const std::string name = "kovra_values." + std::to_string(::getpid()) + "-" + std::to_string(gStagingCounter++) + ".tmp";
    const std::string staging = fDirectory + name + "/";
    if (::mkdir(staging.c_str(), 0777) != 0) {
      const int err = errno;
      if (err == EEXIST && attempt < 1000) continue;
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fDirectory + name), std::strerror(err)));
    }
    Step(fCheckpoint, "value folder made");
    // The run file before anything else, held while the set is the
    // writer's: a later writer leaves the folder alone. A folder that went
    // meanwhile (a sweep took it for one whose writer died before it made
    // its run file) is given up for the next.
    try {
      fRun = std::make_unique<TRunFile>(staging, cValuesRunFile);
    } catch (...) {
      ::rmdir(staging.c_str());
      throw;
    }
    if (fRun->Made()) {
      fStaging = staging;
      break;
    }
    fRun.reset();
    ::rmdir(staging.c_str());
    if (attempt >= 1000)
      throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(staging + cValuesRunFile), cMsgMoveAtWork));
  }
}

TValueFilesInstall::~TValueFilesInstall() {
  for (auto& [name, stream] : fFiles) stream.reset();
  if (fNested) {
    if (!fDone)
      for (const auto& [temp, target] : fNestedFiles) ::unlink(temp.c_str());
    fNestedLocks.clear();
    return;
  }
  // A set sealed but not moved in whole stays for the next open to finish.
  if (!fSealed) RemoveOwnFolder(WithoutDelimiter(fStaging), IsOwnValueEntry);
  fRun.reset();
}

bool TValueFilesInstall::IsStagingFolder(const std::string& Directory) {
  const std::string dir = WithoutDelimiter(Directory);
  const size_t slash = dir.rfind('/');
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (IsValueStagingName(name)) return IsFile(dir + "/" + cValuesRunFile);
  // The run of an import plan of this thread: its value files go in with
  // its network, the plan holding the folder's writer lock.
  return name == cImportStagingFolder && IsFile(dir + "/" + cImportRunFile) &&
         TWriterLock::HeldForImport(slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1));
}

TKvStream& TValueFilesInstall::Create(const std::string& Name) {
  for (auto& [name, stream] : fFiles)
    if (name == Name) throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(fStaging + Name), "It exists"));
  std::unique_ptr<TKvFileStream> file;
  if (fNested) {
    file = CreateTempFileStream(fStaging + Name);
    fNestedLocks.emplace_back(file->Handle());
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
    fNestedLocks.clear();
    return;
  }
  // The set's files: those made here, and those writers given the staging
  // folder as their directory wrote into it.
  std::vector<std::string> names;
  for (const std::string& name : Entries(fStaging))
    if (IsValueSetFileName(name) && IsFile(fStaging + name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    fDone = true;
    return;
  }
  // Not synced to the disk, as a single replaced file is not: the order of
  // the renames keeps the set whole whenever a process stops, and a sync
  // would cost a small attribute run more than its own work.
  Step(fCheckpoint, "value files written");
  const std::string sealed = fDirectory + cValuesSealedFolder;
  const TFilesLock::TDeadline deadline = WaitDeadline();
  for (;;) {
    TFilesLock lock(fDirectory, TFilesLock::lmExclusive, deadline);
    if (FinishLocked(fDirectory) != TFinished::Busy) {
      // A live import's folder: the lock file was deleted while it ran, and
      // it may move its network in (it waits for this set's folder only
      // once it looks, which may have been before this set was made).
      if (LiveImportRun(fDirectory))
        throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(sealed), cMsgImportAtWork));
      if (NetworkIdentity(fDirectory) != fNetwork)
        throw Exception(Format(fOpened ? fReplaced : cMsgReplacedWhileWritten, fDirectory));
      Step(fCheckpoint, "network checked");
      // The files lock is still the folder's: else once more, on the lock
      // file now bearing the name.
      if (lock.StillNamed()) {
        if (Exists(sealed))
          throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(sealed),
                                     "A file or folder of that name, which is not this library's, is in the way"));
        CheckRemovable(fDirectory, names);
        RenameFile(WithoutDelimiter(fStaging), sealed);
        fSealed = true;
        Step(fCheckpoint, "value files sealed");
        MoveSealedValues(fDirectory, fCheckpoint);
        fDone = true;
        break;
      }
    }
    if (TClock::now() >= deadline) throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(sealed), cMsgMoveAtWork));
    Pause();
  }
  fRun.reset();
  // What stopped writers of these files left.
  RemoveStaleValueFolders(fDirectory);
  for (const std::string& name : names) RemoveStaleTempFiles(fDirectory + name);
}

std::unique_ptr<TFilesLock> LockForImportMove(const std::string& Directory) {
  const std::string dir = WithDelimiter(Directory);
  const TFilesLock::TDeadline deadline = WaitDeadline();
  for (;;) {
    while (LiveValueRun(dir)) {
      if (TClock::now() >= deadline)
        throw EFCreateError(Format(cMsgFCreateError, AbsolutePath(dir + cImportSealedFolder), cMsgValuesAtWork));
      Pause();
    }
    auto lock = std::make_unique<TFilesLock>(dir, TFilesLock::lmExclusive, deadline);
    // A writer of values may have made its folder while this one waited.
    if (!LiveValueRun(dir)) return lock;
  }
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
    const std::string folder = dir + name;
    if (!IsValueStagingName(name) || !IsFolder(folder)) continue;
    // The lock decides, not the process id in the name: a writer in
    // another pid namespace or on another host has an id that means
    // nothing here, and a process of that id here may be another program.
    if (const std::unique_ptr<TRunFile> gone = TRunFile::OfGoneWriter(folder, cValuesRunFile)) {
      if (IsSealedValueRun(folder)) RemoveOwnFolder(folder, IsOwnValueEntry);
      continue;
    }
    if (Exists(folder + "/" + cValuesRunFile)) continue;  // a live writer's, or one that cannot be told
    // No run file: its writer is making it (and gives the folder up when
    // the folder is gone), or died before, or while the folder was being
    // removed. What is there now is a gone writer's; a run file made
    // meanwhile keeps the folder.
    std::vector<std::string> entries;
    try {
      entries = Entries(folder);
    } catch (const Exception&) {
      continue;
    }
    if (!std::all_of(entries.begin(), entries.end(), [&](const std::string& Entry) {
          return Entry != cValuesRunFile && IsOwnValueEntry(Entry) && IsFile(folder + "/" + Entry);
        }))
      continue;
    for (const std::string& entry : entries) ::unlink((folder + "/" + entry).c_str());
    ::rmdir(folder.c_str());
  }
}

}  // namespace kovra
