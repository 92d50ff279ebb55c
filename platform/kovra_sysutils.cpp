/*
 * Runtime helpers that raise typed exceptions instead of producing NaN, infinity or undefined
 * integer results; float and integer to text conversions; FormatV, a printf-like formatter over
 * typed arguments; UTF-8 and UTF-16 decoding and conversion; ASCII case handling and trimming; a
 * 1-based Copy; and the temporary files behind replace-by-rename saves. OpenNewTempFile creates a
 * uniquely named file beside its target and takes an open-file-description lock on it, which lasts
 * as long as any descriptor of that file stays open. RemoveStaleTempFiles later deletes only those
 * temporary files of a target whose lock it can take, so the file of a live writer stays.
 */
#include "platform/kovra_sysutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kovra {

void RaiseInvalidOp() { throw EInvalidOp(cMsgInvalidOp); }
void RaiseZeroDivide() { throw EZeroDivide(cMsgZeroDivide); }
void RaiseOverflow() { throw EOverflow(cMsgOverflow); }
void RaiseDivByZero() { throw EDivByZero(cMsgDivByZero); }

// NaN raises EInvalidOp and either infinity raises EOverflow; a finite value passes through
// unchanged.
double CheckFinite(double v) {
  if (std::isnan(v)) RaiseInvalidOp();
  if (std::isinf(v)) RaiseOverflow();
  return v;
}

namespace {

// 2^63 exactly; every double below it (and >= -2^63) converts to int64_t.
constexpr double cTwo63 = 9223372036854775808.0;

// The upper bound is strict because 2^63 itself lies outside int64_t, while -2^63 is exact and
// allowed; 9.3e18, for example, raises EInvalidOp.
int64_t ToInt64Checked(double r) {
  if (!(r >= -cTwo63 && r < cTwo63)) RaiseInvalidOp();  // NaN fails too
  return static_cast<int64_t>(r);
}

// Callers round or truncate first, so the value is integral and both bounds can be inclusive:
// Round32(2147483647.6) reaches this as 2147483648.0 and raises.
int32_t ToInt32Checked(double r) {
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) RaiseInvalidOp();
  return static_cast<int32_t>(r);
}

}  // namespace

// nearbyint follows the current rounding mode, which by default rounds halves to even: Round(2.5)
// is 2 and Round(3.5) is 4.
int64_t Round(double v) { return ToInt64Checked(std::nearbyint(v)); }
int32_t Round32(double v) { return ToInt32Checked(std::nearbyint(v)); }
int64_t Trunc(double v) { return ToInt64Checked(std::trunc(v)); }
int32_t Trunc32(double v) { return ToInt32Checked(std::trunc(v)); }

// Failures are classified before the division: 0/0 raises EInvalidOp, any other x/0 raises
// EZeroDivide (an infinite x included), and a finite quotient that overflows, as 1e300/1e-300,
// raises EOverflow. An infinite dividend over a finite divisor returns infinity, and inf/inf
// becomes NaN and raises EInvalidOp.
double Divide(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) RaiseInvalidOp();
  if (b == 0.0) {
    if (a == 0.0) RaiseInvalidOp();
    RaiseZeroDivide();
  }
  double r = a / b;
  if (std::isnan(r)) RaiseInvalidOp();
  if (std::isinf(r) && !std::isinf(a)) RaiseOverflow();
  return r;
}

// Division truncates toward zero, as C++ does: IntDiv(-7, 2) is -3.
int64_t IntDiv(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  if (b == -1) return int64_t(0 - uint64_t(a));  // wraps like the hardware for INT64_MIN
  return a / b;
}

int64_t IntMod(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  // Any a % -1 is 0, and returning it directly avoids evaluating INT64_MIN % -1, which C++ leaves
  // undefined.
  if (b == -1) return 0;
  return a % b;
}

// ---------------------------------------------------------------------------

std::string FloatToStrG15(double v) { return FloatToStrG(v, 15); }

