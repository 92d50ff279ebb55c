/*
 * Reads and writes MapInfo-style native .dat tables and dBase .dbf tables by absolute file offset,
 * and joins several such tables into one record sequence. TDbfFile::Open takes the format from the
 * extension. For .dat it reads the field list from the sibling .tab, then ReadHeader reads widths
 * and computes each field's position and, for decimal fields, its value range. Every read or write
 * seeks to the field's offset and goes through the shared work buffer fBuffer, so results are
 * valid only until the next access. TDbfFiles opens each table read-only, checks that all tables
 * have the same field names and types, and maps a global record number to a table and a local
 * number.
 */
#include "foundation/kovra_dbffiles.h"

#include "foundation/kovra_bitarray.h"
#include "foundation/kovra_charset.h"
#include "foundation/kovra_functions.h"
#include "foundation/kovra_io.h"
#include "foundation/kovra_textfilereader.h"
#include "platform/kovra_codepage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace kovra {

namespace {

const char* const cOutOfBounds = "Value is out of bounds";
const char* const cNotSupported = "Field type is not supported";
// Takes the file name as its single argument.
const char* const cMsgBadWidth = "Invalid field width in %s";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// memcpy rather than a pointer cast: field bytes sit at any offset in a byte buffer, so a direct
// typed load could be misaligned.
template <typename T>
T LoadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));  // the library runs on little-endian machines only
  return v;
}
template <typename T>
void StoreLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Bytes a binary .dat field needs; 0 for text fields.
int32_t BinarySize(TDBFtype t, TGISField f) {
  // A .dbf stores every value as text except the one-byte logical flag. The width check in
  // ReadHeader rejects any field narrower than this, for example a .dat integer narrower than 4
  // bytes.
  if (t == dbf) return f == gfLogical ? 1 : 0;
  switch (f) {
    case gfInteger: return 4;
    case gfSmallInt: return 2;
    case gfInt64: return 8;
    case gfFloat: return 8;
    case gfLogical: return 1;
    case gfDate: return 4;
    case gfTime: return 4;
    case gfDateTime: return 8;
    default: return 0;
  }
}

// Writes the sign first, then the magnitude zero-padded to digits: -5 with 4 digits gives "-0005",
// and 12345 with 4 gives "12345" (never cut).
void AppendPadded(std::string& out, int64_t v, int digits) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  (void)ec;
  if (v < 0) out.push_back('-');
  for (int k = int(p - buf); k < digits; ++k) out.push_back('0');
  out.append(buf, p);
}

// MapInfo stores an empty date as zeros and an empty time as -1.
void AppendDate(std::string& out, const uint8_t* p) {
  // Produces YYYYMMDD: a 16-bit year, then a month byte and a day byte, for example 2024, 3, 7
  // gives "20240307".
  AppendPadded(out, LoadLE<int16_t>(p), 4);
  AppendPadded(out, p[2], 2);
  AppendPadded(out, p[3], 2);
}
// All four date bytes zero means no date.
bool DateIsNull(const uint8_t* p) { return LoadLE<int32_t>(p) == 0; }
// Produces HHMMSSmmm from milliseconds, for example 3723004 gives 1 h, 62 % 60 = 2 min, 3723 % 60
// = 3 s, 4 ms, so "010203004".
void AppendTime(std::string& out, int32_t ms) {
  AppendPadded(out, ms / 3600000, 2);
  AppendPadded(out, ms / 60000 % 60, 2);
  AppendPadded(out, ms / 1000 % 60, 2);
  AppendPadded(out, ms % 1000, 3);
}

// The lenient '.' parse; a number beyond the double range raises EOverflow.
double ParseDecimal(std::string_view text) {
  bool overflow = false;
  double v = ParseFloatDot(text, overflow);
  if (overflow) RaiseOverflow();
  return v;
}

