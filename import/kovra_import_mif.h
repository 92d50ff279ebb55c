// The header of a MapInfo interchange file (.mif): what the geometry import
// and the attribute import need before the Data section. Header lines are
// found by their first token, compared without case, so a column named
// CHARSET_CODE is no Charset line; the column declarations are taken by the
// declared count, so a column named Data or Charset is a column. Reading
// stops at the line whose first token is DATA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kovra_types.h"

namespace kovra {

// .mid tables of a file without a Charset line are read in this code page.
inline constexpr uint16_t cMifDefaultCodePage = 1252;

struct TMifHeader {
  bool HasCharset = false;
  std::string Charset;    // the name between the quotes, as declared
  std::string CoordSys;   // the CoordSys line, trimmed, as written; "" when none
  // The character(s) between the quotes of the Delimiter line; a tab, the
  // format's default, when there is none.
  std::string Delimiter = "\t";
  // Declared column names in order, decoded in CodePage().
  std::vector<std::string> Columns;
  // The type of each declared column as written after its name ("Integer",
  // "Char(20)", "Decimal(5,1)"), trimmed.
  std::vector<std::string> ColumnTypes;
  int64_t Size = 0;       // bytes of the file
  // Byte offset and 1-based number of the first line after the DATA line;
  // DataOffset is Size when the file has no DATA line (no objects).
  int64_t DataOffset = 0;
  int32_t DataLine = 0;

  // Code page of the file's text and of its .mid: the declared character set
  // (0, the system ANSI code page, for a name the list does not know), else
  // cMifDefaultCodePage.
  uint16_t CodePage() const;
  // The 0-based .mid column of the first declaration named Name (the whole
  // name, ASCII case ignored: NAME is not NAMEX); -1 when none is.
  int32_t ColumnIndex(std::string_view Name) const;
  // The kind of column Index's type, upper case and without its size
  // ("CHAR", "INTEGER", "DECIMAL"); "" for a column not declared.
  std::string ColumnKind(int32_t Index) const;
};

inline constexpr const char* cMsgMidDelimiter = "Unsupported MID delimiter %s in %s";

// The character a .mid's fields are separated by, as Header, read from the
// .mif Mif, declares it (a TAB when it declares none): one character that
// cannot stand inside a line or open a quoted field, else Exception
// cMsgMidDelimiter. Every reader of a .mid splits it at this (TCsvTable).
char MidDelimiter(const TMifHeader& Header, const std::string& Mif);

// Raises EFOpenError for a file that cannot be opened, EConvertError for a
// column count that is no integer, and Exception "Unexpected end of file in %s"
// when the file ends inside the column declarations.
TMifHeader ReadMifHeader(const std::string& FileName);

// The unit named by the first quoted word of a CoordSys text; none means
// degrees, a word the import does not know cuUnknown (the import refuses
// such a header).
TCoordinateUnit CoordSysUnit(std::string_view CoordSys);
// That first quoted word; empty when there is none.
std::string_view CoordSysUnitWord(std::string_view CoordSys);

}  // namespace kovra
