// INI files by section and key, the profile-file functions of the platform.
//
// TIniFile reads the file for every query and saves it after every write;
// TMemIniFile keeps it in memory and saves on UpdateFile().
//
// Reading: lines break at CR LF, LF or CR; blank lines are skipped; blanks and
// tabs around lines, keys and values are trimmed; sections and keys match
// ignoring case, the first match wins; a value enclosed in a matching pair of
// single or double quotes loses them; a missing value gives the default. The
// file is ANSI (the system code page) unless it starts with a UTF-16LE or UTF-8
// byte order mark.
//
// Writing: "[section]" and "key=value" lines ending with CR LF, no blanks around
// '=', the value verbatim except that CR and LF become blanks (a line break
// would end the value and could smuggle in further keys), and that a value the
// read would change (blanks or tabs at either end, enclosed in a pair of
// quotes) is written inside double quotes, which the read takes off again. A
// new key goes right after the last key line of its section, an existing one
// is replaced in place, a new section is appended; every other line keeps its
// bytes. A new file is ANSI without a byte order mark; an existing file keeps
// its encoding. Saves go to a temporary file in the same folder that is
// renamed over the target; a failure raises EIniFileException "Unable to
// write to %s" and leaves the old file intact. TMemIniFile::SetEncoding
// re-encodes a file for its next save.
//
// Reading and writing take time linear in the file: sections are found by
// name through an index, keys through one per section.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kovra_sysutils.h"

namespace kovra {

// One section as it stands in the file: the name in its header, the header's
// line (1-based) and its keys with their values as a read gives them, in file
// order (a key that stands twice: its first line).
struct TIniSection {
  std::string Name;
  int32_t Line = 0;
  std::vector<std::pair<std::string, std::string>> Values;
};

// A line that a read passes over or cannot take whole, for a caller that
// reports what its file holds.
struct TIniNotice {
  enum class TKind : uint8_t {
    Unreadable,         // neither a section header, a key line, a comment nor blank
    KeyOutsideSection,  // a key line before the first section header
    ControlCharacter,   // a control character that no text file holds
    DuplicateSection,   // a section whose name (ignoring case) stood before
    DuplicateKey,       // a key that stood before in the same section
  };
  TKind Kind = TKind::Unreadable;
  int32_t Line = 0;       // 1-based
  std::string Section;    // the name in the header of the section the line is in
  std::string Key;        // DuplicateKey: the key
  std::string Text;       // the line, trimmed
  int32_t FirstLine = 0;  // duplicates: the line of the one a read takes
};

// The parsed content of one INI file (internal to the INI classes, exposed for
// TMemIniFile and tests).
class TIniData {
public:
  enum class TEncoding : uint8_t { Ansi, Utf8Bom, Utf16LE };

  // Splits and decodes the bytes of a file.
  static TIniData Parse(std::string_view Bytes);
  // The bytes to store: untouched lines exactly as they were read.
  std::string Serialize() const;

  // Value lookup; false when the section or key is missing.
  bool Find(std::string_view Section, std::string_view Ident, std::string& Value) const;
  bool SectionExists(std::string_view Section) const;
  void ReadSection(std::string_view Section, std::vector<std::string>& Strings) const;
  void ReadSections(std::vector<std::string>& Strings) const;
  void ReadSectionValues(std::string_view Section, std::vector<std::string>& Strings) const;
  // Every section in file order, also one whose name stood before (which
  // the lookups by name never reach).
  void ReadAllSections(std::vector<TIniSection>& Sections) const;
  // What a read passes over, in file order.
  std::vector<TIniNotice> Notices() const;

  void Write(std::string_view Section, std::string_view Ident, std::string_view Value);
  // True when something was removed.
  bool EraseSection(std::string_view Section);
  // Erases the section (its header and lines) that holds the 1-based line
  // Line, or the lines before the first section when Line is one of them.
  // Returns the first and last line it held; {0, 0} when there is no such
  // line. Lines are counted as Notices() counts them, so a caller that
  // erases several goes from the last to the first.
  std::pair<int32_t, int32_t> EraseBlockAt(int32_t Line);
  bool DeleteKey(std::string_view Section, std::string_view Ident);
  void Clear();