// Code page named by a .cpg: a number, or one of the names writers use.
uint16_t CpgToCodePage(std::string_view text) {
  // Trims and uppercases first, so "cp1252" and " CP1252 " both give 1252. A result of 0 tells
  // Open that nothing was recognised.
  std::string t = UpperAscii(TrimView(text));
  auto number = [](std::string_view s, int64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v >= 0;
  };
  int64_t v = 0;
  if (number(t, v)) {
    // A bare 8859x number maps onto 28590 plus x, for example 88592 gives 28592. Other numbers
    // pass through if they fit 16 bits.
    if (v >= 88591 && v <= 88599) return uint16_t(28591 + (v - 88591));
    return v <= 65535 ? uint16_t(v) : 0;
  }
  if (t == "UTF-8" || t == "UTF8") return 65001;
  for (std::string_view pre : {"CP", "ANSI ", "WINDOWS-"})
    if (StartsWith(t, pre) && number(std::string_view(t).substr(pre.size()), v) && v <= 65535)
      return uint16_t(v);
  // Only a single digit 1 to 9 is accepted after these prefixes, so "ISO 8859-5" gives 28595 while
  // "ISO-8859-15" falls through to 0.
  for (std::string_view pre : {"ISO 8859-", "ISO-8859-", "ISO8859", "8859-"}) {
    std::string_view rest = std::string_view(t).substr(std::min(t.size(), pre.size()));
    if (StartsWith(t, pre) && rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9')
      return uint16_t(28590 + (rest[0] - '0'));
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfFile

TDbfFile::TDbfFile(std::string FileName, uint16_t ACodePage)
    : fFilename(std::move(FileName)), fBuffer(512), fCodePage(ACodePage), fCreateCodePage(ACodePage) {}

TDbfFile::~TDbfFile() = default;

// The stream is moved out of the member before it is closed, so the object already reads as closed
// even if that call raises.
void TDbfFile::Close() {
  fOpen = false;
  fReadWrite = false;
  fFieldCount = 0;
  fRecordCount = 0;
  fFields.clear();
  fTextReady = false;
  fTable = nullptr;
  if (fBinFile) {
    std::unique_ptr<TKvBufferedStream> s = std::move(fBinFile);
    s->Close();
  }
}

// Scans the .tab text for the charset and type lines until the line containing FIELDS. That line
// gives the count, and that many following lines each name one field and its type. Widths are not
// taken from here; ReadHeader fills them from the .dat descriptors. The .tab is found through
// fSiblings when TDbfFiles has set it, otherwise by a direct lookup.
void TDbfFile::ReadTab(uint16_t& codePage, bool& codePageNamed) {
  std::string tab = fSiblings ? fSiblings->Find(fFilename, ".tab") : FindSibling(fFilename, ".tab");
  if (tab.empty()) throw Exception("Corresponding TAB file is missing for DAT file " + fFilename);
  std::vector<std::string> lines;
  {
    // The whole file is read up front, so the field-count check below can compare against the
    // number of remaining lines.
    TTextFileReader reader(tab, cCodePageUTF8);
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
  }
  size_t i = 0;
  bool haveFields = false;
  int64_t fieldCount = 0;
  bool charsetLine = false;
  uint16_t typeCp = 0;
  for (; i < lines.size(); ++i) {
    std::string line = UpperAscii(TrimView(lines[i]));
    if (StartsWith(line, "!CHARSET")) {
      // Takes the charset name after the keyword; a name the charset list does not know gives 0.
      codePage = CharSetList().Charset2CodePage(TrimView(Copy(line, 10, int64_t(line.size()))));
      charsetLine = true;
    }
    // NATIVEX switches the header layout to the 64-bit datx form read in ReadHeader.
    if (StartsWith(line, "TYPE NATIVEX")) fDBFtype = datx;
    if (StartsWith(line, "TYPE ")) {
      // "Type NATIVE Charset "name"": the table's charset on the type line
      size_t c = line.find("CHARSET");
      if (c != std::string::npos) {
        size_t q1 = line.find('"', c);
        size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
        if (q2 != std::string::npos) {
          typeCp = CharSetList().Charset2CodePage(std::string_view(line).substr(q1 + 1, q2 - q1 - 1));
          codePageNamed = true;
        }
      }
    }
    // The header scan stops at the first line containing FIELDS; i is left pointing at the first
    // field line.
    size_t f = line.find("FIELDS");
    if (f != std::string::npos) {
      haveFields = true;
      fieldCount = StrToInt64(Copy(line, int64_t(f) + 1 + 7, int64_t(line.size())));
      ++i;
      break;
    }
  }
  // A !CHARSET line wins over a charset on the TYPE line. The TYPE-line page is used only when
  // !CHARSET is absent or gave 0. Either one counts as named, so Open ignores the caller's code
  // page.
  if (charsetLine) codePageNamed = true;
  if (codePage == 0 && typeCp != 0) codePage = typeCp;
  if (!haveFields) fieldCount = 0;
  // Every declared field needs its own line after the FIELDS line. A count larger than the lines
  // left is a bad header, not a short field list.
  if (fieldCount < 0 || fieldCount > int64_t(lines.size() - i))
    throw Exception(Format("DBF file %s has an invalid header", fFilename));
  fFields.assign(size_t(fieldCount), Tdbffield{});
  for (int64_t k = 0; k < fieldCount; ++k) {
    std::string line = UpperAscii(TrimView(lines[i + size_t(k)]));
    size_t b = line.find(' ');
    Tdbffield& fd = fFields[size_t(k)];
    fd.Name = line.substr(0, b);
    std::string_view rest = b == std::string::npos ? std::string_view() : std::string_view(line).substr(b + 1);
    // Matched by prefix in this order: DATETIME must come before DATE, or "DATETIME" would match
    // DATE first.
    static const struct { const char* prefix; TGISField type; } types[] = {
        {"CHAR", gfChar},         {"DATETIME", gfDateTime}, {"DATE", gfDate},    {"TIME", gfTime},
        {"SMALLINT", gfSmallInt}, {"INTEGER", gfInteger},   {"LARGEINT", gfInt64}, {"FLOAT", gfFloat},
        {"DECIMAL", gfDecimal},   {"LOGICAL", gfLogical}};
    // A type not in the table is read as text.
    fd.FieldType = gfChar;
    for (auto& t : types)
      if (StartsWith(rest, t.prefix)) {
        fd.FieldType = t.type;
        break;
      }
  }
  fFieldCount = int32_t(fieldCount);
}

void TDbfFile::ReadAt(TKvBufferedStream& s, int64_t pos, void* buf, int32_t count) {
  s.Seek(pos, soBeginning);
  s.ReadBuffer(buf, count);
}

// Reads the 32-byte header and the field descriptors, then lays out each field's byte position in
// the record. fFields must already hold names and types for .dat and .datx (from ReadTab); for
// .dbf they come from the descriptors here. Throws on any size that does not fit the file.
void TDbfFile::ReadHeader(TKvBufferedStream& s, int64_t fileSize, int32_t tabFieldCount) {
  const std::string invalid = Format("DBF file %s has an invalid header", fFilename);
  const std::string truncated = Format("DBF file %s is truncated", fFilename);
  uint8_t h[32];
  if (fileSize < 32) throw Exception(truncated);
  ReadAt(s, 0, h, 32);
  int64_t minStart;
  // The datx header holds a 64-bit record count at offset 4 and 32-bit data start and record
  // length at 12 and 16. The other formats use 32-bit and 16-bit values at 4, 8 and 10.
  if (fDBFtype == datx) {
    fRecordCount = LoadLE<int64_t>(h + 4);
    fStartOfData = LoadLE<uint32_t>(h + 12);
    fRecordLength = LoadLE<uint32_t>(h + 16);
    minStart = 32 + 32 * int64_t(tabFieldCount);
  } else {
    fRecordCount = LoadLE<int32_t>(h + 4);
    fStartOfData = LoadLE<uint16_t>(h + 8);
    fRecordLength = LoadLE<uint16_t>(h + 10);
    // descriptors plus the terminator byte
    minStart = fDBFtype == dbf ? 33 : 32 + 32 * int64_t(tabFieldCount) + 1;
  }
  // (the descriptors are read in one piece of at most 2 GiB)
  if (fRecordCount < 0 || fStartOfData < minStart || tabFieldCount >= (1 << 26)) throw Exception(invalid);
  // A record holds at least its deletion flag.
  if (fRecordCount > 0 && fRecordLength < 1) throw Exception(invalid);
  // The record count is compared by division so a huge count times length cannot overflow. For
  // example, a file of 1000 bytes with data at 100 and 30-byte records holds at most 900 / 30 = 30
  // records.
  if (fStartOfData > fileSize ||
      (fRecordLength > 0 && fRecordCount > (fileSize - fStartOfData) / fRecordLength))
    throw Exception(truncated);

  if (fDBFtype == dbf) {
    // At most (start of data - 1) div 32 - 1 descriptors; a backlink area may
    // follow the 0x0D terminator, so stop there.
    int64_t maxFields = (fStartOfData - 1) / 32 - 1;
    // For example, data starting at 97 allows 96 / 32 - 1 = 2 descriptors.
    std::vector<uint8_t> d(size_t(maxFields) * 32);
    if (!d.empty()) ReadAt(s, 32, d.data(), int32_t(d.size()));
    fFields.clear();
    for (int64_t k = 0; k < maxFields; ++k) {
      const uint8_t* p = d.data() + k * 32;
      if (p[0] == 0x0D) break;
      Tdbffield fd;
      // each name byte is the character of the same number
      for (int b = 0; b < 11 && p[b] != 0; ++b) AppendUtf8(fd.Name, char32_t(p[b]));
      fd.Name = UpperAscii(fd.Name);
      // Only D, N/F and L are told apart; every other type letter is read as text.
      switch (p[11]) {
        case 'D': fd.FieldType = gfDate; break;
        case 'N': case 'F': fd.FieldType = gfDecimal; break;
        case 'L': fd.FieldType = gfLogical; break;
        default: fd.FieldType = gfChar; break;
      }
      fd.Width = p[16];
      fd.decimals = p[17];
      fFields.push_back(std::move(fd));
    }
    fFieldCount = int32_t(fFields.size());
  } else {
    // For .dat and .datx only width and decimals come from the descriptors; names and types were
    // set by ReadTab, and fFieldCount is the .tab count.
    std::vector<uint8_t> d(size_t(fFieldCount) * 32);
    if (!d.empty()) ReadAt(s, 32, d.data(), int32_t(d.size()));
    for (int32_t k = 0; k < fFieldCount; ++k) {
      const uint8_t* p = d.data() + int64_t(k) * 32;
      if (fDBFtype == datx) {
        fFields[size_t(k)].Width = LoadLE<int32_t>(p + 16);
        fFields[size_t(k)].decimals = LoadLE<int32_t>(p + 20);
      } else {
        fFields[size_t(k)].Width = p[16];
        fFields[size_t(k)].decimals = p[17];
      }
    }
  }

  // Field positions; every field must end inside the record.
  const std::string badWidth = Format(cMsgBadWidth, fFilename);
  // Byte 0 of each record is the deletion flag. A datx record has one more byte for every eight
  // fields before the first field, so 10 fields start at 9 / 8 + 2 = 3. Otherwise the first field
  // starts at 1.
  int64_t pos = fDBFtype == datx ? (int64_t(fFieldCount) - 1) / 8 + 2 : 1;
  if (fFieldCount == 0) pos = 1;
  for (auto& fd : fFields) {
    if (fd.Width < 0 || fd.Width < BinarySize(fDBFtype, fd.FieldType)) throw Exception(badWidth);
    if (fd.FieldType == gfDecimal && fd.decimals < 0) throw Exception(badWidth);
    if (pos + fd.Width > fRecordLength) throw Exception(badWidth);
    fd.Pos = uint32_t(pos);
    pos += fd.Width;
    if (fd.FieldType == gfDecimal) {
      // Exponents in 64 bits: width and decimals are whatever the header says.
      const int64_t w = fd.Width, dd = fd.decimals;
      // The range allows one character for the sign and, when decimals exist, one for the point.
      // Width 8 with 2 decimals gives Max 99999.99 and Min -9999.99, both 8 characters. Width 4
      // with no decimals gives 9999 and -999.
      if (dd > 0) {
        fd.Max = std::pow(10.0, double(w - dd - 1)) - std::pow(10.0, double(-dd));
        fd.Min = -(std::pow(10.0, double(w - dd - 2)) - std::pow(10.0, double(-dd)));
      } else {
        fd.Max = std::pow(10.0, double(w)) - 1;
        fd.Min = -(std::pow(10.0, double(w - 1)) - 1);
      }
    }
  }
  // Without records nothing bounds a 32-bit record length by the data; such a
  // record is still no longer than its fields.
  if (fDBFtype == datx && fRecordCount == 0 && fRecordLength > pos) throw Exception(invalid);
}

// Any extension other than .dat or .dbf returns without opening and without an error. Reopening
// closes first. Object state changes only after the header and code page are resolved; a failure
// leaves the table closed with no fields.
void TDbfFile::Open(bool ReadWrite) {
  if (fBinFile) Close();
  std::string ext = UpperAscii(std::filesystem::path(fFilename).extension().string());
  TDBFtype type;
  if (ext == ".DAT")
    type = dat;
  else if (ext == ".DBF")
    type = dbf;
  else
    return;
  fDBFtype = type;
  // read, or read and write; others may read
  auto stream = std::make_unique<TKvBufferedStream>(std::make_unique<TKvFileStream>(fFilename, ReadWrite ? 0x22 : 0x20));
  try {
    // decided afresh on every Open, from the caller's code page
    uint16_t cp = fCreateCodePage;
    // A .dat needs its .tab (ReadTab throws without it). The .tab charset replaces the caller's
    // page only when the .tab names one.
    if (type == dat) {
      bool named = false;
      uint16_t tabCp = 0;
      ReadTab(tabCp, named);
      if (named) cp = tabCp;
    }
    ReadHeader(*stream, stream->Size(), fFieldCount);
    // For a .dbf with no page given: a sibling .cpg decides; failing that, the language driver
    // byte at offset 29 of the header.
    if (type == dbf && cp == 0) {
      std::string cpg = fSiblings ? fSiblings->Find(fFilename, ".cpg") : FindSibling(fFilename, ".cpg");
      if (!cpg.empty()) {
        cp = CpgToCodePage(ReadFirstLine(cpg));  // read in the ANSI code page
      } else {
        uint8_t lang = 0;
        ReadAt(*stream, 29, &lang, 1);
        cp = LanguageDriver2CodePage(lang);
      }
    }
    // Any source that still gives 0 falls back to the system ANSI page.
    if (cp < 1) cp = GetSystemAnsiCodePage();
    fCodePage = cp;
  } catch (...) {
    // The new stream is dropped with the exception; the partly read fields are cleared so the
    // object reads as an empty, closed table.
    fFields.clear();
    fFieldCount = 0;
    fRecordCount = 0;
    fDBFtype = type;
    throw;
  }
  // Any single-byte table from an earlier page is dropped; PrepareText rebuilds it lazily for the
  // new page.
  fTextReady = false;
  fTable = nullptr;
  fBinFile = std::move(stream);
  fReadWrite = ReadWrite;
  fOpen = true;
}

// Field numbers are 0-based; numbers above 255 are rejected even when the table declares more
// fields.
bool TDbfFile::ValidField(int32_t FieldNum) const {
  return fOpen && FieldNum >= 0 && FieldNum < fFieldCount && FieldNum <= 255;
}

bool TDbfFile::ValidRecord(int64_t RecNum) const { return RecNum >= 1 && RecNum <= fRecordCount; }

// Record numbers are 1-based. For example, data start 97, record length 20, record 3 and field
// position 5 give 97 + 40 + 5 = 142.
int64_t TDbfFile::FieldOffset(const Tdbffield& f, int64_t RecNum) const {
  return fStartOfData + (RecNum - 1) * fRecordLength + int64_t(f.Pos);
}

// The work buffer grows to a field only when a record of the table is read or
// written: the record lies in the file, so the field is no wider than the
// file, whatever the header claims about tables without records.
uint8_t* TDbfFile::FieldBuffer(const Tdbffield& f) {
  // Returns the one buffer shared by all reads and writes, so a pointer from it is valid only
  // until the next field access.
  if (size_t(f.Width) + 1 > fBuffer.size()) fBuffer.resize(size_t(f.Width) + 1);
  return fBuffer.data();
}

void TDbfFile::CheckWritable() const {
  // Accepted into the window, the change would be lost at the flush unseen.
  if (!fReadWrite) throw EWriteError(Format("DBF file %s is not open for writing", fFilename));
}

// The caller must have checked field and record; no bounds are tested here.
void TDbfFile::ReadField(const Tdbffield& f, int64_t RecNum) {
  fBinFile->Seek(FieldOffset(f, RecNum), soBeginning);
  fBinFile->ReadBuffer(FieldBuffer(f), f.Width);
}

void TDbfFile::WriteField(const Tdbffield& f, int64_t RecNum, const uint8_t* bytes) {
  fBinFile->Seek(FieldOffset(f, RecNum), soBeginning);
  fBinFile->WriteBuffer(bytes, f.Width);
}

// Names are stored uppercased, so the search ignores ASCII case; the first match wins and -1 means
// none.
int32_t TDbfFile::FindField(std::string_view Fieldname) const {
  if (!fOpen) return -1;
  std::string u = UpperAscii(Fieldname);
  for (int32_t i = 0; i < fFieldCount; ++i)
    if (fFields[size_t(i)].Name == u) return i;
  return -1;
}

bool TDbfFile::FieldInfo(int32_t FieldNum, Tdbffield& Info) const {
  if (!ValidField(FieldNum)) return false;
  Info = fFields[size_t(FieldNum)];
  return true;
}

// For an invalid field this returns a default-constructed Tdbffield.
Tdbffield TDbfFile::FieldInfo(int32_t FieldNum) const {
  Tdbffield r;
  FieldInfo(FieldNum, r);
  return r;
}

// Reads only the first byte of the record; '*' marks it deleted. Out-of-range records read as not
// deleted.
bool TDbfFile::IsDeleted(int64_t RecNum) {
  if (!fOpen || !ValidRecord(RecNum)) return false;
  uint8_t flag = 0;
  fBinFile->Seek(fStartOfData + (RecNum - 1) * fRecordLength, soBeginning);
  fBinFile->ReadBuffer(&flag, 1);
  return flag == '*';
}

// A field is null when its trimmed text is empty or only '*' characters. Binary .dat fields are
// never null; in a .dbf every field type is checked as text.
bool TDbfFile::IsNull(int32_t FieldNum, int64_t RecNum) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return false;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  const bool text = f.FieldType == gfChar || f.FieldType == gfDecimal;
  if (fDBFtype != dbf && !text) return false;
  ReadField(f, RecNum);
  std::string_view t = TrimView(std::string_view(reinterpret_cast<const char*>(fBuffer.data()), size_t(f.Width)));
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '*'; });
}

