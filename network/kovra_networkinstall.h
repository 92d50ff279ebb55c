// Moving an imported network into its folder, and finishing a move that a
// killed or failed import left half done.
//
// An import writes every file of its run into the staging folder inside the
// output folder. Once the run is complete and its files are on the disk, the
// staging folder is renamed to the sealed folder: from then on it holds a
// whole network, and the move into the output folder only goes forward. The
// folder's old settings file is removed first; that is the commit point.
// From there the folder holds no settings file until the new one is moved
// in last, and a folder without a settings file whose sealed folder exists
// is a move that stopped: opening the network (or importing into the folder)
// finishes it before anything else. So whenever a run stops, the folder
// opens as the old network whole or as the new one whole:
//   - before the old settings file is removed, the folder holds the old
//     network untouched; a sealed folder left beside it is removed by the
//     next import;
//   - after it, the sealed folder holds the new network (the files not yet
//     moved), the folder the new network's files already moved and the old
//     network's files not yet replaced or removed, without settings file, so
//     it is never opened as a mix.
#pragma once

#include <functional>
#include <string>

namespace kovra {

// The folders of an import run, inside the output folder (the same file
// system, so files move by renaming): the run being written, and the
// complete run being moved in.
inline constexpr const char* cImportStagingFolder = "kovra_import.tmp";
inline constexpr const char* cImportSealedFolder = "kovra_import.new";

// The folder's lock for writing a network into it: an import holds it from
// the start of its run to its end, finishing a move takes it, so two never
// move files at once. It is the folder's own flock, released by the system
// when the process ends (also when it is killed). A file system that has no
// such locks is written without.
class TInstallLock {
public:
  // Tries to take the lock of Directory without waiting.
  explicit TInstallLock(const std::string& Directory);
  ~TInstallLock();
  TInstallLock(const TInstallLock&) = delete;
  TInstallLock& operator=(const TInstallLock&) = delete;
  // False when another holds the lock.
  bool Held() const { return fHeld; }

private:
  int fFd = -1;
  bool fHeld = false;
};

// Raises the error removing it would give (EWriteError "Cannot delete file
// "%s". Is a directory") when an entry of Directory that has the name of a
// network directory file is a folder: the move could neither remove nor
// replace it. An import checks this before its commit point.
void CheckInstallable(const std::string& Directory);

// Called between the steps of a move with the step's name.
using TInstallCheckpoint = std::function<void(const char* Step)>;

// Moves the sealed run into Directory (with a trailing delimiter), the
// caller holding the lock: removes the settings file ("settings removed"),
// then, unless a file has been moved in already, every other file of a
// network directory that the run does not replace ("earlier files
// removed"); renames the run's files over the old ones, coord3.bin first,
// the others of cImportedFileNames in their order, then any other file of
// the run (one step each, named after the file), syncs the folder, renames
// the settings file in last (its step) and removes the sealed folder. Every
// step may be repeated after a stop: what was done is not done again.
// Failures raise the file's error; the sealed folder then stays.
void InstallSealedRun(const std::string& Directory, const TInstallCheckpoint& Checkpoint = nullptr);

// True when Directory holds no settings file and a sealed folder.
bool InstallInterrupted(const std::string& Directory);

// Finishes the move of an interrupted install (InstallSealedRun) when
// Directory is one and no import is at work there; true when it did.
bool FinishInterruptedInstall(const std::string& Directory);

}  // namespace kovra