  TEncoding Encoding() const { return FEncoding; }
  // Stores every line in another encoding from its decoded text (a text that
  // the new encoding cannot hold takes its substitutes); the next save has
  // the new byte order mark.
  void SetEncoding(TEncoding Encoding);

  // The text after '=' that reads back as Value (CR and LF aside).
  static std::string ValueText(std::string_view Value);

private:
  enum class TKind : uint8_t { Other, Section, Key };
  struct TLine {
    std::string raw;   // bytes in the file's encoding, without the break
    std::string eol;   // the break as it was read (empty for an unterminated last line)
    // The decoded UTF-8 text; empty when it is the same as raw (most lines of
    // most files), which halves the memory of a large file.
    std::string text;
    bool textIsRaw = false;
    // What the text is, taken once when it is set (Scan): a section's name,
    // or a key's name and its value as a read gives it, as places in Text().
    TKind kind = TKind::Other;
    uint32_t nameAt = 0, nameLen = 0, valueAt = 0, valueLen = 0;
    const std::string& Text() const { return textIsRaw ? raw : text; }
    // Sets the text (and then scans it), given raw.
    void SetText(std::string Text);
    std::string_view Name() const { return std::string_view(Text()).substr(nameAt, nameLen); }
    std::string_view Value() const { return std::string_view(Text()).substr(valueAt, valueLen); }
  };
  static void Scan(TLine& Line);

  // A section header and the lines up to the next one; the lines before the
  // first header form a block without one.
  struct TBlock {
    std::vector<TLine> lines;  // lines[0] is the header when there is one
    bool header = false;
    bool erased = false;
    std::string fold;  // the header's name, case-folded
    // Index of the last key line; 0 when there is none.
    size_t lastKey = 0;
    void FindLastKey();
    // Every key line by folded name, then line: the first of a name answers.
    // Built at the first lookup.
    mutable std::vector<std::pair<std::string, size_t>> keys;
    mutable bool keysBuilt = false;
    // A name stands twice among the keys (so the first of each must be picked).
    mutable bool keysRepeat = false;
  };
  // Where the one line without a break stands (it ended the file as read).
  struct TOpenLine {
    size_t block = 0, line = 0;
    bool set = false;
  };

  void AddBlock(TBlock Block);
  void IndexBlock(size_t b);
  void UnindexBlock(size_t b);
  int FindBlock(std::string_view Section) const;
  // The first line of the key of that folded name in the block; -1 when none.
  int KeyLine(const TBlock& Block, std::string_view Fold) const;
  int FindKey(const TBlock& Block, std::string_view Ident) const;
  // The key line at Line is the first of its name in the block.
  bool FirstOfItsName(const TBlock& Block, size_t Line) const;
  TLine MakeLine(std::string_view text) const;
  void CloseOpenLineBefore(size_t block, size_t line);
  void InsertLine(size_t block, size_t at, std::string_view text);

