// kovra-attributes: writes "attribute.bin", a limit file and a road-name pair
// into a network directory from table columns, then opens the network with
// them and prints the first links. Run with --help for the options.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "../common/example_args.h"
#include "foundation/kovra_configfile.h"
#include "foundation/kovra_csvfiles.h"
#include "foundation/kovra_dbffiles.h"
#include "foundation/kovra_functions.h"
#include "import/kovra_import_mif.h"
#include "import/kovra_importattributes.h"
#include "network/kovra_network.h"
#include "network/kovra_networkfile.h"
#include "platform/kovra_codepage.h"

namespace {

using kovra::example::TArgError;

const char* const cHelp =
    "usage: kovra-attributes -d NETDIR [options]\n"
    "\n"
    "Writes value files into a network directory from columns of a table whose\n"
    "record n belongs to link n (the table of the imported file, or one made\n"
    "from it in the same order), then opens the network with them and prints\n"
    "the first links with their values.\n"
    "\n"
    "TABLE is a .dbf or .dat table (FIELD a field name) or a .csv or .mid table\n"
    "(FIELD a 0-based column number; for road names from a .mid also the\n"
    "column name its .mif declares). A .csv may start with one header line\n"
    "(column names), which is skipped: for --attribute and --limit a first line\n"
    "whose FIELD is no whole number, for --roadname and --externalid a table\n"
    "with one line more than the network has links (as kovra-route skips a\n"
    "first line that is no point). Every other line is one link's record.\n"
    "\n"
    "Code pages: a .csv is read as UTF-8 and a .mid in its .mif's Charset; a\n"
    ".dbf in the code page of its .cpg, else of its header's language byte,\n"
    "else the system code page (1252, or KOVRA_ANSI_CODEPAGE). --codepage\n"
    "overrides them (65001 for a .dbf in UTF-8 without .cpg), but not the\n"
    "Charset line of a .mif.\n"
    "\n"
    "Everything is checked before a file is written: the key, each table's\n"
    "field and its type, the record count against the network's links, and\n"
    "that external ids are unique (naming the first repeated id and its two\n"
    "links). The value files replace the old ones only when all were written;\n"
    "a failure leaves the folder as it was.\n"
    "\n"
    "  -d NETDIR                  the network directory (required).\n"
    "  --attribute TABLE FIELD    the attribute word of each link (attribute.bin):\n"
    "                             road class in bits 0-4, one-way in bits 9-10\n"
    "                             (512: only with the digitising direction, 1024:\n"
    "                             only against it).\n"
    "  --limit N TABLE FIELD      vehicle limit N (1 to 9, limitN.bin), values 0-255.\n"
    "  --roadname NN TABLE FIELD  road-name file NN (1 to 99).\n"
    "  --externalid TABLE FIELD   text external ids of the links (index1.bin, ...);\n"
    "                             each link shown is printed with its id and the\n"
    "                             link that id leads back to.\n"
    "  --key K                    the network's encryption key: 1 to\n"
    "                             4294967295, or 0 (the default) for a plain\n"
    "                             network; other numbers are refused (the\n"
    "                             cipher's running key has 32 bits).\n"
    "  --codepage CP              code page of the input tables (a Windows\n"
    "                             code page number: 1252, 1251, 65001, ...).\n"
    "  --show COUNT               links to print (default 10; 0 prints none);\n"
    "                             links of rejected objects are passed over.\n"
    "  --named                    print only links that have a road name (with\n"
    "                             --roadname).\n"
    "  --version                  the program, the library's version and the\n"
    "                             network format version.\n"
    "  -h, --help                 this text.\n"
    "\n"
    "Exit status: 0 on success; 1 when writing or opening failed; 2 for a wrong\n"
    "call (nothing is written).\n"
    "\n"
    "examples:\n"
    "  kovra-attributes -d mynet --attribute attr.dbf ATTR --limit 1 attr.dbf MAXSPEED\n"
    "  kovra-attributes -d mynet --roadname 1 roads.dbf name --named\n"
    "  kovra-attributes -d mynet --externalid roads.csv 0 --show 3\n";

bool IsText(const std::string& Table) {
  std::string ext = Table.size() >= 4 ? Table.substr(Table.size() - 4) : "";
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".csv" || ext == ".mid";
}

bool IsCsv(const std::string& Table) {
  return IsText(Table) && (Table.back() == 'v' || Table.back() == 'V');
}

bool IsWholeNumber(std::string_view S) {
  S = kovra::TrimView(S);
  if (!S.empty() && (S[0] == '-' || S[0] == '+')) S.remove_prefix(1);
  return !S.empty() && std::all_of(S.begin(), S.end(), [](unsigned char c) { return std::isdigit(c); });
}

const char* TypeName(kovra::TGISField T) {
  switch (T) {
    case kovra::gfChar: return "text";
    case kovra::gfDate: return "date";
    case kovra::gfLogical: return "logical";
    case kovra::gfTime: return "time";
    case kovra::gfDateTime: return "date-time";
    default: return "number";
  }
}

// One column the run writes a value file from.
struct TColumnJob {
  std::string Option;  // "--attribute", ...
  std::string Table, Field;
  bool Numeric = false;           // attribute words and limits
  std::vector<std::string> Targets;  // the files it writes
  std::string Input;              // the table the library reads (a copy without the header line)
};

// The values of a column of a comma-separated table, and whether its first
// line is a header: for a number column a first line that is no number there,
// for a text column a table with one line more than the network has links.
std::vector<std::string> ReadTextColumn(const TColumnJob& J, uint16_t CodePage, int32_t Links, bool& Header) {
  int32_t index = -1;
  if (!J.Field.empty() && std::all_of(J.Field.begin(), J.Field.end(), [](unsigned char c) { return std::isdigit(c); }))
    index = kovra::StrToInt(J.Field);
  else if (!IsCsv(J.Table) && J.Option == "--roadname") {
    // A .mid column by the name its .mif declares.
    const std::string mif = kovra::FindSibling(J.Table, "mif");
    if (mif.empty()) throw kovra::Exception(J.Option + ": " + J.Table + " has no .mif beside it to name column " + J.Field);
    const kovra::TMifHeader h = kovra::ReadMifHeader(mif);
    for (size_t i = 0; i < h.Columns.size(); ++i)
      if (kovra::SameTextAscii(h.Columns[i], J.Field)) index = int32_t(i);
    if (index < 0) throw kovra::Exception(J.Option + ": " + mif + " declares no column " + J.Field);
    if (h.HasCharset) CodePage = h.CodePage();
  } else {
    throw kovra::Exception(J.Option + ": FIELD of " + J.Table + " is a 0-based column number, not " + J.Field);
  }
  kovra::TCSVFiles csv(CodePage);
  csv.Add(J.Table);
  csv.Open();
  std::vector<std::string> values, f;
  while (!csv.Eof()) {
    csv.ReadLine(f);
    if (index >= int32_t(f.size()))
      throw kovra::Exception(J.Option + ": " + J.Table + " line " + std::to_string(csv.LineNumber()) + " has no column " +
                             std::to_string(index) + " (it has " + std::to_string(f.size()) + ")");
    values.push_back(f[size_t(index)]);
  }
  Header = false;
  if (IsCsv(J.Table) && !values.empty())
    Header = J.Numeric ? !IsWholeNumber(values.front()) : int64_t(values.size()) == int64_t(Links) + 1;
  if (Header) values.erase(values.begin());
  return values;
}

// Checks a column before anything is written: field, type, record count and,
// for external ids, that no id repeats. Fills J.Input.
void CheckColumn(TColumnJob& J, uint16_t CodePage, int32_t Links, const std::string& Scratch, bool ExternalId) {
  std::vector<std::string> values;
  J.Input = J.Table;
  if (IsText(J.Table)) {
    bool header = false;
    values = ReadTextColumn(J, CodePage, Links, header);
    if (header) {
      // The library counts every line as a record: give it the lines after the header.
      std::ifstream in(J.Table, std::ios::binary);
      std::string line;
      std::getline(in, line);
      J.Input = Scratch + "/" + std::to_string(std::hash<std::string>{}(J.Option + J.Table)) + ".csv";
      std::ofstream out(J.Input, std::ios::binary);
      out << in.rdbuf();
      if (!out.flush()) throw kovra::Exception("cannot write " + J.Input);
    }
  } else {
    kovra::TDbfFiles t(CodePage);
    t.Add(J.Table);
    t.Open();
    const int32_t field = t.FindField(J.Field);
    if (field < 0) throw kovra::Exception(J.Option + ": " + J.Table + " has no field " + J.Field);
    const kovra::Tdbffield info = t.FieldInfo(field);
    const bool number = std::string_view(TypeName(info.FieldType)) == "number";
    if (J.Numeric && !number)
      throw kovra::Exception(J.Option + ": field " + info.Name + " of " + J.Table + " is a " + TypeName(info.FieldType) +
                             " field (width " + std::to_string(info.Width) + "); " + J.Option +
                             " takes a number field");
    if (ExternalId)
      for (int32_t r = 1; r <= t.RecordCount(); ++r) values.push_back(t.ReadString(field, r));
    else
      values.resize(size_t(t.RecordCount()));
  }
  if (int64_t(values.size()) != Links)
    throw kovra::Exception(J.Option + ": " + J.Table + " has " + std::to_string(values.size()) +
                           " records, the network " + std::to_string(Links) +
                           " links (record n belongs to link n)");
  if (ExternalId) {
    std::unordered_map<std::string, int32_t> seen;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string id(kovra::TrimView(values[i]));
      const int32_t link = int32_t(i) + 1;
      const auto [at, fresh] = seen.emplace(id, link);
      if (!fresh)
        throw kovra::Exception(J.Option + ": External ID is not unique: \"" + id + "\" is the id of link " +
                               std::to_string(at->second) + " and of link " + std::to_string(link) + " (" + J.Table +
                               ", " + J.Field + ")");
    }
  }
}

