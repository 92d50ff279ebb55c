/*
 * General helpers shared by the file readers and writers: locale-independent number text (fixed
 * '.' decimals, dBASE field text, durations, MapInfo Bounds clauses), number parsing that flags
 * overflow, XML escaping, hashing over UTF-16 units, the dBASE language-byte to code-page map,
 * reading the unit of a .prj, and file probes. FixedText is the single formatter behind
 * FormatDBFNumber and FloatToStrDecimals. OuterBoundText checks its own output by reading it back
 * with ParseFloatDot. TSiblingFinder keeps one directory listing per folder across its Find calls,
 * so a reused finder scans each folder once. DirectoryIsWritable keeps a random generator per
 * thread.
 */
#include "foundation/kovra_functions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "foundation/kovra_textfilereader.h"

namespace kovra {

namespace {

// Fixed English abbreviations, copied into both format settings below.
const std::array<std::string, 12> cEnglishMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Both global settings share '.' as the decimal separator and ',' for thousands and lists; only
// the date and time formats differ.
TFormatSettings MakeSettings(std::string shortDate, std::string longTime) {
  TFormatSettings s;
  s.DecimalSeparator = '.';
  s.ThousandSeparator = ',';
  s.ListSeparator = ',';
  s.ShortDateFormat = std::move(shortDate);
  s.LongTimeFormat = std::move(longTime);
  s.ShortMonthNames = cEnglishMonths;
  return s;
}

// ASCII-only mapping: bytes of multi-byte UTF-8 sequences (0x80 and up) pass through unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Fixed text of v with `decimals` digits into buf (at least 700 bytes); no '-'
// when every digit is 0. Returns the length.
size_t FixedText(char* buf, size_t size, double v, int decimals) {
  // Rejected before to_chars, which would otherwise write "nan" or "inf" text.
  if (!std::isfinite(v)) RaiseInvalidOp();
  if (decimals < 0) decimals = 0;
  // The largest finite double has 309 integer digits, so sign + 309 + point + 350 decimals = 661
  // characters, which fits the 700-byte minimum; the to_chars result is therefore not checked for
  // failure.
  if (decimals > 350) decimals = 350;  // beyond any field width; keeps the text within 700 bytes
  auto res = std::to_chars(buf, buf + size, v, std::chars_format::fixed, decimals);
  size_t n = size_t(res.ptr - buf);
  // Negative values that round to zero lose their sign: -0.004 with 2 decimals gives "-0.00",
  // which becomes "0.00". The same applies to -0.0.
  if (n > 0 && buf[0] == '-') {
    bool allZero = true;
    for (size_t i = 1; i < n; ++i)
      if (buf[i] != '0' && buf[i] != '.') {
        allZero = false;
        break;
      }
    if (allZero) {
      std::memmove(buf, buf + 1, n - 1);
      --n;
    }
  }
  return n;
}

// DBF language-driver byte -> Windows code page (0 = unassigned).
struct TLanguageDriverTable {
  // Indexed by the language byte; 0 means no code page is assigned.
  std::array<uint16_t, 256> Entry{};
  // Built at compile time. A byte listed in two rows would keep the page of the later row.
  constexpr TLanguageDriverTable() {
    struct Row {
      uint16_t cp;
      uint8_t bytes[14];
      // The number of entries of bytes in use; the remaining slots are ignored.
      int n;
    };
    const Row rows[] = {
        {437, {0x01, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x15, 0x18, 0x19, 0x1B, 0x5E, 0x5F, 0x86}, 13},
        {850, {0x02, 0x0A, 0x0C, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x1A, 0x1D, 0x25, 0x37, 0x60, 0x9C}, 14},
        {1252, {0x03, 0x57, 0x58, 0x59, 0x61, 0x62}, 6},
        {10000, {0x04}, 1},
        {865, {0x08, 0x17, 0x66}, 3},
        {932, {0x13, 0x56, 0x7B}, 3},
        {863, {0x1C}, 1},
        {852, {0x1F, 0x22, 0x23, 0x64, 0x87}, 5},
        {867, {0x20}, 1},
        {860, {0x24}, 1},
        {866, {0x26, 0x65}, 2},
        {936, {0x4D, 0x7A}, 2},
        {949, {0x4E, 0x79}, 2},
        {950, {0x4F, 0x78}, 2},
        {874, {0x50, 0x7C}, 2},
        {861, {0x67}, 1},
        {895, {0x68}, 1},
        {620, {0x69}, 1},
        {737, {0x6A}, 1},
        {857, {0x6B, 0x88}, 2},
        {1255, {0x7D}, 1},
        {1256, {0x7E}, 1},
        {862, {0x85}, 1},
        {868, {0x8E}, 1},
        {10007, {0x96}, 1},
        {10029, {0x97}, 1},
        {10006, {0x98}, 1},
        {1250, {0x9B, 0xC8}, 2},
        {1251, {0xC9}, 1},
        {1254, {0xCA}, 1},
        {1253, {0xCB}, 1},
    };
    for (const Row& r : rows)
      for (int i = 0; i < r.n; ++i) Entry[r.bytes[i]] = r.cp;
  }
};

constexpr TLanguageDriverTable cLanguageDrivers;

}  // namespace

const TFormatSettings DotFormatSettings = MakeSettings("M/d/yyyy", "h:mm:ss AMPM");
const TFormatSettings ReportFormatSettings = MakeSettings("dd-mmm-yyyy", "hh:mm:ss");

// ---------------------------------------------------------------------------
// Number and duration text

int32_t FormatDBFNumber(char* Buffer, int32_t Width, int Decimals, double Value) {
  // Right-justifies the text in Width bytes with leading blanks. Example: Width 8, Decimals 2,
  // Value 3.14159 gives "    3.14" and returns 4. Text as long as Width or longer is cut to its
  // first Width bytes. The untrimmed length is returned so callers can compare it with Width. With
  // Width <= 0 nothing is written and only the length is returned.
  char text[1024];
  size_t n = FixedText(text, sizeof text, Value, Decimals);
  if (Width <= 0) return int32_t(n);
  size_t w = size_t(Width);
  if (n >= w) {
    std::memcpy(Buffer, text, w);
  } else {
    std::memset(Buffer, ' ', w - n);
    std::memcpy(Buffer + (w - n), text, n);
  }
  return int32_t(n);
}

int32_t FormatDBFNumber(uint8_t* Buffer, int32_t Width, int Decimals, double Value) {
  return FormatDBFNumber(reinterpret_cast<char*>(Buffer), Width, Decimals, Value);
}

std::string FloatToStrDot(double Value) { return FloatToStrG15(Value); }

// Only non-zero finite values whose 15-digit text has no exponent take the direct path. Zero,
// non-finite values and exponent forms go through FloatToStrDot.
void AppendFloatDot(std::string& Out, double V) {
  // The call FloatToStrDot makes, without its temporary string.
  if (V != 0 && std::isfinite(V)) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::general, 15);
    if (r.ec == std::errc() && std::memchr(buf, 'e', size_t(r.ptr - buf)) == nullptr) {
      Out.append(buf, r.ptr);
      return;
    }
  }
  Out += FloatToStrDot(V);
}

