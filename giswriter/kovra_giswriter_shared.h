// What the writer groups share: number texts in and out, the ISO date and
// time texts of the XML writers, layer names. Private to giswriter/: only its
// own sources include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"

namespace kovra {

inline constexpr char cHexDigits[] = "0123456789ABCDEF";

// A record before the files exist (before the last AddField, or after a
// failed creation or Close) is a caller error; it must not crash.
[[noreturn]] void RaiseNoOutput(const std::string& Name);

// Deletes a file; a file that is not there, or cannot go, is no error.
void RemoveFileQuietly(const std::string& Name);

// --- numbers in -------------------------------------------------------------

// Decimal integer text: an optional sign, then decimal digits, nothing else
// (no blanks, no hexadecimal), within Min..Max. False, Value untouched, otherwise.
bool TryDecimalInt(std::string_view S, int64_t Min, int64_t Max, int64_t& Value);
// The same for the range of T, raising EConvertError "'S' is not a valid
// integer value", the platform's message.
template <typename T>
T DecimalInt(std::string_view S);
extern template int16_t DecimalInt<int16_t>(std::string_view);
extern template int32_t DecimalInt<int32_t>(std::string_view);
extern template int64_t DecimalInt<int64_t>(std::string_view);

// Digits S[Pos-1 .. Pos-1+Len-1] (1-based, within S) as a number; -1 when any
// is not a digit.
int32_t DigitsAt(std::string_view S, size_t Pos, size_t Len);

// The whole text a finite number with '.' as decimal separator (an optional
// '+' or '-', an optional exponent); false otherwise. The lenient reading of
// the leading number is the foundation's ParseFloatDot.
bool TryStrToFloatDot(std::string_view S, double& Value);
// The same, raising EConvertError "'S' is not a valid floating point value".
double StrToFloatDot(std::string_view S);

// --- numbers out ------------------------------------------------------------

// V in the library's E-notation ("1.5E-7", "9.999999680285692E37"): the
// mantissa with Digits decimals, or, for Digits < 0, the shortest mantissa
// that reads back as V; no '+' and no leading zeros in the exponent.
std::string ENotationText(double V, int Digits);

// --- texts ------------------------------------------------------------------

// Every byte of S is below 0x80.
bool IsAsciiText(std::string_view S);

// A column name (UTF-8) unique among the table's names in Taken, compared
// ignoring case: Cut(MaxBytes) when no earlier name equals it, otherwise the
// first free Cut(MaxBytes - n) + "_k" for k = 2, 3, ... (n the suffix's
// length), as the XML writers number repeats. Cut(n) gives the name within
// n bytes; the result is added to Taken.
std::string UniqueColumnName(const std::function<std::string(size_t)>& Cut, size_t MaxBytes,
                             std::vector<std::string>& Taken);

// The layer name: FileName without its folder.
std::string LayerName(const std::string& FileName);

bool IsDateField(TGISField Field);
// The ISO text of a date or time value (FormatISODate, FormatISOTime,
// FormatISODateTime by the column type); false, Out untouched, when the value
// has not the length of its compact form (counted in UTF-16 code units) or
// the column is no date or time column.
bool ISODateValue(TGISField Field, const std::string& Value, std::string& Out);

// --- coordinate systems -----------------------------------------------------

// The EPSG code of the writer's coordinate system: epsg when above 0,
// otherwise the code GDAL finds for its PRJ text with full confidence (a
// shapefile's .prj seldom carries one), otherwise the code GDAL finds equal
// to an earth CoordSys clause (for a clause that states its datum's shift,
// the one that places the data over its Bounds, as
// TGISWriter::DeriveCoordinateSystem checks it), otherwise 0 (also without
// GDAL).
int32_t KnownEpsg(const TGISWriter& Writer);
// The writer's coordinates lie on the earth: it has an EPSG code, a
// projection text or an earth CoordSys clause.
bool OnTheEarth(const TGISWriter& Writer);
// The text that names the writer's coordinate system in messages ("EPSG:n",
// or the projection text or CoordSys clause in double quotes); empty when it
// has none.
std::string SRSName(const TGISWriter& Writer);

// Longitude and latitude (WGS 84, degrees) from the writer's coordinates, for
// the formats that hold nothing else (KML, GPX). The coordinate system is
// read from epsg when above 0, else from PRJ, else from CoordSys. Made at
// StartHeader, before any file exists: a coordinate system that is unknown or
// that GDAL cannot convert raises there, naming File and the system.
class TLonLatTransform {
public:
  TLonLatTransform(const TGISWriter& Writer, const std::string& File);
  ~TLonLatTransform();
  TLonLatTransform(const TLonLatTransform&) = delete;
  TLonLatTransform& operator=(const TLonLatTransform&) = delete;

  // X, Y in place; raises naming the file and the point when the point has
  // no longitude and latitude (outside the projection's domain).
  void Apply(double& X, double& Y) const;
  // Src itself when it is longitude and latitude already, otherwise Scratch
  // holding its points 0..Count-1 converted.
  const TFloatPointArrayEx& Apply(const TFloatPointArrayEx& Src, TFloatPointArrayEx& Scratch) const;

private:
  // Src[0..Count-1] into Dst (which may be Src); raises as Apply does.
  void Convert(int32_t Count, const TFloatPoint* Src, TFloatPoint* Dst) const;
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
  std::string fFile;
};

}  // namespace kovra
