#include "app/core/studio_import.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/core/studio_ranges.h"
#include "foundation/kovra_encryption.h"
#include "foundation/kovra_functions.h"
#include "import/kovra_import.h"
#include "import/kovra_importattributes.h"
#include "app/core/studio_opennetwork.h"

namespace studio {

static_assert(cEncryptionKeyMax == kovra::cMaxEncryptionKey, "the window takes the library's keys");

const std::array<TCodePageEntry, cCodePageEntryCount> cCodePageEntries = {{
    {0, "Auto-detect codepage"},
    {437, "The original IBM PC code page"},
    {720, "Arabic"},
    {737, "Greek"},
    {775, "Estonian, Lithuanian and Latvian"},
    {850, "\"Multilingual (Latin-1)\" (Western European languages)"},
    {852, "\"Slavic (Latin-2)\" (Central and Eastern European languages)"},
    {855, "Cyrillic"},
    {857, "Turkish"},
    {858, "\"Multilingual\" with euro symbol"},
    {860, "Portuguese"},
    {861, "Icelandic"},
    {862, "Hebrew"},
    {863, "French (Quebec French)"},
    {865, "Danish/Norwegian"},
    {866, "Cyrillic"},
    {869, "Greek"},
    {874, "Thai"},
    {932, "Supports Japanese"},
    {936, "GBK Supports Simplified Chinese"},
    {949, "Supports Korean"},
    {950, "Supports Traditional Chinese"},
    {1200, "UTF-16LE Unicode little-endian"},
    {1201, "UTF-16BE Unicode big-endian"},
    {1250, "Central and East European Latin"},
    {1251, "Cyrillic"},
    {1252, "West European Latin"},
    {1253, "Greek"},
    {1254, "Turkish"},
    {1255, "Hebrew"},
    {1256, "Arabic"},
    {1257, "Baltic"},
    {1258, "Vietnamese"},
    {10000, "Macintosh Roman encoding (followed by several other Mac character sets)"},
    {10007, "Macintosh Cyrillic encoding"},
    {10029, "Macintosh Central European encoding"},
    {20127, "US-ASCII"},
    {28591, "ISO-8859-1"},
    {65000, "UTF-7 Unicode"},
    {65001, "UTF-8 Unicode"},
}};

std::string CodePageEntryText(int Entry) {
  const TCodePageEntry& e = cCodePageEntries.at(size_t(Entry));
  if (Entry == 0) return e.Description;
  return std::to_string(e.Number) + " \u2014 " + e.Description;
}

const TCoordPreset& PresetWGS84() {
  static const TCoordPreset p{
      "CoordSys Earth Projection 1, 104", 4326,
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]"};
  return p;
}

const TCoordPreset& PresetBNG() {
  // The PRJ text is kept as two pieces joined without a separator.
  static const TCoordPreset p{
      "CoordSys Earth Projection 8, 79, \"m\", -2, 49, 0.9996012717, 400000, -100000 Bounds (0, -100000) "
      "(2000000, 1900000)",
      27700,
      std::string("PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\",DATUM[\"D_OSGB_1936\","
                  "SPHEROID[\"Airy_1830\",6377563.396,299.3249646]],PRIMEM[\"Greenwich\",0.0],"
                  "UNIT[\"Degree\",0.0174532925199433]],") +
          "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",400000.0],"
          "PARAMETER[\"False_Northing\",-100000.0],PARAMETER[\"Central_Meridian\",-2.0],"
          "PARAMETER[\"Scale_Factor\",0.999601272],PARAMETER[\"Latitude_Of_Origin\",49.0],"
          "UNIT[\"Meter\",1.0]]"};
  return p;
}

// ---------------------------------------------------------------------------