// Decimals < 0 gives the 15-digit general form, 0 gives the rounded integer, and larger values are
// capped at 10. Example: (2.5, 12) gives "2.5000000000".
std::string FloatToStrDecimals(double Value, int Decimals) {
  if (Decimals < 0) return FloatToStrDot(Value);
  if (Decimals == 0) return IntToStr(Round(Value));
  char text[1024];
  size_t n = FixedText(text, sizeof text, Value, std::min(Decimals, 10));
  return std::string(text, n);
}

// Pads only 0..9: 7 gives "07", 12 gives "12", -3 gives "-3".
std::string IntToStrZeroPad(int32_t Value) {
  if (Value >= 0 && Value <= 9) return std::string{'0', char('0' + Value)};
  return IntToStr(Value);
}

std::string MinutesToStr(double Minutes) {
  // Trunc raises EInvalidOp for non-finite values and values beyond Int64.
  const int64_t W = Trunc(Minutes);
  const int64_t S = Trunc((Minutes - std::trunc(Minutes)) * 60.0);
  const int64_t H = W / 60;
  const int64_t M = W % 60;
  if (H > 0) return IntToStr(H) + "h " + IntToStrZeroPad(int32_t(M)) + "m " + IntToStrZeroPad(int32_t(S)) + "s";
  if (M > 0) return IntToStr(M) + "m " + IntToStrZeroPad(int32_t(S)) + "s";
  return IntToStr(S) + "s";
}