// to_chars formats like %g with digits significant digits, clamped to 1..17; only an exponent form
// is rewritten below, with an uppercase E, no plus sign and no leading zeros.
std::string FloatToStrG(double v, int digits) {
  if (!std::isfinite(v)) RaiseInvalidOp();
  // Zero returns early, so -0.0 prints as "0" rather than "-0".
  if (v == 0.0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::clamp(digits, 1, 17));
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // "1.5e-06" -> "1.5E-6", "1e+20" -> "1E20"
  std::string out = s.substr(0, e);
  out += 'E';
  size_t p = e + 1;
  if (s[p] == '-') {
    out += '-';
    ++p;
  } else if (s[p] == '+') {
    ++p;
  }
  while (p + 1 < s.size() && s[p] == '0') ++p;
  out.append(s, p, std::string::npos);
  return out;
}

// decimals is clamped to 0..300, and 400 bytes hold the 309 integer digits of the largest double
// plus a sign, a point and 300 decimals.
std::string FloatToStrFixed(double v, int decimals) {
  if (!std::isfinite(v)) RaiseInvalidOp();
  if (decimals < 0) decimals = 0;
  if (decimals > 300) decimals = 300;
  std::string buf(400, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  buf.resize(size_t(res.ptr - buf.data()));
  // A negative value that rounds to all zeros loses its sign: -0.001 with 2 decimals becomes
  // "0.00" instead of "-0.00".
  if (!buf.empty() && buf[0] == '-') {
    bool allZero = true;
    for (size_t i = 1; i < buf.size(); ++i)
      if (buf[i] != '0' && buf[i] != '.') {
        allZero = false;
        break;
      }
    if (allZero) buf.erase(0, 1);
  }
  return buf;
}

std::string FloatToStrN(double v, int decimals) {
  std::string s = FloatToStrFixed(v, decimals);
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t dot = s.find('.');
  size_t intEnd = dot == std::string::npos ? s.size() : dot;
  std::string out = s.substr(0, start);
  size_t digits = intEnd - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += s[start + i];
  }
  out.append(s, intEnd, std::string::npos);
  return out;
}

