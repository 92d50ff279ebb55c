// Moving new files into a network folder so that the folder always holds
// one network whole, and finishing a move that a killed or failed writer
// left half done.
//
// Two kinds of writer move files in:
//   - an import writes every file of its run into the staging folder
//     "kovra_import.tmp" inside the output folder. Once the run is complete
//     and its files are on the disk, the staging folder is renamed to the
//     sealed folder "kovra_import.new": from then on it holds a whole
//     network, and the move into the output folder only goes forward. The
//     folder's old settings file is removed first; that is the commit point.
//     From there the folder holds no settings file until the new one is
//     moved in last, and a folder without a settings file whose sealed
//     folder is a recognisable run is a move that stopped;
//   - the value files (attribute, limit, external-id and road-name files) of
//     one writer, which belong together (the two files of an external-id or
//     road-name pair, or everything one attribute run writes), are written
//     into a staging folder of their own, "kovra_values.<pid>-<n>.tmp", then
//     sealed as "kovra_values.new" and moved in, file by file. A sealed
//     value folder whose writer is gone is a move that stopped.
// Opening the network, importing into the folder or writing value files
// there finishes a stopped move before anything else, so whenever a writer
// stops the folder opens as the old network (or old values) whole or as the
// new one whole, never as a mix:
//   - before the seal the folder is untouched; a staging folder left behind
//     is removed by the next writer (an import's by the next import, a value
//     writer's by the next writer of values or import) once its writer is
//     gone;
//   - after it the sealed folder holds what is still to be moved.
// A sealed folder is acted on only when it is recognisably one this library
// made (see IsSealedImportRun and IsSealedValueRun); a user's folder or file
// of that name is never moved or removed. A sealed value folder that is
// empty, or holds only its run file, is a move finished but for its removal.
//
// Run files. A writer's own folder (the import's staging folder, a value
// staging folder) holds a run file that the writer makes first and keeps
// locked for as long as the folder is its own; the lock moves with the
// folder when it is sealed. A folder whose run file's lock is free is one
// whose writer is gone: only such a folder is removed, or finished, by
// another, whatever the process ids say (a writer in another pid namespace
// or on another host has an id that means nothing here). A sealed folder
// whose run file is held is a move at work, which others wait for.
//
// Locks. The folder's lock file "kovra_import.lock" (made by the first
// writer, never removed) carries three locks, each an open file
// description's byte-range lock: the system releases them when the process
// ends, also when it is killed, and a network file system passes them to
// its server.
//   - the writer lock: an import or an attribute run holds it from its start
//     to its end, a save of an open network while it writes (TWriterLock),
//     so two never write into one folder at once;
//   - the files lock: held exclusively while files are moved in (and while a
//     stopped move is finished), and shared while a network's files are
//     opened, so a reader never opens half of a move;
//   - the gate: a writer that wants the files lock holds it exclusively
//     from the start of its wait, and a reader passes it (shared, for a
//     moment) before it takes the files lock shared: a waiting writer keeps
//     new readers out, so readers that follow each other without pause
//     cannot keep a writer out for ever.
// A lock is held on the file that bears the lock file's name: after taking
// it, the taker checks that the name still refers to the file it locked,
// and takes it again on the file now bearing the name when not (a user may
// delete the lock file). A writer's run file keeps others off its folder
// also when its lock file was deleted.
// A lock that cannot be taken for any reason but another holder is never
// taken for held: the writer is refused, naming the folder and the reason.
// A lock file that is no regular file (a folder, a link, a FIFO) is never
// opened as one: every writer and reader is refused, naming it and what it
// is.
//
// Two more bytes of the lock file tell who holds the writer lock: its holder
// keeps a shared lock on byte 3 (an import) or byte 4 (a writer of value
// files), so a writer refused is told which it met.
//
// Where the lock file was deleted or replaced while writers worked, their
// files locks may be held on two files: an import and a writer of values
// then keep each other off through their run files, each shown before it
// looks for the other's. An import waits, before its commit point and
// without the files lock, while a live writer of values has a folder there;
// a writer of values refuses to seal its set while a live import has one,
// checks the folder's network after that, and checks that its files lock
// is still the one bearing the lock file's name right before its seal. A
// finisher of a stopped move holds the stopped run's run file while it
// moves, so two finishers take turns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kovra_io.h"
#include "platform/kovra_sysutils.h"

struct flock;

