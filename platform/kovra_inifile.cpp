/*
 * Parses INI bytes into blocks of lines and writes them back, keeping each line's raw bytes and
 * line-break bytes so untouched lines round-trip byte for byte. TIniData holds a block of lines
 * before the first header, then one block per header line. It also keeps an index from folded
 * section name to block numbers with a one-entry lookup cache, per-block key indexes built on
 * first lookup, each block's last key line, and the position of an unterminated last line. Every
 * edit must keep these in step. TCustomIniFile loads through Load and saves through a temp file
 * renamed over the target. TIniFile reloads the file for each read and for each change, while
 * TMemIniFile loads once and writes only in UpdateFile.
 */
#include "platform/kovra_inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/kovra_codepage.h"

namespace kovra {

namespace {

// The one message every failed load-for-write or save raises, whatever the underlying error was.
constexpr const char* cMsgUnableToWrite = "Unable to write to %s";

// Only spaces and tabs are trimmed, so a stray '\r' or '\f' stays part of a name or value; the
// result views into s.
std::string_view TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// A file without a BOM gets 0, which the code-page layer resolves to the system ANSI page at each
// conversion.
uint16_t CodePageOf(TIniData::TEncoding e) {
  switch (e) {
    case TIniData::TEncoding::Utf8Bom: return cCodePageUTF8;
    case TIniData::TEncoding::Utf16LE: return cCodePageUTF16;
    default: return 0;  // the system ANSI code page
  }
}

// A line break inside a value would split the written line and could start a new key or section on
// the next read.
std::string SanitizeValue(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// Accepts "0x"/"0X" hex of up to 32 bits, read as a bit pattern ("0x80000000" gives INT32_MIN), or
// decimal with at most one leading '+'; blanks or trailing text ("12abc") fail.
bool ParseInt32(std::string_view s, int32_t& out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    const char* b = s.data() + 2;
    const char* e = s.data() + s.size();
    auto [p, ec] = std::from_chars(b, e, v, 16);
    if (ec != std::errc() || p != e || v > 0xFFFFFFFFu) return false;
    out = int32_t(uint32_t(v));  // a 32-bit pattern: 0xFFFFFFFF is -1
    return true;
  }
  // After one '+' is dropped, an empty rest or a second '+' is rejected; a lone "0x" reaches this
  // decimal path and fails at the 'x'.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TIniData

namespace {

// Names as the index holds them. Sections and keys match ignoring case with
// full Unicode case folding ("STRASSE" is "Straße"); ASCII folds alone.
std::string FoldName(std::string_view s) {
  // Pure ASCII skips ICU: "SECTION" and "section" both fold to "section".
  bool ascii = true;
  for (char c : s) ascii = ascii && (unsigned char)c < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  }
  const std::u16string u = ToUtf16(s);
  std::u16string folded(u.size() * 3 + 1, u'\0');  // a folded unit expands to at most three
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                  reinterpret_cast<const UChar*>(u.data()), int32_t(u.size()), U_FOLD_CASE_DEFAULT,
                                  &err);
  // On an ICU error the name stays unfolded, so it then matches only identical bytes.
  if (U_FAILURE(err)) return std::string(s);
  folded.resize(size_t(n));
  return FromUtf16(folded);
}

// Expects already-trimmed text: an indented ";x" counts only after TrimBlanks.
bool IsComment(std::string_view t) { return !t.empty() && (t[0] == ';' || t[0] == '#'); }

// A character below the blank that a text file holds: tab, form feed, and
// the end-of-file mark some editors leave.
bool HasControlCharacter(std::string_view text) {
  for (char c : text)
    if ((unsigned char)c < 0x20 && c != '\t' && c != '\f' && c != '\x1A') return true;
  return false;
}

}  // namespace

// When the decoded text equals the raw bytes, only the flag is kept instead of a second copy; Scan
// then recomputes the offsets, so raw must be set before this call.
void TIniData::TLine::SetText(std::string Text) {
  textIsRaw = Text == raw;
  text = textIsRaw ? std::string() : std::move(Text);
  Scan(*this);
}

// Name and value are stored as offsets into Text() rather than views, so they survive moves of the
// line. Example: "  Key = 'a b' " gives a key with name at 2 (length 3) and value "a b" at 9
// (length 3).
void TIniData::Scan(TLine& Line) {
  const std::string_view all(Line.Text());
  const auto at = [&](std::string_view part) { return uint32_t(part.data() - all.data()); };
  Line.kind = TKind::Other;
  Line.nameAt = Line.nameLen = Line.valueAt = Line.valueLen = 0;
  const std::string_view t = TrimBlanks(all);
  if (t.empty()) return;
  if (t[0] == '[') {
    // Only a line starting with '[' opens a section, with or without its ']'.
    const size_t close = t.find(']');
    const std::string_view name =
        TrimBlanks(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    Line.kind = TKind::Section;
    Line.nameAt = at(name);
    Line.nameLen = uint32_t(name.size());
    return;
  }
  // Splits at the first '=', so a value may contain '=' but a name may not; a line with no '='
  // stays Other.
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = TrimBlanks(t.substr(0, eq));
  std::string_view v = TrimBlanks(t.substr(eq + 1));
  // Exactly one enclosing pair of matching quotes is removed: "'x'" reads as x, and "\"" alone
  // stays as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  Line.kind = TKind::Key;
  Line.nameAt = at(name);
  Line.nameLen = uint32_t(name.size());
  Line.valueAt = at(v);
  Line.valueLen = uint32_t(v.size());
}

TIniData TIniData::Parse(std::string_view Bytes) {
  TIniData d;
  size_t start = 0;
  // Only a BOM selects UTF-16LE or UTF-8; bytes without one are decoded in the system ANSI page.
  if (Bytes.size() >= 2 && uint8_t(Bytes[0]) == 0xFF && uint8_t(Bytes[1]) == 0xFE) {
    d.FEncoding = TEncoding::Utf16LE;
    start = 2;
  } else if (Bytes.size() >= 3 && uint8_t(Bytes[0]) == 0xEF && uint8_t(Bytes[1]) == 0xBB &&
             uint8_t(Bytes[2]) == 0xBF) {
    d.FEncoding = TEncoding::Utf8Bom;
    start = 3;
  }
  // In UTF-16 the breaks are searched per 16-bit unit, so a 0x0A byte inside another character
  // never splits a line.
  const size_t w = d.FEncoding == TEncoding::Utf16LE ? 2 : 1;
  const uint16_t cp = CodePageOf(d.FEncoding);
  auto unit = [&](size_t i) -> uint32_t {
    if (w == 1) return uint8_t(Bytes[i]);
    // A trailing odd byte yields 0xFFFF, which is never a break, so it stays in the last line.
    return i + 1 < Bytes.size() ? uint32_t(uint8_t(Bytes[i])) | uint32_t(uint8_t(Bytes[i + 1])) << 8 : 0xFFFF;
  };
  TBlock block;  // the lines before the first header
  auto take = [&](size_t from, size_t to, size_t eolLen) {
    TLine line;
    line.raw.assign(Bytes.substr(from, to - from));
    line.eol.assign(Bytes.substr(to, eolLen));
    line.SetText(CodePageToString(line.raw, cp));
    if (line.kind == TKind::Section) {
      d.AddBlock(std::move(block));
      block = TBlock();
      block.header = true;
      block.fold = FoldName(line.Name());
    }
    block.lines.push_back(std::move(line));
  };
  size_t lineStart = start, i = start;
  while (i < Bytes.size()) {
    const uint32_t u = unit(i);
    size_t eolLen = 0;
    if (u == '\r')
      eolLen = (i + w < Bytes.size() && unit(i + w) == '\n') ? 2 * w : w;
    else if (u == '\n')
      eolLen = w;
    if (eolLen == 0) {
      i += w;
      continue;
    }
    take(lineStart, i, eolLen);
    i += eolLen;
    lineStart = i;
  }
  // A last line without a break is remembered so a later edit can give it one before anything is
  // added after it.
  const bool open = lineStart < Bytes.size();
  if (open) take(lineStart, Bytes.size(), 0);
  d.AddBlock(std::move(block));
  if (open) d.FOpen = {d.FBlocks.size() - 1, d.FBlocks.back().lines.size() - 1, true};
  return d;
}

void TIniData::TBlock::FindLastKey() {
  lastKey = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].kind == TKind::Key) lastKey = i;
}