// Runs once per Open. Only single-byte pages get a 256-entry lookup table; multi-byte pages leave
// fTable null and DecodeText converts the whole field instead.
void TDbfFile::PrepareText() {
  if (fTextReady) return;
  // raises "Code page %d is not supported"
  if (IsSingleByteCodePage(fCodePage)) fTable = &SingleByteTable(fCodePage);
  fTextReady = true;
}

// Decodes the field bytes already in fBuffer to UTF-8 and trims the result. The text ends at the
// first zero unit for UTF-16, or at the first zero byte otherwise.
std::string TDbfFile::DecodeText(const Tdbffield& f) {
  PrepareText();
  const uint8_t* p = fBuffer.data();
  size_t n = size_t(f.Width);
  std::string out;
  // UTF-16 fields are scanned in two-byte units, so a lone zero byte inside a character does not
  // end the text.
  if (fCodePage == 1200) {
    if (n >= 2 && p[0] == 0 && p[1] == 0) return out;
    size_t units = 0;
    while (units < n / 2 && (p[2 * units] | p[2 * units + 1]) != 0) ++units;
    out = CodePageToString(std::string_view(reinterpret_cast<const char*>(p), units * 2), fCodePage);
  } else {
    const void* z = std::memchr(p, 0, n);
    if (z) n = size_t(static_cast<const uint8_t*>(z) - p);
    // Table lookup per byte; values below 0x80 are appended directly because they already are
    // UTF-8.
    if (fTable) {
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        char16_t c = (*fTable)[p[i]];
        if (c < 0x80)
          out.push_back(char(c));
        else
          AppendUtf8(out, c);
      }
    } else {
      out = CodePageToString(std::string_view(reinterpret_cast<const char*>(p), n), fCodePage);
    }
  }
  std::string_view t = TrimView(out);
  if (t.size() != out.size()) out = std::string(t);
  return out;
}

