// "Go !" of the import tab without the widgets: the tab's state is turned
// into a plan (texts converted, fields and Execute calls listed in order)
// before anything is touched, and the plan is run on TImport and
// TImportAttributes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/studio_functions.h"
#include "app/core/studio_networklist.h"
#include "foundation/kovra_progress.h"
#include "import/kovra_importattributes.h"

namespace studio {

inline constexpr const char* cMsgScanFirst = "Scan the input files first (Scan Files)";
inline constexpr const char* cMsgAllowLoops = "Are you really sure loop links should be allowed?";
inline constexpr const char* cMsgMidRecords = "The MIF and MID files do not have the same number of records";
inline constexpr const char* cMsgAddFilesFirst = "Add one more files first";
inline constexpr const char* cMsgNothingToImport =
    "There is nothing to import: the file list is empty. Add Files first.";
inline constexpr const char* cOutputNotSet = "< not set >";

// --- the code-page list ---------------------------------------------------------

struct TCodePageEntry {
  uint16_t Number;  // 0 for entry 0, "Auto-detect codepage"
  const char* Description;
};
inline constexpr int cCodePageEntryCount = 40;
extern const std::array<TCodePageEntry, cCodePageEntryCount> cCodePageEntries;
// The entry's text: "Auto-detect codepage", or the number, " — " (an em
// dash) and the description.
std::string CodePageEntryText(int Entry);

// --- coordinate presets ----------------------------------------------------------------

struct TCoordPreset {
  const char* CoordSys;
  int32_t EPSG;
  std::string Prj;
};
const TCoordPreset& PresetWGS84();
const TCoordPreset& PresetBNG();

// --- Go ------------------------------------------------------------------------------

// What Go reads from the tab.
struct TImportState {
  std::vector<std::string> Files;
  // The field lists hold entries (a Scan has run); before any Scan they are empty.
  bool FieldsListed = false;
  // Field number of each list's chosen entry; -1 for "<pick a field>".
  std::array<int32_t, cFieldListCount> Fields;
  // The chosen entry's field name; "" for "<pick a field>".
  std::array<std::string, cFieldListCount> FieldNames;
  std::string CoordSys, Prj, EPSG;
  bool AllowLoops = false;
  std::string MaxNodesPerCell = "50";
  std::string EncryptionKey = "0";
  int CodePageEntry = 0;      // index into cCodePageEntries
  std::string OutputFolder;