void TIniData::AddBlock(TBlock Block) {
  // The lines before the first header go only when there are none.
  if (!Block.header && Block.lines.empty()) return;
  Block.FindLastKey();
  FBlocks.push_back(std::move(Block));
  IndexBlock(FBlocks.size() - 1);
}

// Block numbers are kept sorted, so front() is the first section of that name in file order; the
// lookup cache is cleared because the answer may change.
void TIniData::IndexBlock(size_t b) {
  FLastBlock = -1;
  if (!FBlocks[b].header || FBlocks[b].erased) return;
  std::vector<size_t>& v = FSections[FBlocks[b].fold];
  v.insert(std::lower_bound(v.begin(), v.end(), b), b);
}

void TIniData::UnindexBlock(size_t b) {
  FLastBlock = -1;
  auto it = FSections.find(FBlocks[b].fold);
  if (it == FSections.end()) return;
  std::erase(it->second, b);
  if (it->second.empty()) FSections.erase(it);
}

// Three extra bytes cover the longest BOM; erased blocks have no lines, so they drop out of the
// output.
std::string TIniData::Serialize() const {
  size_t size = 3;
  for (const TBlock& b : FBlocks)
    for (const TLine& l : b.lines) size += l.raw.size() + l.eol.size();
  std::string out;
  out.reserve(size);
  if (FEncoding == TEncoding::Utf16LE) out = "\xFF\xFE";
  if (FEncoding == TEncoding::Utf8Bom) out = "\xEF\xBB\xBF";
  for (const TBlock& b : FBlocks)
    for (const TLine& l : b.lines) {
      out += l.raw;
      out += l.eol;
    }
  return out;
}