  TEncoding FEncoding = TEncoding::Ansi;
  std::vector<TBlock> FBlocks;
  // Folded section name -> the blocks of that name that are not erased, in
  // file order: the first answers every lookup.
  std::unordered_map<std::string, std::vector<size_t>> FSections;
  TOpenLine FOpen;
  // The section found last, by its name as asked; -1 when none (any change
  // of the section index clears it).
  mutable std::string FLastSection;
  mutable int FLastBlock = -1;
};

// A section or key name as the INI classes compare names: case-folded, so
// that two names match exactly when their folds are equal.
std::string IniNameFold(std::string_view Name);

// The integer a value text stands for as ReadInteger reads it: decimal or
// "0x" hexadecimal (a 32-bit pattern); false for anything else.
bool IniTextToInt(std::string_view Text, int32_t& Value);

// Replaces FileName by a file of Bytes: a temporary file in the same folder,
// renamed over it, with the rights of RightsOf (default: of FileName) when
// that exists. Raises EIniFileException "Unable to write to %s" and leaves the
// old file intact on failure.
void ReplaceFileBytes(const std::string& FileName, std::string_view Bytes, const std::string& RightsOf = "");
// The same without raising: false, with the system's message in Problem,
// when the file could not be replaced.
bool TryReplaceFileBytes(const std::string& FileName, std::string_view Bytes, std::string& Problem,
                         const std::string& RightsOf = "");

class TCustomIniFile : public TObject {
public:
  explicit TCustomIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

  const std::string& FileName() const { return FFileName; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default);
  virtual void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  // Decimal or "0x" hexadecimal (a 32-bit pattern); anything else, overflow
  // included, gives the default. Both go through ReadString/WriteString.
  virtual int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default);
  virtual void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // An integer, non-zero = True; written as "1" or "0".
  virtual bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  virtual void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  // The whole value as a number with '.' (locale-free); otherwise the default.
  virtual double ReadFloat(const std::string& Section, const std::string& Ident, double Default);
  // General form, 15 significant digits, '.'.
  virtual void WriteFloat(const std::string& Section, const std::string& Ident, double Value);

  bool SectionExists(const std::string& Section);
  bool ValueExists(const std::string& Section, const std::string& Ident);
  // Key names of a section, in file order.
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings);
  void ReadSections(std::vector<std::string>& Strings);
  // "key=value" of every key of a section.
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings);
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);
  // Every section in file order, one whose name stood before included.
  void ReadAllSections(std::vector<TIniSection>& Sections);
  // What a read of the content passes over (TIniData::Notices).
  std::vector<TIniNotice> Notices();
  virtual void UpdateFile() = 0;

protected:
  // The content to read from.
  virtual const TIniData& Data() = 0;
  // Applies a change and stores it as the class does.
  virtual void Change(const std::function<bool(TIniData&)>& f) = 0;

  // Reads the file; a missing or unreadable one gives empty content. With
  // ForWrite, a file that exists but cannot be read raises (it must not be
  // replaced by an empty one).
  TIniData Load(bool ForWrite) const;
  // Temporary file and rename; EIniFileException on failure.
  void Save(const TIniData& Data) const;

private:
  std::string FFileName;
};

// Every query reads the file; every write saves it at once.
class TIniFile : public TCustomIniFile {
public:
  using TCustomIniFile::TCustomIniFile;
  void UpdateFile() override {}

protected:
  const TIniData& Data() override;
  void Change(const std::function<bool(TIniData&)>& f) override;

private:
  TIniData FCache;
};

// Reads the file once; writes change the memory copy until UpdateFile().
class TMemIniFile : public TCustomIniFile {
public:
  explicit TMemIniFile(std::string FileName);
  // Saves the memory copy (also when nothing changed, as a save point).
  void UpdateFile() override;
  // Drops every section and key of the memory copy.
  void Clear() { FData.Clear(); }
  // TIniData::EraseBlockAt on the memory copy.
  std::pair<int32_t, int32_t> EraseBlockAt(int32_t Line) { return FData.EraseBlockAt(Line); }
  // Re-encodes the memory copy; UpdateFile then writes it in that encoding.
  void SetEncoding(TIniData::TEncoding Encoding) { FData.SetEncoding(Encoding); }
  TIniData::TEncoding Encoding() const { return FData.Encoding(); }
  // The bytes UpdateFile would write.
  std::string Serialize() const { return FData.Serialize(); }

protected:
  const TIniData& Data() override { return FData; }
  void Change(const std::function<bool(TIniData&)>& f) override { f(FData); }

private:
  TIniData FData;
};

}  // namespace kovra