namespace kovra {

// The folders of an import run, inside the output folder (the same file
// system, so files move by renaming): the run being written, and the
// complete run being moved in.
inline constexpr const char* cImportStagingFolder = "kovra_import.tmp";
inline constexpr const char* cImportSealedFolder = "kovra_import.new";
// The sealed folder of a set of value files, and the file that marks a
// value staging or sealed folder as one of this library's (its writer holds
// a lock on it while it writes).
inline constexpr const char* cValuesSealedFolder = "kovra_values.new";
inline constexpr const char* cValuesRunFile = "kovra_values.run";
// The run file of an import's staging folder (kept in the sealed folder).
inline constexpr const char* cImportRunFile = "kovra_import.run";
// The folder's lock file.
inline constexpr const char* cFolderLockFile = "kovra_import.lock";

inline constexpr const char* cMsgImportAtWork = "Another import is writing into this folder";
// What a writer refused by a holder that does not say what it is meets (a
// program of an older version of this library).
inline constexpr const char* cMsgWriterAtWork = "Another program is writing into this folder";
// What a reader without write access meets where a move is due.
inline constexpr const char* cMsgStoppedInstallReadOnly =
    "An import into this folder was stopped; open it once with write access to finish it";
inline constexpr const char* cMsgReplacedSinceOpened = "The network in %s was replaced since it was opened";
// What a writer of values given the network they are meant for meets where
// the folder holds another.
inline constexpr const char* cMsgNotTheNetworkMeant =
    "The network in %s was replaced: it is not the network these values were meant for";
// What a writer meets where another program writes value files into the
// folder (and holds the writer lock, or a run file of its own).
inline constexpr const char* cMsgValuesAtWork = "Another program is writing value files into this folder";
// What a set of values whose network was replaced while it was written meets.
inline constexpr const char* cMsgReplacedWhileWritten =
    "The network in %s was replaced while its value files were written";
// The writers of a folder, as its writer lock tells them apart.
enum class TWriterKind : uint8_t { wkImport, wkValues };
inline constexpr const char* cMsgStoppedValuesReadOnly =
    "A move of value files into this folder was stopped; open it once with write access to finish it";
// What a wait for the files lock that ended without it waited for.
inline constexpr const char* cMsgMoveAtWork = "Another program is moving files into this folder";
inline constexpr const char* cMsgMoveWaiting = "Another program is waiting to move files into this folder";
inline constexpr const char* cMsgReadersAtWork =
    "Other programs kept reading the network in this folder throughout the wait";

// The writer lock of a folder, taken without waiting.
class TInstallLock {
public:
  // Held() is false when another writer holds the lock. Any other failure
  // (the lock file cannot be made or opened for writing, the file system
  // refuses the lock) raises EFCreateError "Cannot create file
  // "<Directory>/kovra_import.lock". The folder cannot be locked: <reason>".
  // Kind: what the holder writes, for the message of a writer it refuses.
  explicit TInstallLock(const std::string& Directory, TWriterKind Kind = TWriterKind::wkImport);
  ~TInstallLock();
  TInstallLock(const TInstallLock&) = delete;
  TInstallLock& operator=(const TInstallLock&) = delete;
  bool Held() const { return fHeld; }
  // Who holds the lock, when not Held: cMsgImportAtWork, cMsgValuesAtWork
  // or, for a holder that does not say, cMsgWriterAtWork.
  const char* Holder() const { return fHolder; }

private:
  int fFd = -1;
  bool fHeld = false;
  const char* fHolder = cMsgWriterAtWork;
};

// The files lock of a folder.
class TFilesLock {
public:
  enum TMode : uint8_t { lmShared, lmExclusive };
  using TDeadline = std::chrono::steady_clock::time_point;
  // Waits for the lock while another holds it, or while a live writer's
  // sealed folder is there (FolderLockWait); an exclusive taker holds the
  // gate from the start of its wait. Exclusive: raises EFCreateError as
  // TInstallLock for any failure, and when the wait ends without the lock,
  // saying what it waited for (cMsgReadersAtWork, cMsgMoveAtWork,
  // cMsgMoveWaiting). Shared (a reader): a folder without a lock file, or
  // one whose lock file cannot be opened or locked, is read without the
  // lock (Held() false); only a wait that ends without it raises
  // EFOpenError naming the lock file and what it waited for.
  TFilesLock(const std::string& Directory, TMode Mode);
  // The same, the wait ending at Deadline: one limit for a whole wait made
  // of several.
  TFilesLock(const std::string& Directory, TMode Mode, TDeadline Deadline);
  ~TFilesLock();
  TFilesLock(const TFilesLock&) = delete;
  TFilesLock& operator=(const TFilesLock&) = delete;
  bool Held() const { return fHeld; }
  // True while the lock file's name still refers to the file locked: a lock
  // file deleted or replaced since takes the lock out of sight.
  bool StillNamed() const;

private:
  std::string fPath;  // the lock file
  int fFd = -1;
  bool fHeld = false;
  bool fReading = false;  // a reader's, counted for its thread
};

// Raises the error that removing or replacing an entry of Directory would
// give, before any is touched: EWriteError "Cannot delete file "%s". %s"
// naming the first entry with a network directory file's name (or the
// report's) that the user may not remove or replace (a folder, the folder
// not writable, the sticky bit on a file of another user, an immutable or
// append-only file).
// An import checks this before its commit point.
void CheckInstallable(const std::string& Directory);

// Called between the steps of a move with the step's name.
using TInstallCheckpoint = std::function<void(const char* Step)>;

// Moves the sealed run into Directory (with a trailing delimiter), the
// caller holding the files lock (and a finisher the run's run file):
// removes the settings file ("settings removed"), then, unless a file has
// been moved in already, every other file of a network directory that the
// run does not replace ("earlier files removed"; which files, is decided
// once before anything moves); renames the run's files over the old ones,
// coord3.bin first, the others of cImportedFileNames in their order, then
// any other file of the run, its report among them (one step each, named
// after the file), syncs the folder, renames the settings file in last (its
// step) and removes the sealed folder and the files it made. Every step may
// be repeated after a stop: what was done is not done again. Failures raise
// the file's error; the sealed folder then stays.
void InstallSealedRun(const std::string& Directory, const TInstallCheckpoint& Checkpoint = nullptr);

// True when Folder (a path) is a folder, not a link, that holds a settings
// file (unless Settings is false) and otherwise only regular files with the
// name of a network directory file, of the report, of a run's end-vertex
// files or of their temporary files (at any depth), its run file and the
// probe file of a check for write access: a run an import made. Why tells
// what else it holds.
bool IsSealedImportRun(const std::string& Folder, bool Settings = true, std::string* Why = nullptr);
// True when Folder is a folder, not a link, that holds cValuesRunFile and
// otherwise only regular files with a value file's name (or the spatial
// index's or the report's, which their writers move in as a set of one) or
// of their temporary files.
bool IsSealedValueRun(const std::string& Folder, std::string* Why = nullptr);

// True when Directory holds no settings file and a sealed import folder
// (recognisable or not).
bool InstallInterrupted(const std::string& Directory);

// Finishes what stopped writers left in Directory before it is read or
// written: the move of a sealed import run (when Directory has no settings
// file), then the move of a sealed value set (and the removal of one whose
// files are all moved in), each under the files lock and only when still to
// do. A move that a live writer makes is waited for (FolderLockWait).
// Returns true when it moved anything. When a move is due but cannot be
// done it raises EFOpenError naming the settings file, and moves nothing:
// for a reader that may not write into the folder cMsgStoppedInstallReadOnly
// or cMsgStoppedValuesReadOnly, for a wait that ends what it waited for,
// for a lock that cannot be taken the lock error. A sealed import folder
// that is no recognisable run is left alone: the settings file's error then
// says what it holds.
bool FinishInterruptedInstall(const std::string& Directory);

// Removes what runs stopped before their commit point left in Directory:
// the import's staging folder, a sealed import folder beside a settings
// file, and value staging folders whose writers are gone. The caller holds
// the writer lock. An import's folder whose run file a live writer holds
// (its lock file was deleted) is refused with cMsgImportAtWork, whatever it
// holds. An entry of those names that is not recognisably this library's is
// left alone and refused: EFCreateError "Cannot create file "<entry>". <what
// it holds>; move it out of the network folder". A run's own folder may hold
// the temporary files of its files at any depth (a temporary of a
// temporary) and the probe file of a check for write access.
void RemoveStoppedRunFolders(const std::string& Directory);

// Finishes what stopped writers left in Directory (FinishInterruptedInstall)
// and takes its files lock shared, for reading the network's files while no
// move is under way. Null when the folder is read without the lock (see
// TFilesLock).
std::unique_ptr<TFilesLock> LockForReading(const std::string& Directory);

// The run file of a writer's own folder: made anew and locked (a byte-range
// lock of its open file description) for as long as the folder is the
// writer's; whoever may read it can test the lock.
class TRunFile {
public:
  // Makes Folder/Name and locks it. Made() is false when the folder went,
  // or a sweep took the new file, before the lock was taken: the folder is
  // no longer the writer's. Any other failure raises EFCreateError naming
  // the file. Where the file system has no locks the file is made
  // unlocked, and no other writer removes the folder then.
  TRunFile(const std::string& Folder, const char* Name);
  ~TRunFile();
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;
  bool Made() const { return fFd >= 0; }
  // The run file Folder/Name of a writer that is gone, locked by the
  // caller while it removes the folder; null when there is none, when a
  // live writer holds it or when its lock cannot be taken.
  static std::unique_ptr<TRunFile> OfGoneWriter(const std::string& Folder, const char* Name);
  // True when a live writer holds the run file Folder/Name (tested without
  // taking the lock: a reader without write access can ask too).
  static bool Held(const std::string& Folder, const char* Name);
  // The run file Folder/Name of a stopped move, taken over by its finisher:
  // locked as its writer locked it, so that one finisher moves at a time
  // (made when the folder has none, as a run of an older version). Null
  // when its writer or another finisher holds it, or the folder is gone.
  static std::unique_ptr<TRunFile> Claim(const std::string& Folder, const char* Name);

private:
  TRunFile() = default;
  int fFd = -1;
};

// What tells one network of a folder from the next: its settings file as
// the file system knows it (device, inode, modification time) and its
// bytes. The bytes alone are not enough: a re-import of the same roads in
// another order writes the same settings file byte for byte. An import (and
// every writer of the settings file) makes its settings file while the old
// one still exists and renames it over the old one, so the new network's
// settings file is another inode. Exists is false for a folder without a
// settings file (or one that cannot be read).
struct TNetworkIdentity {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Modified = 0;  // ns since the epoch
  std::string Settings;
  bool operator==(const TNetworkIdentity&) const = default;
};
// The identity of the network in Directory now.
TNetworkIdentity NetworkIdentity(const std::string& Directory);

// The writer lock of a network folder for a writer of the file Target there
// that is not an import: a save of an open network, an attribute run, the
// road-name builder. A writer that runs inside another writer of the same
// folder on the same thread (the road-name builder that an attribute run
// calls, a save from an attribute run's handler) shares the outer writer's
// lock; a writer into a value staging folder takes none, as the staging
// folder's writer holds the lock of its network folder.
//
// A lock of kind wkImport is the lock of an import plan: a caller that
// imports a network and then writes value files for it holds it from before
// the import to its last value file, and the import run of this thread
// shares it too (an import made from a value writer's handler does not).
class TWriterLock {
public:
  // Raises EFCreateError "Cannot create file "<Directory><Target>". <who
  // holds it (TInstallLock::Holder)>" while another writer holds the lock,
  // and TInstallLock's errors.
  TWriterLock(const std::string& Directory, const std::string& Target, TWriterKind Kind = TWriterKind::wkValues);
  ~TWriterLock();
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;
  // True when a lock of kind wkImport of this thread holds Directory.
  static bool HeldForImport(const std::string& Directory);

private:
  std::unique_ptr<TInstallLock> fLock;  // null when an outer writer holds it
  std::pair<uint64_t, uint64_t> fFolder;  // device and inode, while registered
  bool fRegistered = false;
};

// A set of value files that replace their namesakes in a network folder
// together. Files are written under Path(name) into a staging folder of the
// writer's own; Commit seals it and moves them in under the files lock. A
// set that is destroyed without Commit leaves the folder as it was and
// removes its staging folder. The writer holds the folder's writer lock
// (TWriterLock) from before the set is made until it is committed.
//
// The network the values were written for must still be the folder's when
// they are moved in: Commit refuses to move them when the folder's network
// (its identity) changed since the set was made (cMsgReplacedWhileWritten),
// or, for a set given the identity of the network they are for (the network
// a save's network opened, say), since then (the message given, by default
// cMsgReplacedSinceOpened); the folder's files then stay as they are.
//
// A writer given a staging folder as its directory (an attribute run that
// stages several outputs in one set) writes its files straight into it: a
// set made on a staging folder renames each file into it on Commit.
class TValueFilesInstall {
public:
  // Opened: the network the values belong to, as the writer opened it (a
  // save of an open network); null takes the folder's network now. Replaced:
  // the message of a Commit beside another network than Opened.
  explicit TValueFilesInstall(const std::string& Directory, const TInstallCheckpoint& Checkpoint = nullptr,
                              const TNetworkIdentity* Opened = nullptr,
                              const char* Replaced = cMsgReplacedSinceOpened);
  ~TValueFilesInstall();
  TValueFilesInstall(const TValueFilesInstall&) = delete;
  TValueFilesInstall& operator=(const TValueFilesInstall&) = delete;