// Quotes the value when a read would change it: leading or trailing blanks are trimmed, and an
// enclosing quote pair is removed. Example: " a" is written as "\" a\"", and 'x' with its quotes
// as "\"'x'\"".
std::string TIniData::ValueText(std::string_view Value) {
  std::string s = SanitizeValue(Value);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const bool changed = (!s.empty() && (blank(s.front()) || blank(s.back()))) ||
                       (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front());
  // The read takes off exactly one enclosing pair, whatever is inside.
  return changed ? '"' + s + '"' : s;
}

// Only the first block of a folded name counts for lookups, reads and writes. The cache compares
// the exact spelling, so "Main" after "MAIN" folds again, and only hits are cached.
int TIniData::FindBlock(std::string_view Section) const {
  // Callers read or write one section key after key.
  if (FLastBlock >= 0 && Section == FLastSection) return FLastBlock;
  const auto it = FSections.find(FoldName(Section));
  const int b = it == FSections.end() || it->second.empty() ? -1 : int(it->second.front());
  if (b >= 0) {
    FLastSection.assign(Section);
    FLastBlock = b;
  }
  return b;
}

// The stable sort keeps file order among equal folded names, so lower_bound lands on the first
// line of that name; keysRepeat records whether any name occurs twice.
int TIniData::KeyLine(const TBlock& Block, std::string_view Fold) const {
  auto& keys = Block.keys;
  if (!Block.keysBuilt) {
    keys.clear();
    for (size_t i = 1; i < Block.lines.size(); ++i)
      if (Block.lines[i].kind == TKind::Key) keys.emplace_back(FoldName(Block.lines[i].Name()), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Block.keysRepeat = false;
    for (size_t i = 1; i < keys.size(); ++i) Block.keysRepeat = Block.keysRepeat || keys[i].first == keys[i - 1].first;
    Block.keysBuilt = true;
  }
  const auto it = std::lower_bound(keys.begin(), keys.end(), Fold,
                                   [](const auto& k, std::string_view f) { return k.first < f; });
  return it == keys.end() || it->first != Fold ? -1 : int(it->second);
}

// The empty lookup only ensures the index and keysRepeat are built.
bool TIniData::FirstOfItsName(const TBlock& Block, size_t Line) const {
  KeyLine(Block, "");  // builds the index, which learns whether names repeat
  // Most sections repeat no key: no lookup then.
  if (!Block.keysRepeat) return true;
  return KeyLine(Block, FoldName(Block.lines[Line].Name())) == int(Line);
}

int TIniData::FindKey(const TBlock& Block, std::string_view Ident) const {
  return KeyLine(Block, FoldName(Ident));
}

// Reads the first matching key of the first matching section; Value is untouched on a miss.
bool TIniData::Find(std::string_view Section, std::string_view Ident, std::string& Value) const {
  const int b = FindBlock(Section);
  if (b < 0) return false;
  const TBlock& block = FBlocks[size_t(b)];
  const int k = FindKey(block, Ident);
  if (k < 0) return false;
  Value.assign(block.lines[size_t(k)].Value());
  return true;
}

bool TIniData::SectionExists(std::string_view Section) const { return FindBlock(Section) >= 0; }

void TIniData::ReadSection(std::string_view Section, std::vector<std::string>& Strings) const {
  Strings.clear();
  const int b = FindBlock(Section);
  if (b < 0) return;
  const TBlock& block = FBlocks[size_t(b)];
  for (size_t i = 1; i < block.lines.size(); ++i)
    if (block.lines[i].kind == TKind::Key && FirstOfItsName(block, i)) Strings.emplace_back(block.lines[i].Name());
}

// A duplicate section is listed once, by its first header, which is the front of its folded-name
// list.
void TIniData::ReadSections(std::vector<std::string>& Strings) const {
  Strings.clear();
  for (size_t b = 0; b < FBlocks.size(); ++b) {
    const TBlock& block = FBlocks[b];
    if (!block.header || block.erased || FSections.at(block.fold).front() != b) continue;
    Strings.emplace_back(block.lines[0].Name());
  }
}

void TIniData::ReadSectionValues(std::string_view Section, std::vector<std::string>& Strings) const {
  Strings.clear();
  const int b = FindBlock(Section);
  if (b < 0) return;
  const TBlock& block = FBlocks[size_t(b)];
  for (size_t i = 1; i < block.lines.size(); ++i) {
    const TLine& l = block.lines[i];
    if (l.kind == TKind::Key && FirstOfItsName(block, i))
      Strings.push_back(std::string(l.Name()) + "=" + std::string(l.Value()));
  }
}

// Line is the 1-based file line of the header; lines of the block before the first header are
// counted, while erased blocks are not.
void TIniData::ReadAllSections(std::vector<TIniSection>& Sections) const {
  Sections.clear();
  int32_t line = 0;
  for (const TBlock& block : FBlocks) {
    if (block.erased) continue;
    if (block.header) {
      TIniSection& s = Sections.emplace_back();
      s.Name.assign(block.lines[0].Name());
      s.Line = line + 1;
      for (size_t i = 1; i < block.lines.size(); ++i) {
        const TLine& l = block.lines[i];
        if (l.kind == TKind::Key && FirstOfItsName(block, i)) s.Values.emplace_back(l.Name(), l.Value());
      }
    }
    line += int32_t(block.lines.size());
  }
}

// Numbers lines from 1 over non-erased blocks, as ReadAllSections and EraseBlockAt do. A line with
// a control character gets only that notice unless it is a header, and blank lines and comments
// get none. Duplicate headers and keys point back to the first occurrence.
std::vector<TIniNotice> TIniData::Notices() const {
  std::vector<TIniNotice> out;
  std::unordered_map<std::string, int32_t> firstHeader;  // folded name -> line
  std::string section;
  int32_t line = 0;
  for (const TBlock& block : FBlocks) {
    if (block.erased) continue;
    const int32_t blockStart = line;
    section.clear();
    for (size_t i = 0; i < block.lines.size(); ++i) {
      ++line;
      const TLine& l = block.lines[i];
      const std::string_view t = TrimBlanks(l.Text());
      auto notice = [&](TIniNotice::TKind kind) {
        TIniNotice& n = out.emplace_back();
        n.Kind = kind;
        n.Line = line;
        n.Section = section;
        n.Text.assign(t);
        return &n;
      };
      const bool control = HasControlCharacter(l.Text());
      if (control) notice(TIniNotice::TKind::ControlCharacter);
      if (i == 0 && block.header) {
        section.assign(l.Name());
        const auto [it, first] = firstHeader.emplace(block.fold, line);
        if (!first) notice(TIniNotice::TKind::DuplicateSection)->FirstLine = it->second;
        continue;
      }
      if (control || t.empty() || IsComment(t)) continue;
      if (l.kind == TKind::Other) {
        notice(TIniNotice::TKind::Unreadable);
      } else if (!block.header) {
        notice(TIniNotice::TKind::KeyOutsideSection);
      } else if (!FirstOfItsName(block, i)) {
        TIniNotice* n = notice(TIniNotice::TKind::DuplicateKey);
        n->Key.assign(l.Name());
        // KeyLine gives the index within the block; adding the block's starting line and 1 turns
        // it into a file line.
        n->FirstLine = blockStart + KeyLine(block, FoldName(l.Name())) + 1;
      }
    }
  }
  return out;
}

// New lines use the file's encoding and end in CR LF encoded the same way, four bytes in UTF-16.
TIniData::TLine TIniData::MakeLine(std::string_view text) const {
  TLine l;
  const uint16_t cp = CodePageOf(FEncoding);
  l.raw = StringToCodePage(text, cp);
  l.eol = StringToCodePage("\r\n", cp);
  l.SetText(std::string(text));
  return l;
}

// The unterminated last line gets its break before anything follows it. In
// a UTF-16 file cut after an odd byte, that byte is completed to a unit
// first: otherwise every unit after it would be read shifted by one byte.
void TIniData::CloseOpenLineBefore(size_t block, size_t line) {
  // Only an open line before the insertion point needs closing; passing (FBlocks.size(), 0) closes
  // any open line.
  if (!FOpen.set || FOpen.block > block || (FOpen.block == block && FOpen.line >= line)) return;
  TBlock& b = FBlocks[FOpen.block];
  TLine& open = b.lines[FOpen.line];
  FOpen.set = false;
  open.eol = MakeLine("").eol;
  if (FEncoding != TEncoding::Utf16LE || open.raw.size() % 2 == 0) return;
  open.raw += '\0';
  open.SetText(CodePageToString(open.raw, cCodePageUTF16));
  // Its text changed: the indexes learn it again.
  b.keysBuilt = false;
  // A completed header may fold to a new name, so its block is reindexed under it.
  if (FOpen.line == 0 && b.header) {
    UnindexBlock(FOpen.block);
    b.fold = FoldName(open.Name());
    IndexBlock(FOpen.block);
  } else if (open.kind == TKind::Key) {
    b.lastKey = std::max(b.lastKey, FOpen.line);
  }
}

// Inserting at or before the open line moves that line down by one.
void TIniData::InsertLine(size_t block, size_t at, std::string_view text) {
  CloseOpenLineBefore(block, at);
  TBlock& b = FBlocks[block];
  b.lines.insert(b.lines.begin() + std::ptrdiff_t(at), MakeLine(text));
  if (FOpen.set && FOpen.block == block && FOpen.line >= at) ++FOpen.line;
}

void TIniData::Write(std::string_view Section, std::string_view Ident, std::string_view Value) {
  // A write that finds no section appends one with the key as its first line.
  const std::string text = std::string(Ident) + "=" + ValueText(Value);
  const int found = FindBlock(Section);
  if (found < 0) {
    // A new section at the end: closes the last line first.
    if (!FBlocks.empty()) CloseOpenLineBefore(FBlocks.size(), 0);
    TBlock block;
    block.header = true;
    block.fold = FoldName(Section);
    block.lines.push_back(MakeLine("[" + std::string(Section) + "]"));
    block.lines.push_back(MakeLine(text));
    AddBlock(std::move(block));
    return;
  }
  const size_t b = size_t(found);
  std::string fold = FoldName(Ident);
  const int k = KeyLine(FBlocks[b], fold);
  // Replacing keeps the folded name, so the key index and lastKey stay valid; the new line keeps
  // the old break, while a replaced open last line gets CR LF.
  if (k >= 0) {
    TLine l = MakeLine(text);
    TLine& old = FBlocks[b].lines[size_t(k)];
    if (!old.eol.empty()) l.eol = old.eol;
    old = std::move(l);
    return;
  }
  // After the last key line of the section, so blank lines before the next
  // section stay where they are; every key line stands before it, so the
  // section's key index only gains the new one.
  const size_t at = FBlocks[b].lastKey + 1;
  InsertLine(b, at, text);
  TBlock& block = FBlocks[b];
  block.lastKey = at;
  // An index not yet built is built complete at the next lookup, so only a built one needs the
  // entry.
  if (block.keysBuilt) {
    const auto it = std::lower_bound(block.keys.begin(), block.keys.end(), fold,
                                     [](const auto& k, const std::string& f) { return k.first < f; });
    block.keys.emplace(it, std::move(fold), at);
  }
}

// The block stays in FBlocks as erased so other block numbers and FOpen stay valid; a later
// section of the same name becomes the front of its list and is found next.
bool TIniData::EraseSection(std::string_view Section) {
  const int found = FindBlock(Section);
  if (found < 0) return false;
  const size_t b = size_t(found);
  UnindexBlock(b);
  TBlock& block = FBlocks[b];
  block.erased = true;
  block.lines.clear();
  block.lines.shrink_to_fit();
  block.keys.clear();
  block.keys.shrink_to_fit();
  if (FOpen.set && FOpen.block == b) FOpen.set = false;
  return true;
}

std::pair<int32_t, int32_t> TIniData::EraseBlockAt(int32_t Line) {
  int32_t first = 1;
  for (size_t b = 0; b < FBlocks.size(); ++b) {
    TBlock& block = FBlocks[b];
    if (block.erased) continue;
    const int32_t last = first + int32_t(block.lines.size()) - 1;
    if (Line < first || Line > last) {
      first = last + 1;
      continue;
    }
    if (block.header) UnindexBlock(b);
    FLastBlock = -1;
    block.erased = true;
    block.lines.clear();
    block.lines.shrink_to_fit();
    block.keys.clear();
    block.keysBuilt = false;
    block.lastKey = 0;
    if (FOpen.set && FOpen.block == b) FOpen.set = false;
    return {first, last};
  }
  return {0, 0};
}

// Removes only the first line of that key; a duplicate further down is found by the next lookup
// once the index is rebuilt.
bool TIniData::DeleteKey(std::string_view Section, std::string_view Ident) {
  const int found = FindBlock(Section);
  if (found < 0) return false;
  const size_t b = size_t(found);
  const int k = FindKey(FBlocks[b], Ident);
  if (k < 0) return false;
  TBlock& block = FBlocks[b];
  block.lines.erase(block.lines.begin() + k);
  block.keysBuilt = false;
  block.FindLastKey();
  if (FOpen.set && FOpen.block == b) {
    if (FOpen.line == size_t(k))
      FOpen.set = false;
    else if (FOpen.line > size_t(k))
      --FOpen.line;
  }
  return true;
}

// FEncoding stays, so later writes keep the loaded encoding.
void TIniData::Clear() {
  FLastBlock = -1;
  FBlocks.clear();
  FSections.clear();
  FOpen = TOpenLine();
}

// Each line is re-encoded from its text and its break converted, so Serialize then writes the new
// BOM; in an ANSI target, characters outside the page become '?'.
void TIniData::SetEncoding(TEncoding Encoding) {
  if (Encoding == FEncoding) return;
  const uint16_t from = CodePageOf(FEncoding), to = CodePageOf(Encoding);
  for (TBlock& b : FBlocks)
    for (TLine& l : b.lines) {
      std::string text = l.Text();
      l.raw = StringToCodePage(text, to);
      l.eol = StringToCodePage(CodePageToString(l.eol, from), to);
      l.SetText(std::move(text));
    }
  FEncoding = Encoding;
}

// ---------------------------------------------------------------------------
// TCustomIniFile

TIniData TCustomIniFile::Load(bool ForWrite) const {
  const int fd = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || !ForWrite) return TIniData();
    throw EIniFileException(Format(cMsgUnableToWrite, FFileName));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      if (!ForWrite) return TIniData();
      throw EIniFileException(Format(cMsgUnableToWrite, FFileName));
    }
    break;
  }
  close(fd);
  return TIniData::Parse(bytes);
}