std::optional<TImportPlan> BuildImportPlan(const TImportState& State,
                                           const std::function<bool(const std::string&)>& Ask) {
  if (State.Files.empty()) throw kovra::Exception(cMsgNothingToImport);
  // Before any Scan the lists are empty: nothing to choose from, nothing to do.
  if (!State.FieldsListed) throw kovra::Exception(cMsgScanFirst);
  using enum TFieldListId;
  auto field = [&State](TFieldListId id) { return State.Fields[size_t(id)]; };
  // Z-levels need both ends: one alone would be dropped, and roads would
  // join across every bridge. Said before any question.
  if ((field(flZFrom) >= 0) != (field(flZTo) >= 0)) {
    const TFieldListId chosen = field(flZFrom) >= 0 ? flZFrom : flZTo, empty = chosen == flZFrom ? flZTo : flZFrom;
    throw kovra::Exception(kovra::Format(cMsgOneZLevel, cFieldListCaptions[size_t(chosen)],
                                         State.FieldNames[size_t(chosen)], cFieldListCaptions[size_t(empty)],
                                         cFieldListCaptions[size_t(chosen)]));
  }
  if (State.AllowLoops && !Ask(cMsgAllowLoops)) return std::nullopt;

  TImportPlan plan;
  plan.Files = State.Files;
  if (field(flZFrom) >= 0) {
    plan.ZFromField = field(flZFrom);
    plan.ZToField = field(flZTo);
  }
  plan.CoordSys = State.CoordSys;
  if (!State.EPSG.empty()) plan.EPSG = kovra::StrToInt(State.EPSG);
  plan.Prj = State.Prj;
  plan.AllowLoops = State.AllowLoops;
  plan.MaxNodesPerCell = kovra::StrToInt(State.MaxNodesPerCell);
  // The import would quietly keep its own cell size for a small number.
  if (plan.MaxNodesPerCell < cMaxNodesPerCellMin || plan.MaxNodesPerCell > cMaxNodesPerCellMax)
    throw kovra::EConvertError(
        kovra::Format(cMsgOutOfRange, State.MaxNodesPerCell, cMaxNodesPerCellCaption, cMaxNodesPerCellRange));
  if (!State.EncryptionKey.empty()) {
    // Every key the library takes: the cipher's running key has 32 bits.
    plan.EncryptionKey = kovra::StrToInt64(State.EncryptionKey);
    if (!EncryptionKeyInRange(plan.EncryptionKey))
      throw kovra::EConvertError(
          kovra::Format(cMsgOutOfRange, State.EncryptionKey, cEncryptionKeyCaption, cEncryptionKeyRange));
  }
  plan.Directory = State.OutputFolder;

  const std::string ext = State.Files.empty() ? std::string() : UpperExt(State.Files.front());
  plan.TableExt = ext == ".TAB" ? "DAT" : ext == ".SHP" ? "DBF" : "MID";
  plan.Kind = plan.TableExt == "MID" ? kovra::TFileKind::fkCSV : kovra::TFileKind::fkDBF;
  // Entry 0 leaves each table its own code page: the first file's Charset
  // would misread a later file that declares another.
  plan.CodePage = State.CodePageEntry > 0 ? cCodePageEntries.at(size_t(State.CodePageEntry)).Number : 0;

  using enum TAttributeStep;
  auto call = [&](TFieldListId id, TAttributeStep step, int32_t index) {
    if (field(id) >= 0) plan.Calls.push_back({step, index, field(id)});
  };
  call(flAttribute, asAttribute, 0);
  call(flExternalIDint, asExternalIDint, 0);
  call(flExternalIDstring, asExternalIDstring, 0);
  call(flRoadname1, asRoadname, 1);
  call(flRoadname2, asRoadname, 2);
  call(flRoadname3, asRoadname, 3);
  call(flLimit1, asLimit, 1);
  call(flLimit2, asLimit, 2);
  call(flLimit3, asLimit, 3);

  plan.RowAttributes = field(flAttribute) >= 0;
  plan.RowEncryption = plan.EncryptionKey;
  return plan;
}

namespace {

// A DBF keeps its names as written, a MIF header's come upper-cased.
bool SameFieldName(const std::string& A, const std::string& B) { return kovra::UpperAscii(A) == kovra::UpperAscii(B); }

}  // namespace

TFieldsAgain ScanFieldsAgain(const std::string& FirstFile, const TFieldLists& Listed, uint16_t ListedCodePage,
                             const std::array<std::string, cFieldListCount>& Chosen) {
  TFieldsAgain out;
  out.Scan = ScanFiles(FirstFile);
  // The same fields under the same numbers, read in the same code page:
  // the choices hold as they are, whichever file it is.
  out.Changed = out.Scan.Fields != Listed || out.Scan.CodePage != ListedCodePage;
  for (size_t i = 0; i < Chosen.size(); ++i) {
    if (Chosen[i].empty()) continue;
    const std::vector<TFieldEntry>& fields = out.Scan.Fields[i];
    const auto at = std::find_if(fields.begin(), fields.end(),
                                 [&](const TFieldEntry& f) { return SameFieldName(f.Name, Chosen[i]); });
    if (at != fields.end())
      out.Kept[i] = int32_t(at - fields.begin());
    else
      out.Lost.push_back(std::string(cFieldListCaptions[i]) + ": " + Chosen[i]);
  }
  return out;
}

