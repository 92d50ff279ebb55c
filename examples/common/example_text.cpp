/*
 * Checks and shows text for messages. RequireUtf8 reads a whole file, splits it into lines as the
 * text reader does and tests each with IsUtf8. It reports how many lines fail and shows the first,
 * converted with CodePageToString, through Shown. Utf16Order lets files with a UTF-16 mark pass
 * unchecked.
 */
#include "example_text.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "platform/kovra_codepage.h"
#include "platform/kovra_sysutils.h"

namespace kovra::example {

namespace {

// True when S is well-formed UTF-8.
bool IsUtf8(std::string_view S) {
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  for (size_t i = 0, n = S.size(); i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    uint8_t lo = 0, hi = 0;
    const size_t len = Utf8Lead(p[i], lo, hi);
    // Utf8Lead gives the sequence length and the allowed range of the second byte (length 0 for a
    // bad lead); i + len > n refuses a sequence cut off at the line's end.
    if (len == 0 || i + len > n || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string Shown(std::string_view Text) {
  std::string out = "\"";
  size_t i = 0;
  for (int chars = 0; i < Text.size() && chars < 60; ++chars) {
    const size_t start = i;
    NextCodePoint(Text, i);
    // NextCodePoint moves i past one code point, so the limit of 60 counts characters, not bytes;
    // only a one-byte control character becomes '?'.
    if (i - start == 1 && (unsigned char)Text[start] < 32)
      out += '?';
    else
      out.append(Text.substr(start, i - start));
  }
  return out + (i < Text.size() ? "...\"" : "\"");
}

int Utf16Order(std::string_view Data) {
  if (Data.substr(0, 2) == "\xFF\xFE") return 0;
  if (Data.substr(0, 2) == "\xFE\xFF") return 1;
  return -1;
}

void RequireUtf8(const std::string& What, const std::string& File, const std::string& Hint) {
  std::ifstream in(File, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) throw Exception(What + ": cannot read " + File);
  if (Utf16Order(data) >= 0) return;
  size_t pos = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int64_t line = 0, bad = 0, firstBad = 0;
  std::string_view firstText;
  while (pos < data.size()) {
    ++line;
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    const std::string_view text(data.data() + pos, end - pos);
    // Every bad line is counted, but only the first one is kept for the message.
    if (!IsUtf8(text) && bad++ == 0) {
      firstBad = line;
      firstText = text;
    }
    // CR LF skips two bytes, a lone CR or LF one; a final line break ends the loop without
    // counting an empty line after it.
    pos = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (bad > 0)
    throw Exception(What + ": " + File + " is read as UTF-8, but " + std::to_string(bad) + " of its " +
                    std::to_string(line) + " lines are not UTF-8, the first is line " + std::to_string(firstBad) +
                    " (" + Shown(CodePageToString(firstText, cCodePageUTF8)) + "); " + Hint);
}

}  // namespace kovra::example