// Invalid field or record gives an empty string. Binary .dat values are formatted as text; char
// and decimal fields, and every .dbf field, are decoded through the code page.
std::string TDbfFile::ReadString(int32_t FieldNum, int64_t RecNum) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return {};
  const Tdbffield& f = fFields[size_t(FieldNum)];
  ReadField(f, RecNum);
  const uint8_t* p = fBuffer.data();
  if (fDBFtype != dbf) {
    // Binary .dat fields as text: the forms the result writers use.
    std::string out;
    switch (f.FieldType) {
      case gfInteger: return IntToStr(LoadLE<int32_t>(p));
      case gfSmallInt: return IntToStr(LoadLE<int16_t>(p));
      case gfInt64: return IntToStr(LoadLE<int64_t>(p));
      case gfFloat: return FloatToStrDot(LoadLE<double>(p));
      // Any non-zero byte reads as true.
      case gfLogical: return p[0] ? "T" : "F";
      case gfDate:
        if (!DateIsNull(p)) AppendDate(out, p);
        return out;
      case gfTime: {
        int32_t ms = LoadLE<int32_t>(p);
        // A negative time is the empty marker and gives an empty string.
        if (ms >= 0) AppendTime(out, ms);
        return out;
      }
      case gfDateTime:
        if (!DateIsNull(p)) {
          AppendDate(out, p);
          // A negative time inside a datetime counts as midnight, giving "YYYYMMDD000000000".
          AppendTime(out, std::max(LoadLE<int32_t>(p + 4), 0));
        }
        return out;
      default: break;
    }
  }
  return DecodeText(f);
}