std::string IntToStr(int64_t v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseFormatError(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// to_chars writes lowercase hex, which is uppercased here, so 255 gives "FF".
std::string ToHexUpper(uint64_t v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return s;
}

// precision counts significant digits, so to_chars is given one less for the digits after the
// point. The exponent gets an explicit sign and at least three digits: 1234.5 at precision 3 gives
// "1.23E+003".
std::string FormatE(double v, int precision) {
  if (!std::isfinite(v)) RaiseInvalidOp();
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  std::string out = s.substr(0, e);
  out += 'E';
  std::string_view exp(s.c_str() + e + 1);
  char sign = exp[0];
  exp.remove_prefix(1);
  out += sign;
  for (size_t i = exp.size(); i < 3; ++i) out += '0';
  out += exp;
  return out;
}

}  // namespace

// Walks fmt once, copying literal characters and expanding each directive of the form
// %[-][width|*][.precision|*]conv, where conv is one of d u x s g f n e in either case. Arguments
// are used in order, with any '*' values taken before the value itself. Too few arguments, a type
// that does not fit the conversion, an unknown conversion or a directive cut off by the end of fmt
// raises EConvertError; extra arguments are ignored.
std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argIndex = 0;
  auto nextArg = [&]() -> const FormatArg& {
    if (argIndex >= args.size()) RaiseFormatError(fmt);
    return args[argIndex++];
  };
  // Widths and precisions beyond the cap are refused, from the pattern and from
  // a '*' argument alike: a stray value would ask for gigabytes of blanks.
  constexpr int64_t cMaxWidth = 100000;
  auto nextInt = [&]() -> int64_t {
    const auto& a = nextArg();
    // Only an int64_t argument is accepted. A negative one passes the cap and then acts as no
    // width or no precision, because every later use tests for a positive or non-negative value.
    if (auto p = std::get_if<int64_t>(&a.Value()); p && *p <= cMaxWidth) return *p;
    RaiseFormatError(fmt);
  };

  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) RaiseFormatError(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool leftAlign = false;
    if (fmt[i] == '-') {
      leftAlign = true;
      ++i;
    }
    int64_t width = -1, precision = -1;
    if (i < fmt.size() && fmt[i] == '*') {
      width = nextInt();
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // width starts at -1, meaning none; the first digit turns it into a count, and the cap is
        // checked after each digit so that a long run of digits cannot overflow.
        width = (width < 0 ? 0 : width) * 10 + (fmt[i] - '0');
        if (width > cMaxWidth) RaiseFormatError(fmt);
        ++i;
      }
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      precision = 0;
      if (i < fmt.size() && fmt[i] == '*') {
        precision = nextInt();
        ++i;
      } else {
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          precision = precision * 10 + (fmt[i] - '0');
          if (precision > cMaxWidth) RaiseFormatError(fmt);
          ++i;
        }
      }
    }
    if (i >= fmt.size()) RaiseFormatError(fmt);
    char conv = fmt[i++];
    // Conversions are lower-cased, so %D behaves exactly like %d.
    if (conv >= 'A' && conv <= 'Z') conv = char(conv - 'A' + 'a');
    const FormatArg& arg = nextArg();
    const auto& val = arg.Value();
    std::string piece;
    auto asDouble = [&]() -> double {
      if (auto p = std::get_if<double>(&val)) return *p;
      if (auto p = std::get_if<int64_t>(&val)) return double(*p);
      RaiseFormatError(fmt);
    };
    switch (conv) {
      case 'd':
      case 'u': {
        auto p = std::get_if<int64_t>(&val);
        if (!p) RaiseFormatError(fmt);
        int64_t v = *p;
        // %u reduces a negative value to its low 32 bits read as unsigned, so -1 prints as
        // 4294967295.
        if (conv == 'u' && v < 0) v = int64_t(uint32_t(v));
        // The sign is set aside so that precision zero-pads only the digits: %.4d of -42 gives
        // "-0042".
        std::string digits = v < 0 ? IntToStr(v).substr(1) : IntToStr(v);
        if (precision > 0 && int64_t(digits.size()) < precision)
          digits.insert(0, size_t(precision) - digits.size(), '0');
        piece = (v < 0 ? "-" : "") + digits;
        break;
      }
      case 'x': {
        auto p = std::get_if<int64_t>(&val);
        if (!p) RaiseFormatError(fmt);
        // A value that fits in 32 bits, signed or unsigned, prints as its 32-bit pattern, so -1
        // gives FFFFFFFF; a wider value prints all 64 bits.
        uint64_t v = (*p >= INT32_MIN && *p <= UINT32_MAX) ? uint64_t(uint32_t(*p)) : uint64_t(*p);
        piece = ToHexUpper(v);
        if (precision > 0 && int64_t(piece.size()) < precision)
          piece.insert(0, size_t(precision) - piece.size(), '0');
        break;
      }
      case 's': {
        auto p = std::get_if<std::string>(&val);
        if (!p) RaiseFormatError(fmt);
        piece = *p;
        // precision caps the length in bytes: %.3s of "abcdef" gives "abc".
        if (precision >= 0 && int64_t(piece.size()) > precision) piece.resize(size_t(precision));
        break;
      }
      case 'g':
        piece = FloatToStrG15(asDouble());  // precision beyond 15 is not used by the library
        break;
      case 'f':
        // Without a precision, %f and %n use 2 decimals and %e uses 15 significant digits.
        piece = FloatToStrFixed(asDouble(), precision < 0 ? 2 : int(precision));
        break;
      case 'n':
        piece = FloatToStrN(asDouble(), precision < 0 ? 2 : int(precision));
        break;
      case 'e':
        piece = FormatE(asDouble(), precision < 0 ? 15 : int(precision));
        break;
      default:
        RaiseFormatError(fmt);
    }
    // width pads with blanks on the left, or on the right after '-'; a piece that is already as
    // wide or wider stays whole.
    if (width > 0 && int64_t(piece.size()) < width) {
      size_t pad = size_t(width) - piece.size();
      if (leftAlign)
        piece.append(pad, ' ');
      else
        piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  return out;
}