std::string ChoicesNotKeptText(const std::string& FirstFile, const std::vector<std::string>& Lost) {
  std::string lines;
  for (const std::string& l : Lost) lines += (lines.empty() ? "  " : "\n  ") + l;
  return kovra::Format(cMsgChoicesNotKept, FirstFile, lines);
}

void CheckSameColumns(const TImportState& State) {
  for (size_t k = 1; k < State.Files.size(); ++k) {
    const TScanResult other = ScanFiles(State.Files[k]);
    for (size_t i = 0; i < State.Fields.size(); ++i) {
      if (State.Fields[i] < 0) continue;
      const std::vector<TFieldEntry>& fields = other.Fields[i];
      const bool there = std::any_of(fields.begin(), fields.end(), [&](const TFieldEntry& f) {
        return f.Number == State.Fields[i] && SameFieldName(f.Name, State.FieldNames[i]);
      });
      if (!there)
        throw kovra::Exception(kovra::Format(cMsgColumnsDiffer, State.Files[k], State.Files[0], State.FieldNames[i],
                                             cFieldListCaptions[i]));
    }
  }
}

void CheckFileSets(const std::vector<std::string>& Files) {
  for (size_t i = 0; i < Files.size(); ++i) {
    const std::string& f = Files[i];
    if (FindSameFile({Files.begin(), Files.begin() + std::ptrdiff_t(i)}, f) >= 0)
      throw kovra::Exception(cMsgFileListedTwice + f);
    if (!FileSetValid(f)) throw kovra::Exception(cMsgFileNotValid + f);
  }
}

bool FolderHoldsNetwork(const std::string& Folder) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(Folder) / cConfigFileName, ec);
}

void RefuseOpenNetworkFolder(const std::string& Folder, const kovra::TNetwork* Current) {
  if (Current && SamePath(Current->Directory(), Folder))
    throw kovra::Exception(kovra::Format(cMsgImportIntoOpenNetwork, Folder));
}

std::string ImportResultText(const TImportResult& Result, const std::string& Directory) {
  std::string text = kovra::Format(cMsgImportDone, Result.Links, Result.Nodes, Directory, Result.Rejected,
                                   Result.Report);
  for (const std::string& n : Result.Notices) text += "\nNote: " + n;
  return text;
}

std::vector<std::string> AttributeTables(const TImportPlan& Plan) {
  const std::string ext = kovra::UpperAscii(Plan.TableExt);
  std::vector<std::string> tables;
  for (const std::string& f : Plan.Files) tables.push_back(kovra::TImport::RequiredCompanion(f, ext.c_str()));
  return tables;
}

namespace {

// The attribute import of the plan, its tables listed, before any Execute.
void SetUpAttributes(kovra::TImportAttributes& Attributes, const TImportPlan& Plan,
                     const std::vector<std::string>& Tables) {
  Attributes.SetCodepageCSV(Plan.CodePage);
  Attributes.SetCodepageDbf(Plan.CodePage);
  // A code page chosen on the tab stands for every table, Charset or not.
  Attributes.SetUseMifCharset(Plan.CodePage == 0);
  Attributes.SetEncryptionKey(Plan.EncryptionKey);
  for (const std::string& t : Tables) Attributes.Add(t);
}

}  // namespace

void CheckAttributeTables(TImportPlan& Plan) {
  Plan.ExternalID64 = false;
  if (Plan.Calls.empty()) return;
  kovra::TImportAttributes attributes;
  SetUpAttributes(attributes, Plan, AttributeTables(Plan));
  for (const TAttributeCall& c : Plan.Calls) {
    if (c.Step == TAttributeStep::asExternalIDint)
      Plan.ExternalID64 = attributes.CheckExternalID(c.Field, "", Plan.Kind, false);
    else if (c.Step == TAttributeStep::asExternalIDstring)
      attributes.CheckExternalID(c.Field, "", Plan.Kind, true);
    else if (c.Step == TAttributeStep::asRoadname)
      attributes.CheckColumn(c.Field, "", Plan.Kind);
    else
      // Every value, named when out of range, before the network is replaced.
      attributes.CheckValues(c.Field, "", Plan.Kind, c.Step == TAttributeStep::asLimit);
  }
}