// Decimal text with decimals is parsed and rounded; without decimals it must be an integer, or
// StrToInt64 raises. Binary .dat numbers are loaded directly and floats are rounded. Any other
// type raises cNotSupported, and in a .dbf that covers every non-decimal field.
int64_t TDbfFile::ReadInteger(int32_t FieldNum, int64_t RecNum) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return 0;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  if (f.FieldType == gfDecimal) {
    ReadField(f, RecNum);
    std::string_view t = TrimView(std::string_view(reinterpret_cast<const char*>(fBuffer.data()), size_t(f.Width)));
    if (f.decimals > 0) return Round(ParseDecimal(t));
    // Decimal text is read in code page 437; only bytes above 127 differ from
    // ASCII, and they make the text non-numeric (the error shows them decoded).
    if (std::any_of(t.begin(), t.end(), [](char c) { return (unsigned char)c >= 0x80; }))
      return StrToInt64(CodePageToString(t, 437));
    return StrToInt64(t);
  }
  if (fDBFtype == dbf) throw Exception(cNotSupported);
  switch (f.FieldType) {
    case gfInteger: ReadField(f, RecNum); return LoadLE<int32_t>(fBuffer.data());
    case gfSmallInt: ReadField(f, RecNum); return LoadLE<int16_t>(fBuffer.data());
    case gfInt64: ReadField(f, RecNum); return LoadLE<int64_t>(fBuffer.data());
    case gfFloat: ReadField(f, RecNum); return Round(LoadLE<double>(fBuffer.data()));
    default: throw Exception(cNotSupported);
  }
}