std::string MinutesToQuotedStr(double Minutes) { return "\"" + MinutesToStr(Minutes) + "\""; }

// Quotes are doubled, CSV style: a"b becomes "a""b".
void AppendQuoted(std::string& s, std::string_view Value) {
  s += '"';
  for (const char c : Value) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

namespace {

// A bound's text that reads back at or beyond V on its outer side (Up: at or
// above): a MapInfo table refuses a vertex outside its Bounds, so fifteen
// digits rounded to nearest, which drop the last one or two digits of a
// coordinate, may leave the outermost vertex out. The text steps one unit of
// its last digit outward where it rounded inward. A magnitude below 1e-7 is
// 0 where 0 lies outward, else the bound is 1E-7 (or -1E-7).
std::string OuterBoundText(double V, bool Up) {
  const std::string text = FloatToStrDot(V);  // raises for a value that is not a number
  // Example with Up: -5e-8 gives "0", since 0 lies above it; 5e-8 gives the text of 1e-7, since 0
  // would lie inward.
  if (std::fabs(V) < 1e-7) return V == 0 || (Up ? V < 0 : V > 0) ? "0" : FloatToStrDot(Up ? 1e-7 : -1e-7);
  // A candidate counts only when its parsed value lies on the outer side of V; text that overflows
  // on reading back never counts.
  const auto outward = [&](const std::string& t) {
    bool overflow = false;
    const double back = ParseFloatDot(t, overflow);
    return !overflow && (Up ? back >= V : back <= V);
  };
  if (outward(text)) return text;
  // One unit of the 15th significant digit. Example: V = 123456.789012345678 has floor(log10) = 5,
  // so the unit is 1e-9, the last of 6 integer and 9 decimal digits.
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(V))) - 14);
  // Up to three steps, because V ± unit may round back inward when reduced to 15 digits.
  for (int k = 1; k <= 3; ++k) {
    const std::string t = FloatToStrDot(Up ? V + k * unit : V - k * unit);
    if (outward(t)) return t;
  }
  // Seventeen significant digits read back as exactly the same double, so this is always on the
  // outer side (equal).
  return FloatToStrG(V, 17);  // reads back as V itself
}

}  // namespace

std::string BoundsToStr(double xmin, double ymin, double xmax, double ymax) {
  // Rounds to nearest with no outward stepping; magnitudes below 1e-7 print as 0.
  auto num = [](double v) { return FloatToStrDot(std::fabs(v) < 1e-7 ? 0.0 : v); };
  return "Bounds (" + num(xmin) + ", " + num(ymin) + ") (" + num(xmax) + ", " + num(ymax) + ")";
}

// Minimum corners are stepped downward and maximum corners upward.
std::string OuterBoundsToStr(double xmin, double ymin, double xmax, double ymax) {
  return "Bounds (" + OuterBoundText(xmin, false) + ", " + OuterBoundText(ymin, false) + ") (" +
         OuterBoundText(xmax, true) + ", " + OuterBoundText(ymax, true) + ")";
}

// The length is measured in UTF-16 code units, not bytes, and clamped to MaxInt.
int32_t MaxStringLength(const std::vector<std::string>& List) {
  size_t best = 0;
  for (const std::string& s : List) best = std::max(best, Utf16Length(s));  // UTF-16 code units
  return int32_t(std::min<size_t>(best, size_t(MaxInt)));
}

// Inclusive in either order: IsBetween(5, 9, 1) is true.
bool IsBetween(int32_t a, int32_t b, int32_t c) { return (b <= a && a <= c) || (c <= a && a <= b); }

// Examples: a=5 gives p = 2, 4, 8 and n=3; a=8 gives 3. Any a <= 2, including 0 or negative
// values, gives 1.
int32_t CeilLog2(int32_t a) {
  // 64-bit p: a 32-bit doubling would overflow above 2^30 and never end.
  int64_t p = 1;
  int32_t n = 0;
  while (p < int64_t(a)) {
    p *= 2;
    ++n;
  }
  return n < 1 ? 1 : n;
}

// ---------------------------------------------------------------------------
// Number parsing