// ---------------------------------------------------------------------------

char32_t NextCodePoint(std::string_view s, size_t& pos) {
  // Decodes one UTF-8 sequence at pos and moves pos past it; pos must be below s.size(). A bad
  // lead byte, a truncated or broken sequence, an overlong form, a surrogate or a value above
  // U+10FFFF yields U+FFFD and advances one byte only, so decoding resumes at the next byte.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t minCp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    minCp = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    minCp = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    minCp = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + size_t(len) > n) {
    ++pos;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char b = p[pos + size_t(k)];
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0 and fails the minimum for three bytes; ED A0 80 decodes to U+D800 and
  // fails as a surrogate.
  if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += size_t(len);
  return cp;
}

// A value that is not a Unicode scalar becomes U+FFFD before encoding, and the length written is
// taken from the pointer PutUtf8 returns.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[4];
  out.append(buf, size_t(PutUtf8(buf, cp) - buf));
}

// Counts UTF-16 code units: two for each code point at or above U+10000 and one otherwise, with
// each byte replaced by U+FFFD counting as one.
size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {  // ASCII fast path
      ++pos;
      ++n;
      continue;
    }
    n += NextCodePoint(s, pos) >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  ForEachUtf16Unit(s, [&](char16_t u) { out += u; });
  return out;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // A high surrogate followed by a low one joins into a single code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      ++i;
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

namespace {
inline char UpperAsciiChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAsciiChar(c);
  return out;
}

// Only a-z are folded; every other byte, UTF-8 sequences included, must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