// Decimal text goes to the lenient parser untrimmed. Every other .dbf field type, and .dat text,
// date or logical fields, raise cNotSupported.
double TDbfFile::ReadFloat(int32_t FieldNum, int64_t RecNum) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return 0;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  if (f.FieldType == gfDecimal) {
    ReadField(f, RecNum);
    return ParseDecimal(std::string_view(reinterpret_cast<const char*>(fBuffer.data()), size_t(f.Width)));
  }
  if (fDBFtype == dbf) throw Exception(cNotSupported);
  switch (f.FieldType) {
    case gfInteger: ReadField(f, RecNum); return LoadLE<int32_t>(fBuffer.data());
    case gfSmallInt: ReadField(f, RecNum); return LoadLE<int16_t>(fBuffer.data());
    case gfInt64: ReadField(f, RecNum); return double(LoadLE<int64_t>(fBuffer.data()));
    case gfFloat: ReadField(f, RecNum); return CheckFinite(LoadLE<double>(fBuffer.data()));
    default: throw Exception(cNotSupported);
  }
}

// Encodes one value into exactly Width bytes at out, or throws. isInteger chooses intValue over
// value, so 64-bit integers are not rounded through a double. It returns true whenever it returns.
bool TDbfFile::EncodeNumber(const Tdbffield& f, double value, bool isInteger, int64_t intValue,
                            uint8_t* out) const {
  if (!isInteger && !std::isfinite(value)) {
    switch (f.FieldType) {
      case gfInteger: case gfSmallInt: case gfDecimal: case gfFloat: case gfLogical: case gfInt64:
        throw Exception(cOutOfBounds);
      default: throw Exception(cNotSupported);
    }
  }
  // the whole field is written: blanks in a .dbf, zero bytes around binary values
  std::memset(out, fDBFtype == dbf ? ' ' : 0, size_t(f.Width));
  switch (f.FieldType) {
    case gfInteger:
      // Doubles are range-checked before truncation; integer input is already 32-bit when it comes
      // through WriteInteger.
      if (!isInteger && !(value >= -2147483648.0 && value <= 2147483647.0)) throw Exception(cOutOfBounds);
      StoreLE<int32_t>(out, isInteger ? int32_t(intValue) : Trunc32(value));
      return true;
    case gfSmallInt:
      if (isInteger ? (intValue < -32768 || intValue > 32767) : !(value >= -32768.0 && value <= 32767.0))
        throw Exception(cOutOfBounds);
      StoreLE<int16_t>(out, int16_t(isInteger ? intValue : Trunc32(value)));
      return true;
    case gfDecimal: {
      if (!(value >= f.Min && value <= f.Max)) throw Exception(cOutOfBounds);
      // The range check alone lets a too-long text through when decimals >= width - 1,
      // and "0." with the decimals alone may be wider than the field.
      if (f.decimals > 0 && int64_t(f.decimals) + 2 > f.Width) throw Exception(cOutOfBounds);
      // The formatted length is compared after writing, so a value within range whose text still
      // runs past the field is rejected.
      if (FormatDBFNumber(out, f.Width, f.decimals, value) > f.Width) throw Exception(cOutOfBounds);
      return true;
    }
    // Any finite double is stored as is; there is no range beyond the finite check above.
    case gfFloat:
      StoreLE<double>(out, value);
      return true;
    case gfLogical:
      // Only values above zero are true; zero and negatives are false.
      out[0] = value > 0 ? (fDBFtype == dbf ? uint8_t('T') : uint8_t(1)) : (fDBFtype == dbf ? uint8_t('F') : uint8_t(0));
      return true;
    case gfInt64:
      if (isInteger) {
        StoreLE<int64_t>(out, intValue);
      } else {
        // [-2^63, 2^63): both bounds are exact doubles
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) throw Exception(cOutOfBounds);
        StoreLE<int64_t>(out, Trunc(value));
      }
      return true;
    default:
      throw Exception(cNotSupported);
  }
}

// Invalid field or record numbers are ignored silently. A read-only table or an unencodable value
// throws before anything is written.
void TDbfFile::WriteInteger(int32_t FieldNum, int64_t RecNum, int32_t value) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  CheckWritable();
  uint8_t* out = FieldBuffer(f);
  EncodeNumber(f, double(value), true, value, out);
  WriteField(f, RecNum, out);
}

void TDbfFile::WriteFloat(int32_t FieldNum, int64_t RecNum, double value) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  CheckWritable();
  uint8_t* out = FieldBuffer(f);
  EncodeNumber(f, value, false, 0, out);
  WriteField(f, RecNum, out);
}

// Goes through the integer path, so a logical field gets true for 1 and an integer field gets 1 or
// 0.
void TDbfFile::WriteBoolean(int32_t FieldNum, int64_t RecNum, bool value) {
  WriteInteger(FieldNum, RecNum, value ? 1 : 0);
}

// Only char fields are written; others, and invalid field or record numbers, are ignored silently.
// The text is converted once into fText, cut to whole characters if too long, then padded to the
// full width.
void TDbfFile::WriteString(int32_t FieldNum, int64_t RecNum, std::string_view value) {
  if (!ValidField(FieldNum) || !ValidRecord(RecNum)) return;
  const Tdbffield& f = fFields[size_t(FieldNum)];
  if (f.FieldType != gfChar) return;
  CheckWritable();
  PrepareText();
  uint8_t* out = FieldBuffer(f);
  const size_t width = size_t(f.Width);
  // The value converted once; one longer than the field is cut after its last
  // whole character.
  fText = StringToCodePage(value, fCodePage);
  const size_t used = fText.size() <= width ? fText.size() : WholeCharacters(value, width);
  std::memcpy(out, fText.data(), used);
  // Pad the rest: blanks in a .dbf (in the table's encoding), zero bytes in a .dat.
  size_t end = used;
  // UTF-16 .dbf padding uses space code units; an odd width ends with one zero byte. For example,
  // 3 bytes used of 8 leaves end 3: units at 3-4 and 5-6, then a zero at 7.
  if (fDBFtype == dbf && fCodePage == 1200) {
    for (; end + 2 <= width; end += 2) out[end] = ' ', out[end + 1] = 0;
    if (end < width) out[end++] = 0;
  } else {
    std::memset(out + end, fDBFtype == dbf ? ' ' : 0, width - end);
  }
  WriteField(f, RecNum, out);
}

