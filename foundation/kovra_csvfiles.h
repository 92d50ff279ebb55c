// A list of comma-separated text files read as one sequence of lines, and the
// comma-text rule that splits a line or an attribute text into fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kovra_sysutils.h"

namespace kovra {

class TTextFileReader;

// Splits S into Fields (its items replaced; their storage is reused). Outside
// double quotes a comma or any character with code 1..32 separates fields;
// a quoted field runs to the next quote that is not doubled ("" stands for
// one quote) or to the end of the text; a comma that ends the text adds an
// empty field. NUL is an ordinary character.
void SplitCommaText(std::string_view S, std::vector<std::string>& Fields);
std::vector<std::string> SplitCommaText(std::string_view S);
// The rule of ".csv" tables: only a comma outside double quotes separates
// fields, so a blank inside a field stays ("Main Street" is one field);
// blanks and control characters around a field are dropped. Quoted fields as
// in SplitCommaText; text after a closing quote, up to the next comma, is
// added to the field. An empty text has no fields. Separator takes the
// comma's place for a table that declares another delimiter (a ".mid" with
// Delimiter ";").
void SplitCsvText(std::string_view S, std::vector<std::string>& Fields, char Separator = ',');
// The rule of a ".mid" whose ".mif" declares a TAB, a blank or another
// control character as its Delimiter (a TAB when it declares none): every
// Delimiter outside double quotes separates one field from the next, so two
// in a row stand around an empty field, and a field keeps its blanks
// ("Oak Lane", " 7 "). A double quote opens a quoted part as in
// SplitCommaText, which may hold the Delimiter; text before or after it
// belongs to the same field. An empty text has no fields.
void SplitMidText(std::string_view S, std::vector<std::string>& Fields, char Delimiter);

// True for a file name ending in ".csv" (any case): such a file is split by
// SplitCsvText, every other file (".mid", turn text files) by SplitCommaText.
bool IsCsvFileName(std::string_view FileName);

// A table of a TCSVFiles and how it is read: its code page (0: the
// TCSVFiles's own) and the character that separates its fields, as a
// ".mid"'s ".mif" declares it. Delimiter 0 splits by the file name (above);
// a comma by the comma-text rule, as stored tables of that delimiter have
// always been read; a TAB, a blank or another control character by
// SplitMidText; any other character by the ".csv" rule at that character.
struct TCsvTable {
  std::string Name;
  uint16_t CodePage = 0;
  char Delimiter = 0;
};

// Splits a line of Table by its rule (above).
void SplitTableText(const TCsvTable& Table, std::string_view S, std::vector<std::string>& Fields);

class TCSVFiles : public TObject {
public:
  // ACodePage 0 means the system ANSI code page, fixed at creation.
  explicit TCSVFiles(uint16_t ACodePage);
  ~TCSVFiles() override;
  TCSVFiles(const TCSVFiles&) = delete;
  TCSVFiles& operator=(const TCSVFiles&) = delete;

  void Add(const std::string& filename);
  void Add(const std::vector<std::string>& files);
  // A table read in its own code page and split at its own delimiter.
  void Add(const TCsvTable& table);
  void Add(const std::vector<TCsvTable>& tables);
  // Measures every file (a missing one raises EFOpenError here) and positions
  // on the first line of the first file that holds one.
  void Open();

  bool Eof();
  std::string ReadLine();
  void ReadLine(std::vector<std::string>& SL);
  // Each Read consumes one line and returns field fieldindex (0-based): empty
  // or 0 when the line has fewer fields.
  void Read(int32_t fieldindex, std::string& value);
  void Read(int32_t fieldindex, int64_t& value);
  void Read(int32_t fieldindex, uint16_t& value);
  void Read(int32_t fieldindex, uint8_t& value);
  void Read_Z(int32_t fieldindex1, int32_t fieldindex2, int32_t& z1, int32_t& z2);

  int64_t Position() const;
  int64_t Size() const { return fTotalSize; }
  // Lines are split by their table's rule (SplitTableText).
  // Where the last line read came from, for messages: the file's 0-based
  // index in the list and the line's 1-based number in it. A read past the
  // end counts as the next line of the last file. -1 and 0 before any read.
  int32_t LineFileIndex() const { return fLineFile; }
  int64_t LineNumber() const { return fLineNumber; }
  uint16_t CodePage() const { return FCodePage; }

private:
  void NextFile();
  // Moves to the next line's file and reads it into Line ("" past the end).
  void NextLine(std::string& Line);
  // Consumes one line into fFields; raises for a negative index afterwards.
  void ReadFields(int32_t fieldindex);
  const std::string* Field(int32_t fieldindex) const;
  int64_t ReadInteger(int32_t fieldindex);

  std::vector<TCsvTable> fFiles;
  uint16_t FCodePage;
  int32_t fFileIndex = -1;
  std::unique_ptr<TTextFileReader> fFile;
  bool fEof = true;
  int64_t fFilesPosition = 0;
  int64_t fTotalSize = 0;
  int32_t fLineFile = -1;
  int64_t fLineNumber = 0;
  std::string fLine;
  std::vector<std::string> fFields;
  // The current file's rule: 0 the comma-text rule, else the ".csv" rule
  // (fKeepBlanks false) or SplitMidText (true) at this separator.
  char fSeparator = 0;
  bool fKeepBlanks = false;
};

}  // namespace kovra