// Writes to a new temp file, copies the permission bits of RightsOf (or the target), then renames
// it over the target. On any failure the temp file is removed and Problem gets the error text.
bool TryReplaceFileBytes(const std::string& FileName, std::string_view Bytes, std::string& Problem,
                         const std::string& RightsOf) {
  std::string temp;
  const int fd = OpenNewTempFile(FileName, temp);
  if (fd < 0) {
    Problem = std::strerror(errno);
    return false;
  }
  // Held until the file is renamed or removed, past the close.
  TTempFileLock lock(fd);
  int err = 0;
  size_t done = 0;
  while (err == 0 && done < Bytes.size()) {
    const ssize_t n = write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0)
      done += size_t(n);
    else
      err = n < 0 ? errno : EIO;  // a write that takes nothing would never end
  }
  struct stat st {};
  // If stat fails, for example for a new target, the temp file keeps the rights it was created
  // with.
  if (err == 0 && stat((RightsOf.empty() ? FileName : RightsOf).c_str(), &st) == 0)
    fchmod(fd, st.st_mode & 07777);  // keep the old rights
  // A failing close counts as a failed write, so the rename does not happen.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), FileName.c_str()) != 0) err = errno;
  if (err == 0) {
    RemoveStaleTempFiles(FileName);
    return true;
  }
  unlink(temp.c_str());
  Problem = std::strerror(err);
  return false;
}

