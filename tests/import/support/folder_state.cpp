/*
 * Snapshots a folder's direct entries as a name-to-bytes map, then compares a later snapshot with
 * an earlier one and reports each entry that was added, changed or removed. Callers take
 * FolderState before a run and pass it to NoFileOfRunRemains afterwards.
 */
#include "import/support/folder_state.h"

#include <filesystem>

#include "network/kovra_networkinstall.h"
#include "support/test_files.h"

namespace kovra::testsupport {

TFolderState FolderState(const std::string& Dir) {
  TFolderState state;
  std::error_code ec;
  // Passing ec keeps this from throwing, and a missing Dir gives an empty state.
  if (!std::filesystem::is_directory(Dir, ec)) return state;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) {
    // The folder's lock file is made by the first writer and stays, empty.
    if (e.path().filename() == cFolderLockFile) continue;
    // Entries that are neither regular files nor folders are not recorded.
    if (e.is_regular_file())
      state[e.path().filename().string()] = ReadBytes(e.path().string());
    else if (e.is_directory())
      state[e.path().filename().string() + "/"] = "";  // a folder left behind counts too
  }
  return state;
}

::testing::AssertionResult NoFileOfRunRemains(const TFolderState& Before, const std::string& Dir) {
  const TFolderState after = FolderState(Dir);
  std::string faults;
  for (const auto& [name, bytes] : after) {
    auto it = Before.find(name);
    if (it == Before.end())
      faults += " added " + name + ";";
    else if (it->second != bytes)
      faults += " changed " + name + ";";
  }
  for (const auto& [name, bytes] : Before)
    if (!after.count(name)) faults += " removed " + name + ";";
  // Each difference is listed, for example "dir: added a.tmp; removed b;".
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Dir << ":" << faults;
}

}  // namespace kovra::testsupport