// Length of the longest prefix of fText (value in the table's code page) that
// fits Width bytes and ends between two characters.
size_t TDbfFile::WholeCharacters(std::string_view value, size_t Width) const {
  // fText must already hold value converted to fCodePage and be longer than Width; the UTF-8
  // branch reads the byte at Width itself.
  const auto* b = reinterpret_cast<const uint8_t*>(fText.data());
  if (fTable) return Width;  // one byte per character
  // Steps back while the first byte left out is a continuation byte. For example, Width 5 with a
  // two-byte character at bytes 4 and 5 gives a cut of 4.
  if (fCodePage == cCodePageUTF8) {
    size_t cut = Width;
    while (cut > 0 && (b[cut] & 0xC0) == 0x80) --cut;
    return cut;
  }
  if (fCodePage == cCodePageUTF16) {
    // Rounds down to whole two-byte units, then drops a trailing high surrogate (little-endian
    // high byte 0xD8 to 0xDB) so a pair is never split.
    size_t cut = Width & ~size_t(1);
    if (cut >= 2 && (b[cut - 1] & 0xFC) == 0xD8) cut -= 2;  // not between the halves of a pair
    return cut;
  }
  // Multi-byte pages: the longest run of whole characters that fits, found by
  // halving over the characters' start offsets.
  std::vector<size_t> starts;
  // Start offsets of each code point of value, plus its end, as candidate cut points.
  for (size_t pos = 0; pos < value.size();) {
    starts.push_back(pos);
    NextCodePoint(value, pos);
  }
  starts.push_back(value.size());
  size_t lo = 0, hi = starts.size() - 1, best = 0;  // characters
  // Binary search for the most characters whose converted prefix fits Width. It relies on a longer
  // prefix never converting to fewer bytes.
  while (lo <= hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const size_t n = StringToCodePage(value.substr(0, starts[mid]), fCodePage).size();
    if (n <= Width) {
      best = n;
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  return best;
}

template <typename Get>
void TDbfFile::WriteArray(int32_t fieldnum, int64_t count, Get get) {
  // Writes the column of array entries into records 1 to last; entry r goes to record r, so entry
  // 0 is never used. Only numeric and logical fields are written; other types return silently.
  if (!ValidField(fieldnum)) return;
  const Tdbffield& f = fFields[size_t(fieldnum)];
  switch (f.FieldType) {
    case gfInteger: case gfSmallInt: case gfDecimal: case gfFloat: case gfLogical: break;
    default: return;  // other types: nothing written
  }
  CheckWritable();
  // A zero-width field holds no value; its column would be encoded into no bytes.
  if (f.Width == 0) throw Exception(Format(cMsgBadWidth, fFilename));
  // Entries beyond the table's records are outside the valid range.
  int64_t last = std::min(count - 1, fRecordCount);
  // For example, an array of 5 entries on a table of 10 records gives last = min(4, 10) = 4, so
  // records 1 to 4.
  if (last < 1) return;
  size_t w = size_t(f.Width);
  // Check every entry before the first write, so a bad entry leaves the column
  // as it was: encode the column at once, or twice when it would be too large.
  if (uint64_t(last) * w <= (uint64_t(64) << 20)) {
    // Up to 64 MiB the encoded column is kept whole and written afterwards.
    std::vector<uint8_t> bytes(size_t(last) * w);
    for (int64_t r = 1; r <= last; ++r) {
      auto [isInt, iv, dv] = get(r);
      EncodeNumber(f, isInt ? double(iv) : dv, isInt, iv, bytes.data() + size_t(r - 1) * w);
    }
    for (int64_t r = 1; r <= last; ++r) WriteField(f, r, bytes.data() + size_t(r - 1) * w);
  } else {
    // Larger columns are encoded twice through the work buffer: the first pass only validates, the
    // second writes.
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t r = 1; r <= last; ++r) {
        auto [isInt, iv, dv] = get(r);
        uint8_t* out = FieldBuffer(f);
        EncodeNumber(f, isInt ? double(iv) : dv, isInt, iv, out);
        if (pass == 1) WriteField(f, r, out);
      }
  }
}

// One array entry as given to EncodeNumber: an integer when isInt, otherwise the double dv.
struct TArrayEntry {
  bool isInt;
  int64_t iv;
  double dv;
};

// Integers are passed as integers, so they fit int64 without rounding.
void TDbfFile::WriteIntegerArray(int32_t fieldnum, const TIntegerArray& value) {
  WriteArray(fieldnum, int64_t(value.size()), [&](int64_t r) {
    return TArrayEntry{true, value[size_t(r)], 0};
  });
}

void TDbfFile::WriteCostArray(int32_t fieldnum, const TCostArray& value) {
  WriteArray(fieldnum, int64_t(value.size()), [&](int64_t r) {
    return TArrayEntry{false, 0, double(value[size_t(r)])};
  });
}

// Bits go in as 1 or 0, so a logical field gets true for a set bit.
void TDbfFile::WriteBitArray(int32_t fieldnum, const TBitArray& value) {
  WriteArray(fieldnum, value.Size(), [&](int64_t r) {
    return TArrayEntry{true, value.GetBit(r) ? 1 : 0, 0};
  });
}

// ---------------------------------------------------------------------------
// TDbfFiles

TDbfFiles::TDbfFiles(uint16_t ACodePage) : fCodePage(ACodePage) {}
TDbfFiles::~TDbfFiles() = default;

// Names are only collected; nothing is opened until Open.
void TDbfFiles::Add(const std::string& FileName) { fFiles.push_back(FileName); }
void TDbfFiles::Add(const std::vector<std::string>& Files) { fFiles.insert(fFiles.end(), Files.begin(), Files.end()); }

// Opens every collected table read-only and builds fEnds, the running record totals. Then it
// checks that each table matches the first by field count, and by name and type at each index.
// Widths may differ (see MaxFieldWidth). The members are filled only after every check passes.
void TDbfFiles::Open() {
  fDbf.clear();
  fEnds.clear();
  fFieldCount = -1;
  fRecordCount = -1;
  if (fFiles.empty()) throw Exception("No table files given");
  std::vector<std::unique_ptr<TDbfFile>> tables;
  std::vector<int64_t> ends;
  int64_t total = 0;
  // Companion files of tables in one folder come from one scan of it.
  TSiblingFinder siblings;
  for (const auto& name : fFiles) {
    auto t = std::make_unique<TDbfFile>(name, fCodePage);
    // The finder lives only in this call, so each table's pointer to it is cleared right after its
    // Open.
    t->fSiblings = &siblings;
    t->Open(false);
    t->fSiblings = nullptr;
    total += t->RecordCount();
    ends.push_back(total);
    tables.push_back(std::move(t));
  }
  const TDbfFile& first = *tables.front();
  for (size_t k = 1; k < tables.size(); ++k) {
    const TDbfFile& t = *tables[k];
    if (t.FieldCount() != first.FieldCount())
      throw EDifferentDBFFilesStructure("DBF files structure are different. Fields count of table " + fFiles[k] +
                                        " is not the same as the first");
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
      Tdbffield a, b;
      first.FieldInfo(i, a);
      t.FieldInfo(i, b);
      if (a.Name != b.Name)
        throw EDifferentDBFFilesStructure("DBF files structure are different. Names in table " + fFiles[k] +
                                          " is not the same as the first");
      if (a.FieldType != b.FieldType)
        throw EDifferentDBFFilesStructure("DBF files structure are different. Fields types in table " +
                                          fFiles[k] + " is not the same as the first");
    }
  }
  // Field queries go to the first table; the structure check makes that valid for all.
  fFieldCount = first.FieldCount();
  // Record numbers of the sequence are 32-bit; records past MaxInt are not addressable.
  fRecordCount = int32_t(std::min<int64_t>(total, MaxInt));
  fDbf = std::move(tables);
  fEnds = std::move(ends);
}