  TImportState() { Fields.fill(-1); }
};

// One Execute of the attribute import, in the order Go makes them.
enum class TAttributeStep : uint8_t { asAttribute, asExternalIDint, asExternalIDstring, asRoadname, asLimit };
struct TAttributeCall {
  TAttributeStep Step;
  int32_t FileIndex;  // RoadNameFileIndex or LimitFileIndex (1..3); 0 for the others
  int32_t Field;      // 0-based field number
  bool operator==(const TAttributeCall&) const = default;
};

struct TImportPlan {
  std::vector<std::string> Files;
  int32_t ZFromField = -1, ZToField = -1;  // both set or neither
  std::string CoordSys, Prj;
  std::optional<int32_t> EPSG;
  // The unit of shapefiles without .prj, which take the boxes' system
  // (CheckCoordinateBoxes); cuUnknown leaves it to the files.
  kovra::TCoordinateUnit CoordinateUnit = kovra::cuUnknown;
  bool AllowLoops = false;
  int32_t MaxNodesPerCell = 50;
  int64_t EncryptionKey = 0;  // 0, or 1 to 4294967295
  std::string Directory;
  // "DAT", "DBF" or "MID": the attribute tables beside the input files.
  std::string TableExt;
  kovra::TFileKind Kind = kovra::TFileKind::fkDBF;
  // CodepageCSV and CodepageDbf of the attribute import: the code page
  // chosen for every table, or 0 with "Auto-detect codepage", where each
  // table is read in its own (a .cpg, a .tab's or a .mif's Charset).
  uint16_t CodePage = 0;
  std::vector<TAttributeCall> Calls;
  // The numeric external ids need the 64-bit index (CheckAttributeTables).
  bool ExternalID64 = false;
  // The new row of the network list: Encryption and Attributes.
  int64_t RowEncryption = 0;
  bool RowAttributes = false;
};

// The plan of Go, before anything is written. Raises Exception
// cMsgNothingToImport for an empty file list, cMsgScanFirst when no Scan has
// filled the field lists, cMsgOneZLevel for one z-level list chosen without
// the other, and the conversion
// errors of the EPSG, "Max Nodes Per Cell" and "Encryptionkey" texts; a
// "Max Nodes Per Cell" outside 25..500 or a key outside the library's
// (cEncryptionKeyRange) raises cMsgOutOfRange.
// With "Allow loops" ticked Ask gets cMsgAllowLoops; No gives no plan.
std::optional<TImportPlan> BuildImportPlan(const TImportState& State,
                                           const std::function<bool(const std::string&)>& Ask);
inline constexpr const char* cMsgOneZLevel =
    "Z-levels need both lists: \"%s\" is %s, \"%s\" is empty. Choose its field too, or set \"%s\" back to "
    "\"<pick a field>\" to import no z-levels.";

// The attribute tables of the plan, the plan's table kind beside each input
// file (sibling lookup).
std::vector<std::string> AttributeTables(const TImportPlan& Plan);
// The attribute import's side of Go, checked before anything is written:
// each chosen column is opened as its Execute will open it in every table
// (each read as it declares itself: its code page, delimiter and columns),
// every attribute word and limit is read (one out of range or no integer is
// refused naming its table, record and value), and the external ids are
// read: a repeated one is refused naming it and its links, and ids beyond 32
// bits set Plan.ExternalID64, so that they keep their values. Raises the
// library's error.
void CheckAttributeTables(TImportPlan& Plan);

// --- the tables behind the field lists -----------------------------------------------

// The first file's table read again at Go, against the field lists as they
// stand (Listed, from the last Scan, with the code page it found): a file
// list changed since (a file removed, added or put in another's place) or a
// file rewritten may have put another table first, whose columns the lists'
// numbers do not name.
struct TFieldsAgain {
  bool Changed = false;  // Scan is not the table of the lists
  TScanResult Scan;      // the first file's table now
  // Per list, the position in Scan.Fields[list] of the field chosen there
  // before, found by its name; -1 for none.
  std::array<int32_t, cFieldListCount> Kept;
  // The choices Scan has no field for in their list (the column is gone, or
  // is of a type the list does not take): "caption: name" each.
  std::vector<std::string> Lost;
  TFieldsAgain() { Kept.fill(-1); }
};
TFieldsAgain ScanFieldsAgain(const std::string& FirstFile, const TFieldLists& Listed, uint16_t ListedCodePage,
                             const std::array<std::string, cFieldListCount>& Chosen);
inline constexpr const char* cMsgChoicesNotKept =
    "The files have changed since the last Scan: Go read the fields of %s again and kept each choice by its "
    "name. These choices are not in that table (or not of a type their list takes) and were set back to "
    "\"<pick a field>\":\n%s\nChoose again if you like, then press Go ! again.";
std::string ChoicesNotKeptText(const std::string& FirstFile, const std::vector<std::string>& Lost);

// One field number serves every listed table: each file after the first
// must hold every field Go imports (by name) at the number it has in the
// first's table; else Exception cMsgColumnsDiffer naming the file. Reads
// only the tables' headers.
void CheckSameColumns(const TImportState& State);
inline constexpr const char* cMsgColumnsDiffer =
    "The columns of %s differ from those of %s: %s, chosen for \"%s\", is not in the same place. Files imported "
    "together need the same columns in the same order; import such files separately.";

// Every file of the plan passes FileSetValid and none is an earlier one
// again (SamePath: its roads would be imported twice); else Exception
// "This file isn't valid: " or "This file is listed twice: " + its name.
// Reads only sizes and header counts.
void CheckFileSets(const std::vector<std::string>& Files);
inline constexpr const char* cMsgFileListedTwice = "This file is listed twice: ";
// Add Files: chosen files that are listed already, one a line.
inline constexpr const char* cMsgFilesListed = "Already in the list, not added again:\n%s";

// A network's settings file is in Folder: an import there replaces that
// network and removes its side files.
bool FolderHoldsNetwork(const std::string& Folder);
// An import into the folder of the open network would delete the files it
// has open and leave it describing a network that is gone: Exception
// cMsgImportIntoOpenNetwork when Folder is Current's directory (SamePath).
// Nothing when Current is null.
void RefuseOpenNetworkFolder(const std::string& Folder, const kovra::TNetwork* Current);
inline constexpr const char* cMsgImportIntoOpenNetwork =
    "The network in %s is open. Close it (Manage Networks, \"Close\") before importing into its folder.";
inline constexpr const char* cMsgReplaceNetwork =
    "The folder %s already holds a network.\n\nImporting into it replaces that network: its network files "
    "and its side files (attributes, road names, external ids, limits, spatial index) are deleted or "
    "overwritten.\n\nReplace it?";

// What a complete import wrote.
struct TImportResult {
  int32_t Links = 0;
  int32_t Nodes = 0;
  int32_t Rejected = 0;  // input objects that became empty links (listed in the report)
  std::string Report;    // the report's full name
  // What the import tells besides (TBaseImport::Notices): a projection
  // that stretches the network's lengths.
  std::vector<std::string> Notices;
  bool operator==(const TImportResult&) const = default;
};
inline constexpr const char* cMsgImportDone = "Imported %d links and %d nodes into %s; %d objects rejected. Report: %s";
// cMsgImportDone, then each notice on a line of its own after "Note: ".
std::string ImportResultText(const TImportResult& Result, const std::string& Directory);

// The import with its report, the MID record check (Exception
// cMsgMidRecords) and the attribute import's Execute calls in the plan's
// order, all under the folder's writer lock. The tables are written beside
// the new network before it is moved in, and go in with it: any failure,
// the record check's too, leaves the folder's network (or its emptiness) as
// it was. An import that could use no object stops Go with
// cMsgNoNetworkWritten (the report is written only into a folder without
// network).
TImportResult RunImportPlan(const TImportPlan& Plan, const kovra::TProgressCancelEvent& Progress);
inline constexpr const char* cMsgNoNetworkWritten =
    "No network was written into %s: none of the %d objects of the input can be used";

// The row Go appends after a complete run (its ID is given by the list).
NetworkRow ImportedNetworkRow(const TImportPlan& Plan);

}  // namespace studio