  // The staging folder (with a trailing delimiter), where the set's files
  // are written under their own names.
  const std::string& Folder() const { return fStaging; }
  // Creates the value file Name of the set (in the staging folder; inside a
  // staging folder, under a temporary name beside its target) and returns
  // the stream it is written through, which Commit closes.
  TKvStream& Create(const std::string& Name);
  // Closes the files (a failed flush raises), seals the set and moves its
  // files into the folder (nothing happens when the set holds no file).
  // Steps: "value files written", "value files sealed", then one per file
  // moved in (its name), "value files moved in" and, with the sealed folder
  // empty but not yet removed, "value folder emptied" (the constructor's
  // step is "value folder made", before the run file). Before the seal it
  // finishes what stopped writers left, refuses while a live import has a
  // folder there (cMsgImportAtWork: its lock file was deleted), checks that
  // the folder's network is the one the set was made for (or the one given
  // as opened; step "network checked" follows) and that every file it
  // replaces may be replaced (CheckInstallable's errors), and takes its
  // files lock again when the lock file's name no longer refers to it.
  void Commit();
  // True when Directory is a value staging folder of a live writer, or the
  // staging folder of an import run under an import plan of this thread
  // (TWriterLock of kind wkImport on its output folder): value files written
  // there go in with the run's network (TBaseImport::OnRunStaged).
  static bool IsStagingFolder(const std::string& Directory);

private:
  std::string fDirectory;  // the network folder, with a trailing delimiter
  std::string fStaging;    // with a trailing delimiter
  bool fNested = false;    // fDirectory is itself a staging folder
  std::vector<std::pair<std::string, std::unique_ptr<TKvBufferedStream>>> fFiles;
  std::vector<std::pair<std::string, std::string>> fNestedFiles;  // temporary name, target
  std::vector<TTempFileLock> fNestedLocks;                         // held until renamed or removed
  std::unique_ptr<TRunFile> fRun;  // cValuesRunFile, locked while the set is the writer's
  TNetworkIdentity fNetwork;   // the network the set is written for
  bool fOpened = false;        // fNetwork is the one a save's network opened
  const char* fReplaced = cMsgReplacedSinceOpened;
  TInstallCheckpoint fCheckpoint;
  bool fSealed = false;
  bool fDone = false;
};

// The files lock of Directory, taken exclusively for an import's move once
// no live writer of values has a folder there (its lock file was deleted
// while it wrote): a writer that has checked the folder's network finishes
// its move first. The wait, without the files lock, and the lock's own share
// one limit; one that ends raises EFCreateError naming the sealed folder
// with cMsgValuesAtWork, and TFilesLock's errors.
std::unique_ptr<TFilesLock> LockForImportMove(const std::string& Directory);

// Removes the value staging folders of writers that are gone from
// Directory: those whose run file's lock is free (taken while they go),
// and those without run file that hold nothing, or nothing but value files
// (a writer makes its run file before anything else; one that is making it
// finds its folder gone and makes another). A folder holding anything else
// stays.
void RemoveStaleValueFolders(const std::string& Directory);

// Test seams: the call that takes and tests the byte-range locks (fcntl
// with F_OFD_SETLK; a test may make it fail as a network file system can),
// and how long a lock held by another is waited for. Null and a negative
// wait restore the defaults (fcntl, 60000 ms).
using TLockCall = int (*)(int Fd, int Cmd, struct flock* Lock);
void SetFolderLockCall(TLockCall Call);
void SetFolderLockWait(int32_t Milliseconds);
// Called at every step of every move in this process, after the writer's
// own checkpoint; null for none.
void SetInstallCheckpoint(TInstallCheckpoint Checkpoint);

}  // namespace kovra
