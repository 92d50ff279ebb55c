/*
 * Reads a program's options front to back through TArgs, where each typed reader first takes the
 * raw text with Value and then checks it, so every fault becomes a TArgError naming the option.
 * Run wraps the program body. It answers --help and --version before any other argument is parsed
 * and installs the warning output. It then turns a TArgError into exit 2 and any other
 * std::exception into exit 1. The Require helpers compare the call with the file system and the
 * network settings before anything is written.
 */
#include "example_args.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_encryption.h"
#include "foundation/kovra_functions.h"
#include "foundation/kovra_types.h"
#include "giswriter/kovra_giswriter.h"
#include "import/kovra_importattributes.h"
#include "platform/kovra_codepage.h"

namespace kovra::example {

std::string TArgs::Value(const std::string& Option) {
  // fNext starts at 1, past the program name; reaching fArgc means the option was the last
  // argument, so its value is missing.
  if (fNext >= fArgc) throw TArgError(Option + " needs a value");
  return fArgv[fNext++];
}

std::string TArgs::Path(const std::string& Option) {
  std::string v = Value(Option);
  if (v.empty()) throw TArgError(Option + ": the name is empty");
  return v;
}

namespace {

// Text is a whole number as TryStrToInt64 reads it, but perhaps too large
// for 64 bits: its digits alone.
bool WholeNumberText(std::string_view Text) {
  // Leading blanks are skipped, and text of blanks alone is refused; a sign, '$' or "0x" must
  // still be followed by at least one digit, so "-0x" gives false.
  size_t i = Text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (Text[i] == '+' || Text[i] == '-') ++i;
  bool hex = false;
  if (i < Text.size() && Text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= Text.size()) return false;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  return true;
}

}  // namespace

int64_t TArgs::Int(const std::string& Option, int64_t Min, int64_t Max) {
  const std::string v = Value(Option);
  int64_t n = 0;
  const bool parsed = TryStrToInt64(v, n);
  // When TryStrToInt64 refuses the text, WholeNumberText tells malformed text from a number only
  // too large: 99999999999999999999 passes here, parsed stays false, and the next check calls it
  // out of range.
  if (!parsed && !WholeNumberText(v)) throw TArgError(Option + ": '" + v + "' is not a whole number");
  if (!parsed || n < Min || n > Max)
    throw TArgError(Option + ": " + v + " is out of range (" + std::to_string(Min) + " to " + std::to_string(Max) +
                    ")");
  return n;
}

bool ParseNumber(const std::string& Text, double& Value) {
  std::string_view s = Text;
  // from_chars takes a leading '-' but not '+', so one '+' is dropped first; "+-1" still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // s.empty() catches a lone "+"; end must reach the last byte, so "1.5x" fails; isfinite refuses
  // the "inf" and "nan" that from_chars accepts.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

// With Min 0 a negative key is refused as out of range.
int64_t TArgs::Key(const std::string& Option) { return Int(Option, 0, cMaxEncryptionKey); }

double TArgs::Number(const std::string& Option) {
  const std::string v = Value(Option);
  double d = 0;
  if (!ParseNumber(v, d)) throw TArgError(Option + ": '" + v + "' is not a number");
  return d;
}

void UnknownOption(const std::string& A) { throw TArgError("unknown option " + A); }

void RequireNoKeyForPlainNetwork(const std::string& Dir, int64_t Key) {
  // The settings file is read only when a nonzero key is given.
  if (Key != 0 && !ReadConfig(Dir).Encrypted) throw Exception(cMsgKeyForPlainNetwork);
}

void RequireFile(const std::string& What, const std::string& Name) {
  std::error_code ec;
  // The error_code overload does not throw: a name that cannot be examined counts as no such file.
  if (!std::filesystem::is_regular_file(Name, ec)) throw TArgError(What + ": no such file: " + Name);
}

void RequireFolder(const std::string& What, const std::string& Name) {
  std::error_code ec;
  if (!std::filesystem::is_directory(Name, ec)) throw TArgError(What + ": no such folder: " + Name);
}

int Run(const char* Program, const char* Help, int argc, char** argv, const std::function<int()>& Body) {
  // Every argument is scanned before Body runs, so help or version wins even when other arguments
  // are wrong.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << Help;
      return 0;
    }
    if (a == "--version") {
      std::cout << Program << " (Kovra " << cKovraVersion << "), network format version " << cNetworkVersion << "\n";
      return 0;
    }
  }
  // Every run names a KOVRA_ANSI_CODEPAGE it cannot use, with the page used instead.
  if (const std::string warning = AnsiCodePageWarning(); !warning.empty())
    std::cerr << Program << ": warning: " << warning << "\n";
  // What a layer says in a lesser way than asked (a MapInfo layer NonEarth).
  // The library tells it for every layer; a run says each once.
  SetGISWriterNotice([Program, told = std::make_shared<std::set<std::string>>()](const std::string& Text) {
    // told is shared so that every copy of the handler sees one set; insert().second is true only
    // the first time a text arrives.
    if (told->insert(Text).second) std::cerr << Program << ": warning: " << Text << "\n";
  });
  try {
    return Body();
  } catch (const TArgError& e) {
    std::cerr << Program << ": " << e.what() << "\n" << "Try '" << Program << " --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << Program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kovra::example