// Problem is dropped: the exception carries only the file name.
void ReplaceFileBytes(const std::string& FileName, std::string_view Bytes, const std::string& RightsOf) {
  std::string problem;
  if (!TryReplaceFileBytes(FileName, Bytes, problem, RightsOf))
    throw EIniFileException(Format(cMsgUnableToWrite, FileName));
}

void TCustomIniFile::Save(const TIniData& Data) const { ReplaceFileBytes(FFileName, Data.Serialize()); }

std::string TCustomIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                       const std::string& Default) {
  std::string v;
  return Data().Find(Section, Ident, v) ? v : Default;
}

void TCustomIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  Change([&](TIniData& d) {
    d.Write(Section, Ident, Value);
    return true;
  });
}

bool IniTextToInt(std::string_view Text, int32_t& Value) { return ParseInt32(Text, Value); }

std::string IniNameFold(std::string_view Name) { return FoldName(Name); }

// Non-numeric or out-of-range text gives Default, for example "12abc" or "3000000000".
int32_t TCustomIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) {
  int32_t v = 0;
  return ParseInt32(ReadString(Section, Ident, ""), v) ? v : Default;
}

void TCustomIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

// Any non-zero integer is true; text that is no integer, such as "true", gives Default.
bool TCustomIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

// from_chars allows no blanks, no leading '+' and no hex here; inf and nan are rejected by
// isfinite, so they give Default.
double TCustomIniFile::ReadFloat(const std::string& Section, const std::string& Ident, double Default) {
  const std::string s = ReadString(Section, Ident, "");
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return Default;
  return v;
}

