// kovra-attributes: writes "attribute.bin", limit files, road-name pairs and
// the external-id index into a network directory from table columns, then opens the network with
// them and prints the first links. Run with --help for the options.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../common/example_args.h"
#include "../common/example_text.h"
#include "foundation/kovra_configfile.h"
#include "foundation/kovra_csvfiles.h"
#include "foundation/kovra_dbffiles.h"
#include "foundation/kovra_functions.h"
#include "import/kovra_import_mif.h"
#include "import/kovra_importattributes.h"
#include "import/kovra_importattributes_column.h"
#include "network/kovra_network.h"
#include "network/kovra_networkfile.h"
#include "network/kovra_networkinstall.h"
#include "platform/kovra_codepage.h"

namespace {

using kovra::example::Shown;
using kovra::example::TArgError;
using kovra::example::Utf16Order;

// Ctrl-C (SIGINT), SIGTERM or SIGHUP: the number of the signal, which the
// run looks at between records and tables; it then stops and leaves the
// folder as it was.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void NoteStop(int Signal) { gStopSignal = Signal; }

constexpr int cStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The run stopped by a signal; main ends the process by that signal.
class TStopped : public std::runtime_error {
public:
  TStopped()
      : std::runtime_error(std::string("stopped by SIG") + sigabbrev_np(gStopSignal) +
                           "; no value file was changed") {}
};

void StopCheck() {
  if (gStopSignal != 0) throw TStopped();
}

// The stop signals are held while the value files move in: a move once
// begun ends, and the signal counts after it.
class TSignalsHeld {
public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cStopSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &fOld);
  }
  ~TSignalsHeld() { sigprocmask(SIG_SETMASK, &fOld, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
  sigset_t fOld;
};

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
    "column name its .mif declares). Every line of a .mid is a record, split\n"
    "at the Delimiter its .mif declares, a TAB when it declares none: each TAB\n"
    "then separates one field from the next, and a field keeps its blanks.\n"
    "\n"
    "Header lines: a .csv may start with one line of column names. --header\n"
    "skips the first line of every .csv, --no-header skips none. Without\n"
    "either, a first line is skipped only when that cannot shift a value: the\n"
    "table has one line more than the network has links and, for --attribute\n"
    "and --limit, the line holds no number in column FIELD. For --roadname and\n"
    "--externalid such a table is refused, since a header and a last line too\n"
    "many cannot be told apart: give --header, or mend the table. A skipped\n"
    "line is named on standard error with the reason.\n"
    "\n"
    "Numbers: --attribute and --limit take whole numbers. In a .csv a value\n"
    "that is none (3.7, an empty field) is refused, naming the table, column\n"
    "and record. A .dbf or .dat number field is read as the table reader\n"
    "reads it: a value with decimals rounded to a whole number, halves to\n"
    "even (12.5 gives 12, 13.5 gives 14), an empty value as 0; how many\n"
    "records that touched, and the first, is said on standard error. Text\n"
    "that is no number is refused, naming the field and record.\n"
    "\n"
    "Code pages: a .csv is read as UTF-8 and a .mid in its .mif's Charset\n"
    "(its column given by number or by name alike); a .dbf in the code page of\n"
    "its .cpg, else of its header's language byte, else the system code page\n"
    "(1252, or KOVRA_ANSI_CODEPAGE; a value there that is no usable code page is\n"
    "named on standard error, and 1252 used). --codepage overrides them (65001\n"
    "for a .dbf in UTF-8 without .cpg), but not the Charset line of a .mif. A\n"
    "table read as UTF-8 that holds bytes that are not UTF-8 (a .csv saved in\n"
    "code page 1252, say) is refused, naming the first such line: give\n"
    "--codepage with the table's code page, or, for a .mid whose .mif has a\n"
    "Charset line, mend that line (the message names it and its code page).\n"
    "\n"
    "One run writes every file it is asked for, as one value set: --limit and\n"
    "--roadname may each come several times with different numbers, and each\n"
    "file is the one a run of its own would write. --attribute and --externalid\n"
    "come once, and so does each limit or road-name number: a second one is\n"
    "refused, naming both, and nothing is written.\n"
    "\n"
    "Everything is checked before a file is written: the key, each table's\n"
    "field and its type, its text against its code page, the record count\n"
    "against the network's links, that number columns hold whole numbers, and\n"
    "that external ids are unique (naming the first repeated id and its two\n"
    "links). The value files replace the old ones only when all were written,\n"
    "and together: a failure leaves the folder as it was, and so does Ctrl-C,\n"
    "SIGTERM or SIGHUP (the run stops at the next record and ends by that\n"
    "signal; one that comes while the files move in lets the move finish).\n"
    "After a kill the next open of the network, or the next run, finishes the\n"
    "move when it had begun and removes what the run left otherwise (the next\n"
    "run also its scratch folder in $TMPDIR, else /tmp), so the folder holds\n"
    "all the old files or all the new ones. While an import or\n"
    "another kovra-attributes run writes into the folder the run is refused.\n"
    "\n"
    "  -d NETDIR                  the network directory (required).\n"
    "  --attribute TABLE FIELD    the attribute word of each link (attribute.bin):\n"
    "                             road class in bits 0-4, one-way in bits 9-10\n"
    "                             (512: only with the digitising direction, 1024:\n"
    "                             only against it).\n"
    "  --limit N TABLE FIELD      vehicle limit N (1 to 9, limitN.bin), values 0-255.\n"
    "                             Give it once for each limit file.\n"
    "  --roadname NN TABLE FIELD  road-name file NN (1 to 99). Give it once for\n"
    "                             each road-name file.\n"
    "  --externalid TABLE FIELD   text external ids of the links (index1.bin, ...);\n"
    "                             each link shown is printed with its id and the\n"
    "                             link that id leads back to.\n"
    "  --key K                    the network's encryption key: 1 to\n"
    "                             4294967295, or 0 (the default) for a plain\n"
    "                             network; other numbers are refused (the\n"
    "                             cipher's running key has 32 bits).\n"
    "  --codepage CP              code page of the input tables (a Windows\n"
    "                             code page number: 1252, 1251, 65001, ...).\n"
    "  --header                   the first line of each .csv is a header: skip it.\n"
    "  --no-header                every line of each .csv is a record.\n"
    "  --show COUNT               links to print (default 10; 0 prints none);\n"
    "                             links of rejected objects are passed over.\n"
    "  --named                    print only links that have a road name (with\n"
    "                             --roadname; in one of its files).\n"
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
    "  kovra-attributes -d mynet --roadname 1 roads.dbf name --roadname 2 alt.csv 0\n"
    "  kovra-attributes -d mynet --externalid roads.csv 0 --show 3\n";

bool IsText(const std::string& Table) {
  std::string ext = Table.size() >= 4 ? Table.substr(Table.size() - 4) : "";
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".csv" || ext == ".mid";
}

bool IsCsv(const std::string& Table) {
  return IsText(Table) && (Table.back() == 'v' || Table.back() == 'V');
}

// A value the library reads as a whole number from a text table (its strict
// integer parse: decimal, or hexadecimal after '$' or "0x").
bool IsWholeNumber(std::string_view S) {
  int64_t v = 0;
  return kovra::TryStrToInt64(S, v);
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

// Whether the first line of a .csv is a header: --header, --no-header, or
// decided from the table (see ReadTextColumn).
enum class THeaderRule : uint8_t { Auto, Header, NoHeader };

// One column the run writes a value file from.
struct TColumnJob {
  std::string Option;  // "--attribute", ...
  std::string Table, Field;
  bool Numeric = false;           // attribute words and limits
  int32_t Number = 0;             // the file number of --limit and --roadname
  std::string Input;              // the table the library reads (a copy without the header line)
  // A text table: its 0-based column and the code page it is read in, by the
  // check and by the library alike; Charset is the name the Charset line of
  // a .mid's .mif gives that page ("" when the page is not a .mif's).
  int32_t Index = -1;
  uint16_t CodePage = 0;
  std::string Charset;
  // A .mid's fields are split at the Delimiter its .mif declares, as the
  // library splits them (0: by the file's name).
  char Delimiter = 0;
};

// Where the second line of a text file starts: after the first CR, LF or
// CR LF, in code units of two bytes under a UTF-16 byte-order mark (which the
// reader follows whatever the code page); the end when there is one line.
size_t FirstLineEnd(std::string_view Data) {
  const int order = Utf16Order(Data);
  if (order < 0) {
    const size_t end = Data.find_first_of("\r\n");
    return end == std::string_view::npos ? Data.size() : end + (Data.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  auto unit = [&](size_t i) { return Data[i + 1 - size_t(order)] == 0 ? Data[i + size_t(order)] : '\x01'; };
  for (size_t i = 2; i + 1 < Data.size(); i += 2)
    if (unit(i) == '\n' || unit(i) == '\r')
      return i + (unit(i) == '\r' && i + 3 < Data.size() && unit(i + 2) == '\n' ? 4 : 2);
  return Data.size();
}

// A text column as the check reads it: the values of its records, and
// whether its first line was skipped as a header.
struct TTextColumn {
  std::vector<std::string> Values;
  bool Header = false;  // the first line was skipped
};

// The column and code page of a text table, found one way whatever the
// option and however the column is given: a .mid is read in the code page of
// the Charset line of the .mif beside it (which --codepage does not
// override), any other text table in CodePage (--codepage, else UTF-8). The
// column is a 0-based number or, for road names from a .mid, a name its .mif
// declares, as the library takes them.
void LocateTextColumn(TColumnJob& J, uint16_t CodePage) {
  J.CodePage = CodePage;
  std::string mif;
  kovra::TMifHeader h;
  if (!IsCsv(J.Table)) {
    mif = kovra::FindSibling(J.Table, "mif");
    if (!mif.empty()) {
      h = kovra::ReadMifHeader(mif);
      try {
        J.Delimiter = kovra::MidDelimiter(h, mif);
      } catch (const kovra::Exception& e) {
        throw kovra::Exception(J.Option + ": " + e.Message());
      }
    }
    if (h.HasCharset) {
      J.CodePage = h.CodePage();
      J.Charset = h.Charset;
    }
  }
  const bool number =
      !J.Field.empty() && std::all_of(J.Field.begin(), J.Field.end(), [](unsigned char c) { return std::isdigit(c); });
  if (number) {
    J.Index = kovra::StrToInt(J.Field);
  } else if (!IsCsv(J.Table) && J.Option == "--roadname") {
    if (mif.empty())
      throw kovra::Exception(J.Option + ": " + J.Table + " has no .mif beside it to name column " + J.Field);
    J.Index = h.ColumnIndex(J.Field);
    if (J.Index < 0) throw kovra::Exception(J.Option + ": " + mif + " declares no column " + J.Field);
  } else {
    throw kovra::Exception(J.Option + ": FIELD of " + J.Table + " is a 0-based column number, not " + J.Field);
  }
}

// The values of a column of a comma-separated table. The first line of a
// .csv is a header when --header says so, never with --no-header, and else
// only when that cannot shift a value: the table has one line more than the
// network has links and, for a number column, its first line holds no number
// there. A text column of one line too many is refused: a header and a
// trailing extra line cannot be told apart. A skipped line is named.
TTextColumn ReadTextColumn(const TColumnJob& J, bool CodePageGiven, int32_t Links, THeaderRule Rule) {
  const int32_t index = J.Index;
  const uint16_t page = kovra::ResolveCodePage(J.CodePage);
  if (page == kovra::cCodePageUTF8)
    kovra::example::RequireUtf8(
        J.Option, J.Table,
        !J.Charset.empty() ? "its .mif's Charset \"" + J.Charset + "\" gives code page " + std::to_string(page) +
                                 ", and that line must name the code page its .mid is in"
        : CodePageGiven    ? "give --codepage with the code page the table is in"
                           : "give --codepage with the code page the table is in (1252, for example)");
  // Split as the library splits the table, at a .mid's declared delimiter.
  const kovra::TCsvTable table{J.Table, J.CodePage, J.Delimiter};
  kovra::TCSVFiles csv(J.CodePage);
  csv.Add(table);
  csv.Open();
  const bool csvRule = IsCsv(J.Table);
  TTextColumn c;
  std::string firstLine;
  // The first two lines without the column, with their field counts: the
  // first may be a header.
  std::vector<std::pair<int64_t, size_t>> missing;
  std::vector<std::string> f;
  while (!csv.Eof()) {
    StopCheck();
    const std::string line = csv.ReadLine();
    if (csv.LineNumber() == 1) firstLine = line;
    kovra::SplitTableText(table, line, f);
    if (index >= int32_t(f.size())) {
      if (missing.size() < 2) missing.emplace_back(csv.LineNumber(), f.size());
      c.Values.emplace_back();
    } else {
      c.Values.push_back(f[size_t(index)]);
    }
  }
  const int64_t lines = int64_t(c.Values.size());
  std::string why;
  if (csvRule && Rule == THeaderRule::Header && lines > 0) {
    c.Header = true;
    why = "--header";
  } else if (csvRule && Rule == THeaderRule::Auto && lines == int64_t(Links) + 1) {
    const std::string& first = c.Values.front();
    double number = 0;
    if (!J.Numeric)
      throw kovra::Exception(J.Option + ": " + J.Table + " has " + std::to_string(lines) + " lines, the network " +
                             std::to_string(Links) + " links: is its first line (" + Shown(firstLine) +
                             ") a header, or is one line too many? Give --header to skip the first line, or mend "
                             "the table (record n belongs to link n)");
    if (!IsWholeNumber(first) && !kovra::example::ParseNumber(std::string(kovra::TrimView(first)), number)) {
      c.Header = true;
      why = "column " + J.Field + " holds no number there, and the table has one line more than the network has links";
    }
  }
  if (c.Header) {
    c.Values.erase(c.Values.begin());
    std::cerr << "kovra-attributes: " << J.Option << " " << J.Table << ": line 1 (" << Shown(firstLine)
              << ") is skipped as a header (" << why << ")\n";
  }
  for (const auto& [line, fields] : missing)
    if (line > (c.Header ? 1 : 0))
      throw kovra::Exception(J.Option + ": " + J.Table + " line " + std::to_string(line) + " has no column " +
                             std::to_string(index) + " (it has " + std::to_string(fields) + ")");
  return c;
}
// Reads each value of a number field as the library will: text that is no
// number refuses the column, naming the record. An empty value (blank, or the
// asterisks shapefile writers store) is read as 0 and a number with decimals
// is rounded, halves to even; how many records that touched, and the first,
// is said on standard error.
void CheckNumberField(const TColumnJob& J, kovra::TDbfFiles& T, int32_t Field, const kovra::Tdbffield& Info) {
  int64_t rounded = 0, empty = 0, firstRounded = 0, firstEmpty = 0, roundedTo = 0;
  double roundedFrom = 0;
  for (int32_t r = 1; r <= T.RecordCount(); ++r) {
    StopCheck();
    if (T.IsNull(Field, r)) {
      if (empty++ == 0) firstEmpty = r;
      continue;
    }
    int64_t v = 0;
    try {
      v = T.ReadInteger(Field, r);
    } catch (const std::exception& e) {
      throw kovra::Exception(J.Option + ": field " + Info.Name + " of " + J.Table + ", record " + std::to_string(r) +
                             ": " + e.what() + "; " + J.Option + " takes whole numbers");
    }
    if (Info.FieldType != kovra::gfFloat && !(Info.FieldType == kovra::gfDecimal && Info.decimals > 0)) continue;
    const double d = T.ReadFloat(Field, r);
    if (d != double(v) && rounded++ == 0) {
      firstRounded = r;
      roundedFrom = d;
      roundedTo = v;
    }
  }
  const std::string of = " of " + std::to_string(T.RecordCount());
  std::string said;
  if (rounded > 0)
    said = "records with a fraction: " + std::to_string(rounded) + of +
           ", rounded to a whole number, halves to even (the first is record " + std::to_string(firstRounded) +
           ": " + kovra::FloatToStrDot(roundedFrom) + " is read as " + std::to_string(roundedTo) + ")";
  if (empty > 0)
    said += (said.empty() ? "" : "; ") + std::string("empty records: ") + std::to_string(empty) + of +
            ", read as 0 (the first is record " + std::to_string(firstEmpty) + ")";
  if (!said.empty())
    std::cerr << "kovra-attributes: warning: " << J.Option << ": field " << Info.Name << " of " << J.Table << ": "
              << said << "\n";
}

// Checks a column before anything is written: field, type, record count, that
// a number column holds whole numbers (a .dbf number with decimals is
// rounded, as the table reader does, and said so) and, for external ids,
// that no id repeats. Fills J.Input.
void CheckColumn(TColumnJob& J, uint16_t CodePage, bool CodePageGiven, int32_t Links, const std::string& Scratch,
                 bool ExternalId, THeaderRule Rule) {
  std::vector<std::string> values;
  bool header = false;
  J.Input = J.Table;
  if (IsText(J.Table)) {
    LocateTextColumn(J, CodePage);
    TTextColumn c = ReadTextColumn(J, CodePageGiven, Links, Rule);
    values = std::move(c.Values);
    header = c.Header;
    if (header) {
      // The library counts every line as a record: give it the lines after
      // the header (a byte-order mark kept), which ends at CR, LF or CR LF.
      std::ifstream in(J.Table, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t end = FirstLineEnd(data);
      const size_t bom = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : Utf16Order(data) >= 0 ? 2 : 0;
      J.Input = Scratch + "/" + std::to_string(std::hash<std::string>{}(J.Option + std::to_string(J.Number) + J.Table)) +
                ".csv";
      std::ofstream out(J.Input, std::ios::binary);
      out.write(data.data(), std::streamsize(bom));
      out.write(data.data() + end, std::streamsize(data.size() - end));
      if (!out.flush()) throw kovra::Exception("cannot write " + J.Input);
    }
    if (J.Numeric)
      for (size_t i = 0; i < values.size(); ++i)
        if (!IsWholeNumber(values[i]))
          throw kovra::Exception(J.Option + ": " + J.Table + " column " + J.Field + ", record " +
                                 std::to_string(i + 1) + " (line " + std::to_string(i + 1 + (header ? 1 : 0)) +
                                 "): " + Shown(values[i]) + " is not a whole number; " + J.Option +
                                 " takes whole numbers");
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
    if (J.Numeric) CheckNumberField(J, t, field, info);
  }
  if (int64_t(values.size()) != Links)
    throw kovra::Exception(J.Option + ": " + J.Table + " has " + std::to_string(values.size()) + " records" +
                           (header ? " after its header line" : "") + ", the network " + std::to_string(Links) +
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

// What stopped runs left in the folder, removed by a run that ends well:
// the value folders and temporary files of writers that are gone, and the
// copies an earlier version of this program kept of the files it replaced
// (".kept-<name>").
void RemoveLeftovers(const std::string& Dir) {
  namespace fs = std::filesystem;
  kovra::RemoveStaleValueFolders(Dir);
  std::error_code ec;
  std::vector<std::string> targets;
  for (fs::directory_iterator it(Dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".kept-", 0) == 0 && kovra::IsValueFileName(name.substr(6)) && it->is_regular_file(ec)) {
      fs::remove(it->path(), ec);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      const size_t dot = name.rfind('.', name.size() - 5);
      if (dot != std::string::npos && kovra::IsValueFileName(name.substr(0, dot))) targets.push_back(name.substr(0, dot));
    }
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (const std::string& t : targets) kovra::RemoveStaleTempFiles(Dir + t);
}

// The scratch folder of a run, for the tables it rewrites (a .csv without
// its header line: copies of a user's tables), in $TMPDIR or /tmp. It holds
// a run file that the run keeps locked: a later run removes the folder of
// one that was killed. A run done with it renames it "<name>.done" first,
// then removes the copies, the run file last, and the folder: a run killed
// on the way leaves a folder that the next run knows to remove.
constexpr const char* cScratchPrefix = "kovra-attributes-";
constexpr const char* cScratchRunFile = "kovra-attributes.run";
constexpr std::string_view cScratchDone = ".done";

std::string ScratchBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// The name of a copy of a table in a scratch folder (see CheckColumn).
bool IsScratchCopyName(std::string_view Name) {
  return Name.size() > 4 && Name.substr(Name.size() - 4) == ".csv" &&
         std::all_of(Name.begin(), Name.end() - 4, [](unsigned char c) { return std::isdigit(c); });
}

// Removes the scratch folder Path: every entry but the run file, then the
// run file (Run, its lock, held until it is gone), then the folder.
void RemoveScratchFolder(const std::string& Path, std::unique_ptr<kovra::TRunFile> Run) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(Path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const std::string& name : names)
    if (name != cScratchRunFile) ::unlink((Path + "/" + name).c_str());
  ::unlink((Path + "/" + cScratchRunFile).c_str());
  Run.reset();
  ::rmdir(Path.c_str());
}

// Removes this user's scratch folders in Base of runs that are gone: those
// whose run file's lock is free, those done with (".done") unless their run
// still removes them, those without run file that hold only copies (an
// earlier version removed the run file first), and empty ones older than a
// minute (a run killed before it made its run file).
void RemoveStaleScratch(const std::string& Base) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(Base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    struct stat st {};
    if (name.rfind(cScratchPrefix, 0) != 0 || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (auto gone = kovra::TRunFile::OfGoneWriter(path, cScratchRunFile)) {
      RemoveScratchFolder(path, std::move(gone));
      continue;
    }
    if (kovra::TRunFile::Held(path, cScratchRunFile)) continue;
    // One look at what it holds decides: a live run makes its run file
    // before any copy.
    std::vector<std::string> entries;
    std::error_code listed;
    for (fs::directory_iterator e(path, listed), end; !listed && e != end; e.increment(listed))
      entries.push_back(e->path().filename().string());
    if (listed) continue;
    const bool done = name.size() > cScratchDone.size() && name.ends_with(cScratchDone);
    if (done || (!entries.empty() && std::all_of(entries.begin(), entries.end(), IsScratchCopyName)))
      RemoveScratchFolder(path, nullptr);
    else if (entries.empty() && std::time(nullptr) - st.st_mtime > 60)
      ::rmdir(path.c_str());
  }
}

// A value file the call asks for: the option, its file number (--limit and
// --roadname) and its column.
struct TAsked {
  std::string Option;
  int32_t Number = 0;
  std::string Table, Field;
  std::string Said() const {
    return Option + (Number > 0 ? " " + std::to_string(Number) : "") + " " + Table + " " + Field;
  }
};

// A second request for the same file would replace the first without a
// word: refused, naming both.
void RequireOnce(const std::vector<TAsked>& Asked, const TAsked& A) {
  for (const TAsked& b : Asked)
    if (b.Option == A.Option && b.Number == A.Number)
      throw TArgError(A.Option + (A.Number > 0 ? " " + std::to_string(A.Number) : "") + " is given twice (" +
                      b.Said() + ", and " + A.Said() + "); each value file can be written once in a run");
}

int Main(int argc, char** argv) {
  std::string dir;
  int32_t show = 10;
  bool named = false;
  int64_t key = 0;
  int32_t codePage = -1;
  THeaderRule headerRule = THeaderRule::Auto;
  // In the order given; written as one value set.
  std::vector<TAsked> asked;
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
      } else if (a == "--attribute" || a == "--limit" || a == "--roadname" || a == "--externalid") {
        TAsked r;
        r.Option = a;
        if (a == "--limit") r.Number = int32_t(args.Int(a, 1, 9));
        else if (a == "--roadname") r.Number = int32_t(args.Int(a, 1, 99));
        r.Table = args.Value(a);
        r.Field = args.Value(a);
        RequireOnce(asked, r);
        asked.push_back(std::move(r));
      } else if (a == "--header" || a == "--no-header") {
        const THeaderRule rule = a == "--header" ? THeaderRule::Header : THeaderRule::NoHeader;
        if (headerRule != THeaderRule::Auto && headerRule != rule)
          throw TArgError("--header and --no-header cannot both be given");
        headerRule = rule;
      } else if (a == "--named") named = true;
      else if (a == "--show") show = int32_t(args.Int(a, 0, INT32_MAX));
      else kovra::example::UnknownOption(a);
    }
    if (dir.empty()) throw TArgError("-d NETDIR is missing");
    kovra::example::RequireFolder("-d", dir);
    for (const TAsked& r : asked) kovra::example::RequireFile(r.Option, r.Table);
    const auto has = [&](const char* Option) {
      return std::any_of(asked.begin(), asked.end(), [&](const TAsked& r) { return r.Option == Option; });
    };
    if (named && !has("--roadname")) throw TArgError("--named needs --roadname");
    if (headerRule != THeaderRule::Auto &&
        std::none_of(asked.begin(), asked.end(), [](const TAsked& r) { return IsCsv(r.Table); }))
      throw TArgError(std::string(headerRule == THeaderRule::Header ? "--header" : "--no-header") +
                      " concerns .csv tables, and no .csv table is given");
  }
  if (dir.back() != '/') dir += '/';
  for (const int signal : cStopSignals) std::signal(signal, NoteStop);

  // The folder is this run's from here to its end: an import there, or
  // another attribute run, refuses it (and is refused while it runs).
  kovra::TInstallLock folderLock(dir, kovra::TWriterKind::wkValues);
  if (!folderLock.Held())
    throw kovra::Exception("-d " + dir + ": " + folderLock.Holder() + "; nothing was written");

  // Everything is checked before anything is written: the key (by opening
  // the network as the value files will be read), then every column.
  int32_t links = 0;
  // The network the values are for, taken before any table is read: they
  // go in only beside it.
  kovra::TNetworkIdentity network;
  {
    // Opened first: opening finishes the move of an interrupted import,
    // which leaves the folder without its settings file until then.
    kovra::TNetwork net;
    net.SetDirectory(dir);
    net.SetEncryptionKey(key);
    net.Open(false, false, false, 0);
    links = net.LinkCount();
    network = net.Identity();
    net.Close();
    if (!kovra::ReadConfig(dir).Encrypted && key != 0) throw kovra::Exception(kovra::cMsgKeyForPlainNetwork);
  }
  // Text tables: UTF-8 unless --codepage says otherwise (a .mid follows its
  // .mif's Charset); dBASE tables: their .cpg, else their header, unless
  // --codepage says otherwise.
  const uint16_t csvPage = codePage >= 0 ? uint16_t(codePage) : kovra::cCodePageUTF8;
  const uint16_t dbfPage = codePage >= 0 ? uint16_t(codePage) : 0;
  const std::string scratchBase = ScratchBase();
  RemoveStaleScratch(scratchBase);
  std::string scratchTemplate = scratchBase + "/" + cScratchPrefix + "XXXXXX";
  if (!mkdtemp(scratchTemplate.data())) throw kovra::Exception("cannot make a scratch folder in " + scratchBase);
  const std::string scratch = scratchTemplate;
  struct TScratch {
    std::string Dir;
    std::unique_ptr<kovra::TRunFile> Run;  // let go once the rest is gone
    ~TScratch() {
      // Marked done first, so that a kill on the way leaves nothing a later
      // run would take for a live run's.
      const std::string done = Dir + std::string(cScratchDone);
      RemoveScratchFolder(::rename(Dir.c_str(), done.c_str()) == 0 ? done : Dir, std::move(Run));
    }
  } scratchGuard{scratch, std::make_unique<kovra::TRunFile>(scratch, cScratchRunFile)};
  if (!scratchGuard.Run->Made()) throw kovra::Exception("cannot make a scratch folder in " + scratchBase);

  std::vector<TColumnJob> jobs;
  // The value files in the order the library writes them: the attribute
  // word, the limits, the road names, the external ids.
  for (const char* option : {"--attribute", "--limit", "--roadname", "--externalid"})
    for (const TAsked& r : asked) {
      if (r.Option != option) continue;
      const bool externalId = r.Option == "--externalid";
      TColumnJob j{r.Option, r.Table, r.Field, r.Option == "--attribute" || r.Option == "--limit", r.Number, {}, -1,
                   0, {}};
      CheckColumn(j, IsText(r.Table) ? csvPage : dbfPage, codePage >= 0, links, scratch, externalId, headerRule);
      StopCheck();
      jobs.push_back(std::move(j));
    }

  {
    // Every output goes into one set of value files, moved in together once
    // all are written: a failure, a stop or a kill before that leaves the
    // folder as it was, one after it is finished by the next open.
    kovra::TValueFilesInstall values(dir, nullptr, &network);
    kovra::TImportAttributes imp;
    imp.SetDirectory(values.Folder());
    imp.SetEncryptionKey(key);
    imp.SetCodepageDbf(dbfPage);
    imp.SetOnProgress([](kovra::TObject*, int32_t, bool& Cancel) {
      if (gStopSignal != 0) Cancel = true;
    });
    for (const TColumnJob& j : jobs) {
      StopCheck();
      imp.Clear();
      imp.Add(j.Input);
      // A text table is read in the column and code page its check read:
      // a .mid's Charset must not carry over to the next table either.
      const bool text = IsText(j.Table);
      const int32_t index = text ? j.Index : 0;
      const std::string name = text ? std::string() : j.Field;
      if (text) imp.SetCodepageCSV(j.CodePage);
      const kovra::TFileKind fk = text ? kovra::fkCSV : kovra::fkDBF;
      try {
        if (j.Option == "--attribute") imp.ExecuteAttribute(index, name, fk);
        else if (j.Option == "--limit") {
          imp.SetLimitFileIndex(j.Number);
          imp.ExecuteLimit(index, name, fk);
        } else if (j.Option == "--roadname") {
          imp.SetRoadNameFileIndex(j.Number);
          imp.ExecuteRoadname(index, name, fk);
        } else {
          imp.ExecuteExternalIDstring(index, name, fk);
        }
      } catch (const std::exception& e) {
        throw kovra::Exception(j.Option + " " + j.Table + " " + j.Field + ": " + e.what() +
                               " (no value file was changed)");
      }
      StopCheck();
    }
    {
      const TSignalsHeld held;
      values.Commit();
    }
  }
  RemoveLeftovers(dir);
  // A signal during the move: the new files are in place, and the run ends.
  if (gStopSignal != 0)
    throw std::runtime_error(std::string("stopped by SIG") + sigabbrev_np(gStopSignal) +
                             " after the new value files were moved in");

  std::vector<int32_t> limits, names;
  bool attribute = false, externalId = false;
  for (const TColumnJob& j : jobs) {
    if (j.Option == "--limit") limits.push_back(j.Number);
    else if (j.Option == "--roadname") names.push_back(j.Number);
    else if (j.Option == "--attribute") attribute = true;
    else externalId = true;
  }
  kovra::TNetwork net;
  net.SetDirectory(dir);
  net.SetEncryptionKey(key);
  net.Open(attribute, false, false, externalId ? 1 : 0);
  // Limit file limits[i] in slot i + 1 (at most nine files, nine slots).
  for (size_t i = 0; i < limits.size(); ++i) net.OpenLimit(limits[i], int32_t(i) + 1, false);
  for (const int32_t n : names) net.OpenRoadName(n, true);
  std::cout << "links " << net.LinkCount() << "\n";
  // The first valid links: a rejected object has no values to show.
  int32_t shown = 0;
  for (int32_t l = 1; l <= net.LinkCount() && shown < show; ++l) {
    if (net.Lengths()[size_t(l)] == 0) continue;
    if (named && std::all_of(names.begin(), names.end(), [&](int32_t n) { return net.Link2RoadName(n, l).empty(); }))
      continue;
    ++shown;
    std::cout << "link " << l;
    if (attribute) {
      const uint16_t w = net.AttributeGet(l);
      std::cout << " attribute " << w << " class " << (w & kovra::cAttrRoadClass) << " oneway "
                << ((w & kovra::cAttrOneway) >> 9);
    }
    for (size_t i = 0; i < limits.size(); ++i)
      std::cout << " limit" << limits[i] << " " << int(net.GetLimit(int32_t(i) + 1, l));
    // One road-name file is "name", several are "name1", "name2", ... by number.
    for (const int32_t n : names)
      std::cout << " name" << (names.size() > 1 ? std::to_string(n) : "") << " \"" << net.Link2RoadName(n, l) << "\"";
    if (externalId) {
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
  const int status = kovra::example::Run("kovra-attributes", cHelp, argc, argv, [&] { return Main(argc, argv); });
  // Stopped by a signal: the process ends by it, as the caller expects.
  if (const int signal = gStopSignal; signal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