double ParseFloatDot(std::string_view S, bool& Overflow) {
  // Reads the longest leading number and ignores the rest: " -12.5e3xyz" gives -12500. Text with
  // no digits gives 0 with Overflow false.
  Overflow = false;
  size_t i = 0;
  const size_t n = S.size();
  while (i < n && S[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) {
    negative = S[i] == '-';
    ++i;
  }
  const size_t mantStart = i;
  size_t intDigits = 0;
  while (i < n && S[i] >= '0' && S[i] <= '9') {
    ++i;
    ++intDigits;
  }
  size_t fracDigits = 0;
  size_t end = i;
  if (i < n && S[i] == '.') {
    size_t j = i + 1;
    while (j < n && S[j] >= '0' && S[j] <= '9') {
      ++j;
      ++fracDigits;
    }
    // A lone '.' with no digit on either side is not consumed; "5." takes the point.
    if (intDigits + fracDigits > 0) end = j;
  }
  if (intDigits + fracDigits == 0) return 0.0;
  const size_t mantEnd = end;
  int64_t exponent = 0;
  // The exponent counts only when a digit follows: "3e" and "3e+" both give 3.
  if (end < n && (S[end] == 'E' || S[end] == 'e')) {
    size_t j = end + 1;
    bool expNeg = false;
    if (j < n && (S[j] == '+' || S[j] == '-')) {
      expNeg = S[j] == '-';
      ++j;
    }
    if (j < n && S[j] >= '0' && S[j] <= '9') {
      while (j < n && S[j] >= '0' && S[j] <= '9') {
        // The clamp keeps the int64 from overflowing on long exponent digit strings. It is still
        // far beyond double range, so from_chars reports out of range.
        if (exponent < 100000000) exponent = exponent * 10 + (S[j] - '0');
        ++j;
      }
      if (expNeg) exponent = -exponent;
      end = j;
    }
  }
  // from_chars takes no '+' and no leading '.', so give it a clean copy; a
  // usual number's copy stays on the stack (writers parse one per value).
  char small[64];
  std::string large;
  const size_t mantLen = mantEnd - mantStart;
  // Room for the mantissa, an optional leading '0', 'e' and a signed int64 exponent (at most 20
  // characters).
  const size_t need = mantLen + 1 + 24;
  char* text = small;
  if (need > sizeof small) {
    large.resize(need);
    text = large.data();
  }
  size_t len = 0;
  // Turns ".5" into "0.5", which from_chars accepts.
  if (intDigits == 0) text[len++] = '0';
  std::memcpy(text + len, S.data() + mantStart, mantLen);
  len += mantLen;
  if (end > mantEnd) {
    text[len++] = 'e';
    len = size_t(std::to_chars(text + len, text + need, exponent).ptr - text);
  }
  double v = 0;
  auto res = std::from_chars(text, text + len, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small: tell them apart by the decimal magnitude.
    int64_t magnitude = exponent;
    std::string_view digits(S.data() + mantStart, mantEnd - mantStart);
    size_t firstNonZero = digits.find_first_not_of("0.");
    if (firstNonZero == std::string_view::npos) return negative ? -0.0 : 0.0;
    size_t dot = digits.find('.');
    if (dot == std::string_view::npos) dot = digits.size();
    magnitude += firstNonZero < dot ? int64_t(dot - firstNonZero) : -int64_t(firstNonZero - dot - 1);
    if (magnitude > 0) {
      Overflow = true;
      return 0.0;
    }
    return negative ? -0.0 : 0.0;
  }
  if (res.ec != std::errc()) return 0.0;
  // The sign is applied after parsing, so "-0" gives -0.0.
  return negative ? -v : v;
}

// Accepts leading blanks, a sign, and a '$' or 0x hex prefix; every remaining character must be a
// digit, so trailing blanks fail. A prefix with nothing after it also fails.
bool TryStrToInt64(std::string_view S, int64_t& Value) {
  size_t i = 0;
  const size_t n = S.size();
  while (i < n && S[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) {
    negative = S[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && S[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t mag = 0;
  // A negative value may reach a magnitude of 2^63, so INT64_MIN parses.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < n; ++i) {
    char c = S[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tests mag*base + d <= limit without overflowing. Example: "9223372036854775808" reaches mag
    // 922337203685477580 with d=8; (limit-8)/10 = 922337203685477579, so it is refused.
    if (mag > (limit - uint64_t(d)) / uint64_t(base)) return false;
    mag = mag * uint64_t(base) + uint64_t(d);
  }
  // Unsigned negation, so a magnitude of 2^63 becomes INT64_MIN.
  Value = negative ? int64_t(0 - mag) : int64_t(mag);
  return true;
}

bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t v;
  if (!TryStrToInt64(S, v) || v < INT32_MIN || v > INT32_MAX) return false;
  Value = int32_t(v);
  return true;
}

int64_t StrToInt64(std::string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) throw EConvertError(Format("'%s' is not a valid integer value", S));
  return v;
}

int32_t StrToInt(std::string_view S) {
  int32_t v;
  if (!TryStrToInt(S, v)) throw EConvertError(Format("'%s' is not a valid integer value", S));
  return v;
}

// ---------------------------------------------------------------------------
// Strings

std::string EscapeXML(std::string_view S) {
  std::string out;
  // Reserves an eighth extra for entities.
  out.reserve(S.size() + S.size() / 8);
  const auto* p = reinterpret_cast<const unsigned char*>(S.data());
  size_t pos = 0;
  while (pos < S.size()) {
    unsigned char b = p[pos];
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': case '\n': case '\r': out += char(b); break;
        default:
          // XML 1.0 cannot carry the other C0 controls, not even as references.
          if (b >= 0x20) out += char(b);
      }
      continue;
    }
    // Non-ASCII input is decoded one code point at a time. U+FFFE and U+FFFF are dropped because
    // XML cannot carry them. A U+FFFD that was not literally encoded as EF BF BD stands for
    // consumed invalid bytes and is written as U+FFFD. Every other code point keeps its original
    // bytes.
    size_t start = pos;
    char32_t cp = NextCodePoint(S, pos);
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    if (cp == 0xFFFD && !(pos - start == 3 && p[start] == 0xEF && p[start + 1] == 0xBF && p[start + 2] == 0xBD))
      AppendUtf8(out, 0xFFFD);  // invalid byte
    else
      out.append(S.data() + start, pos - start);
  }
  return out;
}

namespace {
// Example with Mask 0xFF: "AB" gives 65, then 65*17+66 = 1171 & 255 = 147.
inline uint32_t HashStep(uint32_t h, char16_t c, uint32_t Mask) { return (h * 17u + uint32_t(c)) & Mask; }
}  // namespace

// Hashing the UTF-16 units makes a UTF-8 string hash the same as its UTF-16 form under the
// overload below.
uint32_t HashString(std::string_view S, uint32_t Mask) {
  uint32_t h = 0;
  ForEachUtf16Unit(S, [&](char16_t c) { h = HashStep(h, c, Mask); });  // UTF-16 code units
  return h;
}

uint32_t HashString(std::u16string_view S, uint32_t Mask) {
  uint32_t h = 0;
  for (char16_t c : S) h = HashStep(h, c, Mask);
  return h;
}

// The byte count of the UTF-8 text.
int64_t UTF8Length(std::string_view S) { return int64_t(S.size()); }

uint16_t LanguageDriver2CodePage(uint8_t Driver) { return cLanguageDrivers.Entry[Driver]; }

// Linear scan that returns the lowest byte mapped to the page, or 0 when none is.
uint8_t CodePage2LanguageDriver(uint16_t CodePage) {
  for (int b = 0; b < 256; ++b)
    if (cLanguageDrivers.Entry[size_t(b)] == CodePage) return uint8_t(b);
  return 0;
}

// ---------------------------------------------------------------------------
// Files and memory

namespace {

// Metres (or radians) per unit of the units a .prj may name.
struct TUnitFactor {
  TCoordinateUnit Unit;
  double Factor;
};

constexpr TUnitFactor cAngularFactors[] = {
    {cuRad, 1}, {cuDeg, std::numbers::pi / 180}, {cuGrad, std::numbers::pi / 200}};

// A unit by the factor of a clause; cuUnknown when none lies within the tolerance.
TCoordinateUnit UnitOfFactor(double Factor, bool Angular) {
  // Picks the unit whose factor is nearest in relative difference, within cPrjUnitTolerance; on a
  // tie, the later unit wins (<=). Linear factors are km per unit times 1000, in metres, over the
  // enum values cuMm..cuNmi.
  TCoordinateUnit best = cuUnknown;
  double nearest = cPrjUnitTolerance;
  auto consider = [&](TCoordinateUnit Unit, double F) {
    const double off = std::fabs(Factor - F) / F;
    if (off <= nearest) {
      nearest = off;
      best = Unit;
    }
  };
  if (Angular) {
    for (const TUnitFactor& u : cAngularFactors) consider(u.Unit, u.Factor);
  } else {
    for (uint8_t u = uint8_t(cuMm); u <= uint8_t(cuNmi); ++u) consider(TCoordinateUnit(u), 1000 * cKmPerUnit[u]);
  }
  return best;
}

// A unit by the name of a clause that gives no factor (ESRI's names).
TCoordinateUnit UnitOfName(std::string_view Upper) {
  // Exact match against the upper-cased name; anything else gives cuUnknown.
  static const struct {
    const char* name;
    TCoordinateUnit unit;
  } units[] = {
      {"DECIMAL DEGREE", cuDeg}, {"DEGREE", cuDeg},
      {"GRAD", cuGrad},
      {"METER", cuM}, {"METRE", cuM},
      {"CHAIN_BENOIT_1895_B", cuChain}, {"CHAIN_SEARS", cuChain},
      {"FOOT", cuFt}, {"FOOT_BRITISH_1936", cuFt}, {"FOOT_CLARKE", cuFt}, {"FOOT_GOLD_COAST", cuFt},
      {"FOOT_SEARS", cuFt}, {"FOOT_US", cuSurveyft},
      {"LINK_CLARKE", cuLink},
      {"YARD_INDIAN", cuYard}, {"YARD_INDIAN_1937", cuYard}, {"YARD_SEARS", cuYard},
  };
  for (const auto& u : units)
    if (Upper == u.name) return u.unit;
  return cuUnknown;
}

}  // namespace

TPrjUnit ReadPrjUnit(std::string_view Prj) {
  TPrjUnit r;
  const std::string text = UpperAscii(Prj);
  size_t last = std::string::npos;
  // The last "UNIT" in the text is used; the search also finds the UNIT inside ANGLEUNIT.
  for (size_t p = text.find("UNIT"); p != std::string::npos; p = text.find("UNIT", p + 1)) last = p;
  // A text with no clause is read as a bare unit name, e.g. "Degree" gives cuDeg and Angular;
  // Found stays false.
  if (last == std::string::npos) {
    // No clause: the text before its first quote is the name.
    r.Name = std::string(Prj.substr(0, text.find('"')));
    r.Unit = UnitOfName(UpperAscii(r.Name));
    r.Angular = r.Unit == cuDeg || r.Unit == cuGrad || r.Unit == cuRad;
    return r;
  }
  const size_t open = text.find('"', last);
  // With an unquoted clause the default result, Found false and cuUnknown, is returned.
  if (open == std::string::npos) return r;
  const size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return r;
  r.Found = true;
  r.Name = std::string(Prj.substr(open + 1, close - open - 1));
  // A geographic system's last clause is angular, as is WKT2's ANGLEUNIT.
  const std::string_view outer = TrimView(std::string_view(text));
  r.Angular = outer.starts_with("GEOG") || (last >= 5 && std::string_view(text).substr(last - 5, 5) == "ANGLE");
  size_t at = close + 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  // Example: UNIT["Degree",0.0174532925199433] gives a factor of about π/180, which is then
  // compared with the angular table.
  if (at < text.size() && text[at] == ',') {
    ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    double f = 0;
    // from_chars stops at ']' or ','. Only a positive finite factor is kept.
    const auto res = std::from_chars(text.data() + at, text.data() + text.size(), f);
    if (res.ec == std::errc() && std::isfinite(f) && f > 0) r.Factor = f;
  }
  // A factor, when present, outweighs the name.
  r.Unit = r.Factor > 0 ? UnitOfFactor(r.Factor, r.Angular) : UnitOfName(UpperAscii(r.Name));
  return r;
}

TCoordinateUnit PrjToCoordinateUnit(std::string_view Prj) { return ReadPrjUnit(Prj).Unit; }

// The first quoted name, quotes included: PROJCS["UTM 33",...] gives "\"UTM 33\"". An empty pair
// or no quotes gives the first 60 characters, quoted, with "..." when longer.
std::string PrjSystemName(std::string_view Prj) {
  const size_t open = Prj.find('"');
  const size_t close = open == std::string_view::npos ? open : Prj.find('"', open + 1);
  if (close != std::string_view::npos && close > open + 1) return std::string(Prj.substr(open, close + 1 - open));
  return "\"" + std::string(Prj.substr(0, 60)) + (Prj.size() > 60 ? "...\"" : "\"");
}

std::string ReadFirstLine(const std::string& FileName) {
  struct stat st;
  // A missing path or a directory gives "" without opening a reader.
  if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::string();
  TTextFileReader reader(FileName, 0);
  return reader.ReadLine();
}

std::string ReadPrjText(const std::string& FileName) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::string();
  TTextFileReader reader(FileName, 0);
  std::string text, line;
  const auto separator = [](char c) { return c == ',' || c == '[' || c == ']' || c == '(' || c == ')'; };
  // Trimmed lines are joined with a blank only between two tokens that are not separators, so a
  // .prj split across lines reads as one WKT string. Reading stops once 64 KiB are collected; the
  // last line may pass that.
  while (!reader.Eof() && text.size() < 65536) {
    reader.ReadLine(line);
    const std::string_view t = TrimView(line);
    if (t.empty()) continue;
    if (!text.empty() && !separator(text.back()) && !separator(t.front())) text += ' ';
    text += t;
  }
  return text;
}