TImportResult RunImportPlan(const TImportPlan& Plan, const kovra::TProgressCancelEvent& Progress) {
  TImportResult result;
  // The attribute tables beside the input files, by sibling lookup.
  const std::vector<std::string> tables = AttributeTables(Plan);
  // The folder is Go's from its import to its last table: no other program
  // imports there in between (the import shares this lock).
  std::unique_ptr<kovra::TWriterLock> folder;
  kovra::TImport import;
  for (const std::string& f : Plan.Files) import.Add(f);
  if (Plan.ZFromField >= 0) {
    import.SetZFromField(Plan.ZFromField);
    import.SetZToField(Plan.ZToField);
  }
  import.SetCoordSys(Plan.CoordSys);
  if (Plan.EPSG) import.SetEPSG(*Plan.EPSG);
  import.SetPrj(Plan.Prj);
  if (Plan.CoordinateUnit != kovra::cuUnknown) import.SetCoordinateUnit(Plan.CoordinateUnit);
  import.SetAllowLoops(Plan.AllowLoops);
  import.SetMaxNodesPerCell(Plan.MaxNodesPerCell);
  import.SetEncryptionKey(Plan.EncryptionKey);
  import.SetOnProgress(Progress);
  import.SetDirectory(Plan.Directory);
  // The tables are written beside the new network in the run's staging
  // folder and go in with it: a table that fails (a record count, a file
  // changed since the check, a full disk) fails the run, and the folder
  // keeps the network it held, whole.
  import.OnRunStaged = [&](kovra::TObject*, const std::string& Run) {
    if (Plan.Kind == kovra::TFileKind::fkCSV) {
      int64_t lines = 0;
      for (const std::string& t : tables) lines += CountTextLines(t);
      if (lines != import.LinkCount()) throw kovra::Exception(cMsgMidRecords);
    }
    if (Plan.Calls.empty()) return;
    kovra::TImportAttributes attributes;
    SetUpAttributes(attributes, Plan, tables);
    attributes.SetOnProgress(Progress);
    attributes.SetDirectory(Run);
    for (const TAttributeCall& c : Plan.Calls) {
      switch (c.Step) {
        case TAttributeStep::asAttribute:
          attributes.ExecuteAttribute(c.Field, "", Plan.Kind);
          break;
        case TAttributeStep::asExternalIDint:
          attributes.ExecuteExternalIDint(c.Field, "", Plan.Kind, Plan.ExternalID64);
          break;
        case TAttributeStep::asExternalIDstring:
          attributes.ExecuteExternalIDstring(c.Field, "", Plan.Kind);
          break;
        case TAttributeStep::asRoadname:
          attributes.SetRoadNameFileIndex(c.FileIndex);
          attributes.ExecuteRoadname(c.Field, "", Plan.Kind);
          break;
        case TAttributeStep::asLimit:
          attributes.SetLimitFileIndex(c.FileIndex);
          attributes.ExecuteLimit(c.Field, "", Plan.Kind);
          break;
      }
    }
  };
  // A missing folder is named as such, not as a lock that cannot be made.
  import.CheckDirectory();
  folder = std::make_unique<kovra::TWriterLock>(import.Directory(), std::string(kovra::cImportStagingFolder) + "/",
                                                kovra::TWriterKind::wkImport);
  import.Execute();
  result.Links = import.LinkCount();
  result.Nodes = import.NodeCount();
  result.Rejected = import.ImportErrorList().Count();
  // The report came in with the network it describes.
  result.Report = import.Directory() + kovra::cReportFileName;
  result.Notices = import.Notices();
  if (!import.Identity().Exists) {
    // No object could be used: the folder keeps what it had, and no table
    // is written for a network that is not there. The report goes only
    // where it describes no other network.
    std::string message = kovra::Format(cMsgNoNetworkWritten, Plan.Directory, result.Links);
    if (!FolderHoldsNetwork(Plan.Directory)) {
      import.CreateReport();
      message += " (see " + result.Report + ")";
    }
    throw kovra::Exception(message);
  }
  return result;
}

NetworkRow ImportedNetworkRow(const TImportPlan& Plan) {
  NetworkRow row = DefaultNetworkRow();
  row.Attributes = Plan.RowAttributes;
  row.Coord3cache = false;
  row.Encryption = Plan.RowEncryption;
  row.ExternalID = 0;
  row.Limit1 = row.Limit2 = row.Limit3 = 0;
  row.Path = Plan.Directory;
  row.Roadname = 0;
  row.SpatialIndex = true;
  row.Speed.fill(cDefaultSpeed);
  row.Turn.clear();
  return row;
}

}  // namespace studio