void TCustomIniFile::WriteFloat(const std::string& Section, const std::string& Ident, double Value) {
  WriteString(Section, Ident, FloatToStrG15(Value));
}

bool TCustomIniFile::SectionExists(const std::string& Section) { return Data().SectionExists(Section); }

bool TCustomIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  std::string v;
  return Data().Find(Section, Ident, v);
}

void TCustomIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Data().ReadSection(Section, Strings);
}

void TCustomIniFile::ReadSections(std::vector<std::string>& Strings) { Data().ReadSections(Strings); }

void TCustomIniFile::ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) {
  Data().ReadSectionValues(Section, Strings);
}

void TCustomIniFile::EraseSection(const std::string& Section) {
  Change([&](TIniData& d) { return d.EraseSection(Section); });
}

void TCustomIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  Change([&](TIniData& d) { return d.DeleteKey(Section, Ident); });
}

void TCustomIniFile::ReadAllSections(std::vector<TIniSection>& Sections) { Data().ReadAllSections(Sections); }

std::vector<TIniNotice> TCustomIniFile::Notices() { return Data().Notices(); }

// ---------------------------------------------------------------------------

const TIniData& TIniFile::Data() {
  // Reloads on every call so each read sees the current file; FCache keeps the data alive for the
  // returned reference.
  FCache = Load(false);
  return FCache;
}

void TIniFile::Change(const std::function<bool(TIniData&)>& f) {
  TIniData d = Load(true);
  // Saves only when f reports a change, so erasing a missing section or key leaves the file
  // untouched.
  if (f(d)) Save(d);
}

// Loads once for reading, so a missing or unreadable file starts as empty data.
TMemIniFile::TMemIniFile(std::string FileName) : TCustomIniFile(std::move(FileName)), FData(Load(false)) {}

void TMemIniFile::UpdateFile() { Save(FData); }

}  // namespace kovra