namespace {
// Strips every code unit at or below 0x20 from both ends, control characters included and not just
// blanks and tabs. Reading through the unsigned type keeps bytes 0x80 and above, which a signed
// char would make negative, from being trimmed.
template <typename V>
V TrimImpl(V s) {
  using U = std::make_unsigned_t<typename V::value_type>;
  size_t b = 0, e = s.size();
  while (b < e && U(s[b]) <= 0x20) ++b;
  while (e > b && U(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string_view TrimView(std::string_view s) { return TrimImpl(s); }
std::u16string_view TrimView(std::u16string_view s) { return TrimImpl(s); }

namespace {
// An index below 1 counts as 1 and a count running past the end is cut short, while a count of
// zero or less or an index past the end gives empty: Copy("hello", 0, 3) gives "hel" and
// Copy("hello", 4, 10) gives "lo".
template <typename S, typename V>
S CopyImpl(V s, int64_t index, int64_t count) {
  if (count <= 0) return S();
  if (index < 1) index = 1;
  if (uint64_t(index) > s.size()) return S();
  size_t start = size_t(index - 1);
  size_t n = std::min<uint64_t>(uint64_t(count), s.size() - start);
  return S(s.substr(start, n));
}
}  // namespace

std::string Copy(std::string_view s, int64_t index, int64_t count) {
  return CopyImpl<std::string>(s, index, count);
}

std::u16string Copy(std::u16string_view s, int64_t index, int64_t count) {
  return CopyImpl<std::u16string>(s, index, count);
}

// ---------------------------------------------------------------------------

namespace {
// One counter for the process: two writers never try the same name.
std::atomic<uint64_t> gTempCounter{0};
}  // namespace

// Splits a name of the form "<target>.<pid>-<counter>.tmp", as OpenNewTempFile makes them:
// "a.ini.42-7.tmp" returns "a.ini" and sets Pid to 42. Any other shape returns an empty view. A
// pid that fails to parse or exceeds pid_t still returns the target, but with Pid 0.
std::string_view TempFileTarget(std::string_view Name, int64_t& Pid) {
  Pid = 0;
  if (Name.size() < 4 || Name.substr(Name.size() - 4) != ".tmp") return {};
  const std::string_view stem = Name.substr(0, Name.size() - 4);
  const size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view tag = stem.substr(dot + 1);
  const size_t dash = tag.find('-');
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string_view::npos || !digits(tag.substr(0, dash)) || !digits(tag.substr(dash + 1))) return {};
  int64_t pid = 0;
  const auto r = std::from_chars(tag.data(), tag.data() + dash, pid);
  if (r.ec == std::errc() && pid <= std::numeric_limits<pid_t>::max()) Pid = pid;
  return stem.substr(0, dot);
}

namespace {

// A write lock on the whole of an open file, of its open file description:
// released by the system when the last descriptor of it is closed, also
// when the process is killed, and seen across the hosts of a network file
// system. 0 when taken, else the error.
int LockWholeFile(int fd) {
  // The zeroed flock has l_start and l_len 0, which covers the whole file however it grows, and
  // l_pid 0, as OFD locks require; F_OFD_SETLK fails at once instead of waiting.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lk) == 0 ? 0 : errno;
}

// True when Path names the file open as fd.
bool NamesOpenFile(const std::string& Path, int fd) {
  // lstat rather than stat means a symbolic link at Path never matches; device and inode together
  // identify the file.
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(Path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

// Creates a file beside Target with O_EXCL so that an existing one is never opened, and returns
// its locked descriptor with the name in Name, or -1 with errno set. Each try uses the process id
// and the next counter value; after 1000 tries the result is -1 with EEXIST.
int OpenNewTempFile(const std::string& Target, std::string& Name) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Name = Target + "." + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter++) + ".tmp";
    const int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A sweep may take the new file for a stopped writer's between its
    // creation and the lock: it then holds the lock, or has removed the
    // file. Either way the next name. A file system without locks keeps the
    // file, which no sweep removes then.
    const int err = LockWholeFile(fd);
    // EAGAIN and EACCES are what fcntl reports when another description holds a conflicting lock;
    // a lock taken on a file no longer at Name means the file was unlinked after the open.
    if ((err == EAGAIN || err == EACCES) || (err == 0 && !NamesOpenFile(Name, fd))) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Keeps its own duplicate of Fd, which shares the open file description and so keeps the lock
// after the caller closes Fd; a negative Fd or a failed duplicate leaves fFd at -1.
TTempFileLock::TTempFileLock(int Fd) : fFd(Fd < 0 ? -1 : ::fcntl(Fd, F_DUPFD_CLOEXEC, 0)) {}

TTempFileLock::~TTempFileLock() { Release(); }

TTempFileLock::TTempFileLock(TTempFileLock&& Other) noexcept : fFd(Other.fFd) { Other.fFd = -1; }

// The self-check stops a move onto itself from closing the descriptor it is about to keep.
TTempFileLock& TTempFileLock::operator=(TTempFileLock&& Other) noexcept {
  if (this != &Other) {
    Release();
    fFd = Other.fFd;
    Other.fFd = -1;
  }
  return *this;
}

void TTempFileLock::Release() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

// Scans the folder of Target for names that TempFileTarget maps back to Target's base name,
// deletes each one it can lock, and returns how many went; a folder that cannot be opened gives 0.
// Names are gathered and the directory closed before any unlink, so the removals do not disturb
// the readdir walk. The pid in a name plays no part; only the lock decides.
int32_t RemoveStaleTempFiles(const std::string& Target) {
  const size_t slash = Target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : Target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? Target : Target.substr(slash + 1);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    int64_t pid = 0;
    if (TempFileTarget(e->d_name, pid) == base) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  int32_t removed = 0;
  for (const std::string& name : stale) {
    // When Target has no slash, the folder is "." and the bare name resolves against the current
    // directory.
    const std::string path = (slash == std::string::npos ? std::string() : folder) + name;
    // O_NOFOLLOW makes the open fail on a symbolic link, and the S_ISREG test below skips anything
    // that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // The lock proves its writer gone and keeps a new writer of the name
    // off while the file goes; the same file still under the name proves
    // it was not renamed into place meanwhile.
    if (LockWholeFile(fd) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && NamesOpenFile(path, fd) &&
        ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace kovra