// The files a run replaces, kept until every output is written: a failure
// puts the earlier ones back, so the folder ends as it was or with all new.
class TKeptFiles {
public:
  explicit TKeptFiles(std::string Dir) : fDir(std::move(Dir)) {}
  void Keep(const std::string& Name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string path = fDir + Name, kept = fDir + ".kept-" + Name;
    if (fs::exists(path, ec)) {
      // A copy, not a link: it must not change with the file it keeps.
      fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
      fKept.push_back(Name);
    } else {
      fNew.push_back(Name);
    }
  }
  void Restore() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const std::string& n : fKept) fs::rename(fDir + ".kept-" + n, fDir + n, ec);
    for (const std::string& n : fNew) fs::remove(fDir + n, ec);
    fKept.clear();
    fNew.clear();
  }
  void Drop() {
    std::error_code ec;
    for (const std::string& n : fKept) std::filesystem::remove(fDir + ".kept-" + n, ec);
    fKept.clear();
    fNew.clear();
  }
  ~TKeptFiles() { Restore(); }

private:
  std::string fDir;
  std::vector<std::string> fKept, fNew;
};

int Main(int argc, char** argv) {
  std::string dir, attrTable, attrField, limitTable, limitField, nameTable, nameField, idTable, idField;
  int32_t limitFile = 0, nameFile = 0, show = 10;
  bool named = false;
  int64_t key = 0;
  int32_t codePage = -1;
  {
    kovra::example::TArgs args(argc, argv);
    while (args.More()) {
      const std::string a = args.Next();
      if (a == "-d") dir = args.Value(a);
      else if (a == "--key") key = args.Key(a);
      else if (a == "--codepage") {
        codePage = int32_t(args.Int(a, 0, 65535));
        if (!kovra::IsCodePageSupported(uint16_t(codePage)))
          throw TArgError("--codepage: code page " + std::to_string(codePage) + " is not supported");
      } else if (a == "--attribute") {
        attrTable = args.Value(a);
        attrField = args.Value(a);
      } else if (a == "--limit") {
        limitFile = int32_t(args.Int(a, 1, 9));
        limitTable = args.Value(a);
        limitField = args.Value(a);
      } else if (a == "--roadname") {
        nameFile = int32_t(args.Int(a, 1, 99));
        nameTable = args.Value(a);
        nameField = args.Value(a);
      } else if (a == "--externalid") {
        idTable = args.Value(a);
        idField = args.Value(a);
      } else if (a == "--named") named = true;
      else if (a == "--show") show = int32_t(args.Int(a, 0, INT32_MAX));
      else kovra::example::UnknownOption(a);
    }
    if (dir.empty()) throw TArgError("-d NETDIR is missing");
    kovra::example::RequireFolder("-d", dir);
    if (!attrTable.empty()) kovra::example::RequireFile("--attribute", attrTable);
    if (!limitTable.empty()) kovra::example::RequireFile("--limit", limitTable);
    if (!nameTable.empty()) kovra::example::RequireFile("--roadname", nameTable);
    if (!idTable.empty()) kovra::example::RequireFile("--externalid", idTable);
    if (named && nameTable.empty()) throw TArgError("--named needs --roadname");
  }
  if (dir.back() != '/') dir += '/';

  // Everything is checked before anything is written: the key (by opening
  // the network as the value files will be read), then every column.
  int32_t links = 0;
  {
    // Opened first: opening finishes the move of an interrupted import,
    // which leaves the folder without its settings file until then.
    kovra::TNetwork net;
    net.SetDirectory(dir);
    net.SetEncryptionKey(key);
    net.Open(false, false, false, 0);
    links = net.LinkCount();
    net.Close();
    if (!kovra::ReadConfig(dir).Encrypted && key != 0) throw kovra::Exception(kovra::cMsgKeyForPlainNetwork);
  }
  // Text tables: UTF-8 unless --codepage says otherwise (a .mid follows its
  // .mif's Charset); dBASE tables: their .cpg, else their header, unless
  // --codepage says otherwise.
  const uint16_t csvPage = codePage >= 0 ? uint16_t(codePage) : kovra::cCodePageUTF8;
  const uint16_t dbfPage = codePage >= 0 ? uint16_t(codePage) : 0;
  char scratchTemplate[] = "/tmp/kovra-attributes-XXXXXX";
  if (!mkdtemp(scratchTemplate)) throw kovra::Exception("cannot make a scratch folder in /tmp");
  const std::string scratch = scratchTemplate;
  struct TScratch {
    std::string Dir;
    ~TScratch() {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  } scratchGuard{scratch};

  std::vector<TColumnJob> jobs;
  auto job = [&](const std::string& Option, const std::string& Table, const std::string& Field, bool Numeric,
                 std::vector<std::string> Targets, bool ExternalId) {
    TColumnJob j{Option, Table, Field, Numeric, std::move(Targets), {}};
    CheckColumn(j, IsText(Table) ? csvPage : dbfPage, links, scratch, ExternalId);
    jobs.push_back(std::move(j));
  };
  if (!attrTable.empty()) job("--attribute", attrTable, attrField, true, {"attribute.bin"}, false);
  if (!limitTable.empty())
    job("--limit", limitTable, limitField, true, {"limit" + std::to_string(limitFile) + ".bin"}, false);
  if (!nameTable.empty())
    job("--roadname", nameTable, nameField, false,
        {kovra::RoadNameFileName(nameFile), kovra::RoadNumberFileName(nameFile)}, false);
  if (!idTable.empty()) job("--externalid", idTable, idField, false, {"index1.bin", "index2.bin"}, true);

  {
    TKeptFiles kept(dir);
    for (const TColumnJob& j : jobs)
      for (const std::string& t : j.Targets) kept.Keep(t);
    kovra::TImportAttributes imp;
    imp.SetDirectory(dir);
    imp.SetEncryptionKey(key);
    imp.SetCodepageCSV(csvPage);
    imp.SetCodepageDbf(dbfPage);
    for (const TColumnJob& j : jobs) {
      imp.Clear();
      imp.Add(j.Input);
      const bool number = !j.Field.empty() && std::all_of(j.Field.begin(), j.Field.end(), [](unsigned char c) {
        return std::isdigit(c);
      });
      const bool text = IsText(j.Table);
      const int32_t index = text && number ? kovra::StrToInt(j.Field) : 0;
      const std::string name = text && number ? std::string() : j.Field;
      const kovra::TFileKind fk = text ? kovra::fkCSV : kovra::fkDBF;
      try {
        if (j.Option == "--attribute") imp.ExecuteAttribute(index, name, fk);
        else if (j.Option == "--limit") {
          imp.SetLimitFileIndex(limitFile);
          imp.ExecuteLimit(index, name, fk);
        } else if (j.Option == "--roadname") {
          imp.SetRoadNameFileIndex(nameFile);
          imp.ExecuteRoadname(index, name, fk);
        } else {
          imp.ExecuteExternalIDstring(index, name, fk);
        }
      } catch (const std::exception& e) {
        throw kovra::Exception(j.Option + " " + j.Table + " " + j.Field + ": " + e.what() +
                               " (no value file was changed)");
      }
    }
    kept.Drop();
  }

  kovra::TNetwork net;
  net.SetDirectory(dir);
  net.SetEncryptionKey(key);
  net.Open(!attrTable.empty(), false, false, idTable.empty() ? 0 : 1);
  if (limitFile > 0) net.OpenLimit(limitFile, 1, false);
  if (nameFile > 0) net.OpenRoadName(nameFile, true);
  std::cout << "links " << net.LinkCount() << "\n";
  // The first valid links: a rejected object has no values to show.
  int32_t shown = 0;
  for (int32_t l = 1; l <= net.LinkCount() && shown < show; ++l) {
    if (net.Lengths()[size_t(l)] == 0) continue;
    if (named && nameFile > 0 && net.Link2RoadName(nameFile, l).empty()) continue;
    ++shown;
    std::cout << "link " << l;
    if (!attrTable.empty()) {
      const uint16_t w = net.AttributeGet(l);
      std::cout << " attribute " << w << " class " << (w & kovra::cAttrRoadClass) << " oneway "
                << ((w & kovra::cAttrOneway) >> 9);
    }
    if (limitFile > 0) std::cout << " limit" << limitFile << " " << int(net.GetLimit(1, l));
    if (nameFile > 0) std::cout << " name \"" << net.Link2RoadName(nameFile, l) << "\"";
    if (!idTable.empty()) {
      const std::string id = net.Link2ExternalID(l);
      std::cout << " id \"" << id << "\" -> link " << net.ExternalID2Link(id);
    }
    std::cout << "\n";
  }
  net.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kovra::example::Run("kovra-attributes", cHelp, argc, argv, [&] { return Main(argc, argv); });
}
