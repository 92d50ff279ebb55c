// The CSV file sequence over up to three arbitrary files: its lines are the
// files' lines in order (empty files skipped), the typed reads give a value or
// the library's error, Position never goes back; and the comma-text rule gives
// back the same fields for their quoted join, and so does the rule of ".csv"
// files (commas only), which splits the lines of a file named so, that rule
// at a declared delimiter (';', as a .mid's .mif may declare it), and the
// rule of a .mid at a TAB (each TAB one field boundary, blanks kept).
//
// Input: code-page selector, file count (bits 0-1; in bit 2 whether every
// file declares a TAB, in bits 4-6 which files are named ".csv", in bit 7
// whether every file declares ';'), one length-prefixed piece per file, then
// the operations (one byte each: kind and field index).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kovra_csvfiles.h"
#include "foundation/kovra_textfilereader.h"
#include "fuzz_support.h"

using namespace kovra;
using namespace kovra::fuzz;

namespace {

const uint16_t cPages[] = {1252, 65001, 1200, 932};

std::string QuotedJoin(const std::vector<std::string>& fields, char separator = ',') {
  std::string s;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) s += separator;
    s += '"';
    for (char c : fields[i]) {
      if (c == '"') s += '"';
      s += c;
    }
    s += '"';
  }
  return s;
}

std::vector<std::string> SplitCsv(std::string_view line, char separator = ',') {
  std::vector<std::string> fields;
  SplitCsvText(line, fields, separator);
  return fields;
}

std::vector<std::string> SplitMid(std::string_view line) {
  std::vector<std::string> fields;
  SplitMidText(line, fields, '\t');
  return fields;
}

// The fields of a line as its file's rule splits them.
std::vector<std::string> SplitByRule(std::string_view line, char rule) {
  if (rule == '\t') return SplitMid(line);
  return rule ? SplitCsv(line, rule) : SplitCommaText(line);
}

void CheckSplit(std::string_view line) {
  std::vector<std::string> fields = SplitCommaText(line);
  Check(SplitCommaText(QuotedJoin(fields)) == fields, "quoted join splits into other fields");
  // Reusing a list with stale items gives the same fields.
  std::vector<std::string> reused = {"x", "y", "z", "w"};
  SplitCommaText(line, reused);
  Check(reused == fields, "split into a used list differs");
  const std::vector<std::string> csv = SplitCsv(line);
  Check(SplitCsv(QuotedJoin(csv)) == csv, "quoted join splits into other .csv fields");
  reused = {"x", "y", "z", "w"};
  SplitCsvText(line, reused);
  Check(reused == csv, ".csv split into a used list differs");
  const std::vector<std::string> semi = SplitCsv(line, ';');
  Check(SplitCsv(QuotedJoin(semi, ';'), ';') == semi, "quoted join splits into other ';' fields");
  const std::vector<std::string> mid = SplitMid(line);
  Check(SplitMid(QuotedJoin(mid, '\t')) == mid, "quoted join splits into other TAB fields");
  reused = {"x", "y", "z", "w"};
  SplitMidText(line, reused, '\t');
  Check(reused == mid, "TAB split into a used list differs");
  // A field ends only at a TAB outside quotes: never more fields than TABs + 1.
  Check(mid.size() <= size_t(std::count(line.begin(), line.end(), '\t')) + 1, "more TAB fields than TABs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const uint16_t cp = cPages[in.Byte() % 4];
  const uint8_t fileByte = in.Byte();
  const int files = 1 + (fileByte & 3) % 3;
  const char declared = (fileByte & 0x04) ? '\t' : (fileByte & 0x80) ? ';' : '\0';
  std::vector<std::string> names;
  std::vector<std::string> expected;
  std::vector<char> separator;  // per line: that of its file's ".csv" rule, 0 for comma text
  for (int k = 0; k < files; ++k) {
    std::string_view bytes = in.Bytes(in.UInt16() % 512);
    const bool csvName = (fileByte >> (4 + k)) & 1;
    names.push_back(WriteFuzzFile("csv" + std::to_string(k) + (csvName ? ".csv" : ".txt"), bytes));
    TTextFileReader r(names.back(), cp);
    while (!r.Eof()) {
      expected.push_back(r.ReadLine());
      separator.push_back(declared ? declared : csvName ? ',' : 0);
    }
  }
  for (const auto& l : expected) CheckSplit(l);

  TCSVFiles csv(cp);
  for (const std::string& n : names) csv.Add(TCsvTable{n, 0, declared});
  csv.Open();
  size_t next = 0;
  int64_t lastPos = csv.Position();
  while (!csv.Eof()) {
    Check(next < expected.size(), "more lines than the files hold");
    const uint8_t op = in.Byte();
    const int32_t field = int32_t(op >> 3) - 2;  // a few negative indexes too
    try {
      switch (op & 7) {
        case 0:
          Check(csv.ReadLine() == expected[next], "line differs from the file's");
          break;
        case 1: {
          std::vector<std::string> sl;
          csv.ReadLine(sl);
          Check(sl == SplitByRule(expected[next], separator[next]), "fields differ from the line's");
          break;
        }
        case 2: {
          std::string v = "old";
          csv.Read(field, v);
          break;
        }
        case 3: {
          int64_t v = 0;
          csv.Read(field, v);
          break;
        }
        case 4: {
          uint16_t v = 0;
          csv.Read(field, v);
          break;
        }
        case 5: {
          uint8_t v = 0;
          csv.Read(field, v);
          break;
        }
        default: {
          int32_t z1 = 0, z2 = 0;
          csv.Read_Z(field, int32_t(op & 3), z1, z2);
          Check(z1 >= -9 && z1 <= 9 && z2 >= -9 && z2 <= 9, "z-level outside -9..9");
          break;
        }
      }
    } catch (const Exception&) {
      // A bad value or index: the line is consumed all the same.
    }
    ++next;
    Check(csv.Position() >= lastPos, "Position went back");
    lastPos = csv.Position();
  }
  Check(next == expected.size(), "fewer lines than the files hold");
  Check(csv.ReadLine().empty(), "a line after the end");
  return 0;
}