// Members are reset before the tables are closed, so the object reads as closed even if a table's
// Close raises.
void TDbfFiles::Close() {
  std::vector<std::unique_ptr<TDbfFile>> tables = std::move(fDbf);
  fDbf.clear();
  fEnds.clear();
  fFieldCount = -1;
  fRecordCount = -1;
  for (auto& t : tables) t->Close();
}

int32_t TDbfFiles::FindField(std::string_view Fieldname) const {
  return fDbf.empty() ? -1 : fDbf.front()->FindField(Fieldname);
}

bool TDbfFiles::FieldInfo(int32_t FieldNum, Tdbffield& Info) const {
  return !fDbf.empty() && fDbf.front()->FieldInfo(FieldNum, Info);
}

Tdbffield TDbfFiles::FieldInfo(int32_t FieldNum) const {
  Tdbffield r;
  FieldInfo(FieldNum, r);
  return r;
}

// Widest declaration of the field over all tables; 0 when the field number is invalid.
int32_t TDbfFiles::MaxFieldWidth(int32_t FieldNum) const {
  int32_t width = 0;
  Tdbffield f;
  for (const auto& t : fDbf)
    if (t->FieldInfo(FieldNum, f)) width = std::max(width, f.Width);
  return width;
}

// Binary search over the running totals. Counts 3, 0, 5 give ends 3, 3, 8: record 3 falls in table
// 0 as local 3, and record 4 in table 2 as local 4 - 3 = 1. A table with no records is never
// chosen. Numbers past the last total give null.
TDbfFile* TDbfFiles::Locate(int32_t RecNum, int64_t& local) const {
  if (RecNum < 1 || fEnds.empty()) return nullptr;
  auto it = std::lower_bound(fEnds.begin(), fEnds.end(), int64_t(RecNum));
  if (it == fEnds.end()) return nullptr;
  size_t k = size_t(it - fEnds.begin());
  local = RecNum - (k == 0 ? 0 : fEnds[k - 1]);
  return fDbf[k].get();
}

// Repeats the search of Locate to get the table index for the file name; empty string and Local 0
// when the record is out of range.
std::string TDbfFiles::FileOfRecord(int32_t RecNum, int64_t& Local) const {
  Local = 0;
  if (!Locate(RecNum, Local)) return std::string();
  return fFiles[size_t(std::lower_bound(fEnds.begin(), fEnds.end(), int64_t(RecNum)) - fEnds.begin())];
}

// A record outside every table reads as not null, and reads below give 0 or an empty string.
bool TDbfFiles::IsNull(int32_t FieldNum, int32_t RecNum) {
  int64_t local = 0;
  TDbfFile* t = Locate(RecNum, local);
  return t && t->IsNull(FieldNum, local);
}

int64_t TDbfFiles::ReadInteger(int32_t FieldNum, int32_t RecNum) {
  int64_t local = 0;
  TDbfFile* t = Locate(RecNum, local);
  return t ? t->ReadInteger(FieldNum, local) : 0;
}

double TDbfFiles::ReadFloat(int32_t FieldNum, int32_t RecNum) {
  int64_t local = 0;
  TDbfFile* t = Locate(RecNum, local);
  return t ? t->ReadFloat(FieldNum, local) : 0;
}

std::string TDbfFiles::ReadString(int32_t FieldNum, int32_t RecNum) {
  int64_t local = 0;
  TDbfFile* t = Locate(RecNum, local);
  return t ? t->ReadString(FieldNum, local) : std::string();
}

}  // namespace kovra