int64_t GetFileSizeByName(const std::string& FileName) {
  struct stat st;
  // -1 when stat fails.
  if (::stat(FileName.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool DirectoryIsWritable(const std::string& Directory) {
  std::string dir = Directory;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // Seeded once per thread.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> pick(0, 35);
  // Probes by creating and removing a random 8.3 name. A name that already exists is retried, up
  // to 1000 times; any other open error means not writable.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = dir;
    for (int k = 0; k < 8; ++k) name += alphabet[pick(gen)];
    name += '.';
    for (int k = 0; k < 3; ++k) name += alphabet[pick(gen)];
    // O_EXCL: never truncate a file that another process has just made.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    ::unlink(name.c_str());
    return true;
  }
  return false;
}

std::string FindSibling(const std::string& Path, std::string_view Ext) {
  // A fresh finder, so no listing is shared with other calls.
  TSiblingFinder finder;
  return finder.Find(Path, Ext);
}

// Replaces Path's extension with Ext. Example: "/d/roads.DBF" with "tab" tries /d/roads.tab, the
// lower-case and upper-case variants, then any name equal ignoring ASCII case, such as
// "roads.Tab".
std::string TSiblingFinder::Find(const std::string& Path, std::string_view Ext) {
  if (!Ext.empty() && Ext.front() == '.') Ext.remove_prefix(1);
  const size_t slash = Path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const size_t dot = stem.rfind('.');
  // Only the stem after the last slash is cut, so "a.b.dbf" keeps "a.b" and dots in folder names
  // are untouched.
  if (dot != std::string::npos) stem.resize(dot);
  const std::string ext(Ext);
  std::string lower = ext, upper = ext;
  for (char& c : lower) c = LowerAscii(c);
  for (char& c : upper) c = UpperAscii(c);
  auto isFile = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  for (const std::string& e : {ext, lower, upper}) {
    std::string candidate = dir + stem + "." + e;
    if (isFile(candidate)) return candidate;
  }
  // The case-insensitive scan: one listing per folder, names grouped by their
  // upper-case form in sorted order.
  auto it = FFolders.find(dir);
  // A folder is listed once per finder; files created after its first scan are seen only by the
  // direct probes above.
  if (it == FFolders.end()) {
    TListing listing;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
      while (dirent* entry = ::readdir(d)) listing[UpperAscii(entry->d_name)].emplace_back(entry->d_name);
      ::closedir(d);
    }
    // Sorting makes the choice among case variants repeatable: the first name in byte order that
    // is not a directory.
    for (auto& [key, names] : listing) std::sort(names.begin(), names.end());
    it = FFolders.emplace(dir, std::move(listing)).first;
  }
  auto hit = it->second.find(UpperAscii(stem + "." + ext));
  if (hit == it->second.end()) return {};
  for (const std::string& n : hit->second)
    if (isFile(dir + n)) return dir + n;
  return {};
}

// A Count of 0 or less writes nothing.
void FillSingle(float* P, int32_t Count, float Value) {
  if (Count > 0) std::fill_n(P, Count, Value);
}

void FillInteger(int32_t* P, int32_t Count, int32_t Value) {
  if (Count > 0) std::fill_n(P, Count, Value);
}

void FillWord(uint16_t* P, int32_t Count, uint16_t Value) {
  if (Count > 0) std::fill_n(P, Count, Value);
}

}  // namespace kovra
