#include "app/core/studio_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/core/studio_ranges.h"
#include "foundation/kovra_functions.h"

namespace studio {

using kovra::TCustomIniFile;

namespace {
constexpr const char* cMain = "main";
constexpr const char* cTopology = "topology";
}  // namespace

void ReadWindowSettings(TCustomIniFile& Ini, const NumberFormat& Fmt, TWindowSettings& Settings,
                        TSettingsReport* Report) {
  // Each key read and converted once; one that does not convert gives its
  // default, and the report learns it. An empty value is no typing error: it
  // gives its default silently.
  auto integer = [&](const char* Section, const char* Key, int32_t Default) {
    const std::string v = Ini.ReadString(Section, Key, "");
    int32_t i = 0;
    if (kovra::IniTextToInt(v, i)) return i;
    if (Report && !v.empty()) Report->BadValue(Section, Key, v, true, kovra::IntToStr(Default));
    return Default;
  };
  // A number outside its list leaves the design state, and says so.
  auto outOfRange = [&](const char* Section, const char* Key, const char* Range, const std::string& Used) {
    if (Report) Report->OutOfRange(Section, Key, Ini.ReadString(Section, Key, ""), Range, Used);
  };
  if (const auto item = OutputItemOfStored(integer(cMain, "outputformat", 0)))
    Settings.OutputItem = item;
  else if (Report)
    Report->Add(kovra::Format(cMsgSettingsOutputFormatOutOfRange, ShownLine(Ini.ReadString(cMain, "outputformat", "")),
                              cOutputFormatRange));
  const int32_t unit = integer(cMain, "unit", 0);
  if (unit == 0) Settings.Unit = kovra::TDistanceUnit::duKm;
  if (unit == 1) Settings.Unit = kovra::TDistanceUnit::duMiles;
  if (unit != 0 && unit != 1)
    outOfRange(cMain, "unit", cUnitRange, Settings.Unit == kovra::TDistanceUnit::duMiles ? "1" : "0");
  const char* const placeKeys[] = {"left", "top", "width", "height"};
  int32_t place[4] = {};
  bool complete = true;
  // Checked and taken by one conversion, the one ReadInteger makes.
  for (int i = 0; i < 4; ++i)
    complete = complete && kovra::IniTextToInt(Ini.ReadString(cMain, placeKeys[i], ""), place[i]);
  if (complete && place[2] > 0 && place[3] > 0)
    Settings.Place = TWindowPlace{place[0], place[1], place[2], place[3], Ini.ReadBool(cMain, "maximized", false)};

  const TTopologyOptions defaults;
  TTopologyOptions& t = Settings.Topology;
  for (const TTopologyKey& k : cTopologyKeys) {
    if (k.Flag) {
      t.*k.Flag = integer(cTopology, k.Key, defaults.*k.Flag ? 1 : 0) != 0;
    } else {
      const std::string v = Ini.ReadString(cTopology, k.Key, "");
      double d = 0;
      const bool read = TryParseFloatRegional(v, Fmt, d);
      const bool inRange = read && ThresholdInRange(d, *k.Range);
      t.*k.Value = inRange ? d : defaults.*k.Value;
      const std::string used = FloatToStrRegional(defaults.*k.Value, Fmt);
      if (!read && Report && !v.empty()) Report->BadValue(cTopology, k.Key, v, false, used);
      if (read && !inRange) outOfRange(cTopology, k.Key, k.Range->Range, used);
    }
  }
}

void WriteWindowSettings(TCustomIniFile& Ini, const TWindowSettings& Settings, const NumberFormat& Fmt) {
  if (Settings.OutputItem) Ini.WriteInteger(cMain, "outputformat", cOutputFormats[*Settings.OutputItem].Stored);
  Ini.WriteInteger(cMain, "unit", Settings.Unit == kovra::TDistanceUnit::duMiles ? 1 : 0);
  if (const auto& p = Settings.Place) {
    Ini.WriteInteger(cMain, "left", p->Left);
    Ini.WriteInteger(cMain, "top", p->Top);
    Ini.WriteInteger(cMain, "width", p->Width);
    Ini.WriteInteger(cMain, "height", p->Height);
    Ini.WriteBool(cMain, "maximized", p->Maximized);
  }
  const TTopologyOptions& t = Settings.Topology;
  for (const TTopologyKey& k : cTopologyKeys) {
    if (k.Flag)
      Ini.WriteBool(cTopology, k.Key, t.*k.Flag);
    else
      Ini.WriteString(cTopology, k.Key, FloatToStrRegional(t.*k.Value, Fmt));
  }
}

bool IsNetworkSection(std::string_view Name) {
  return kovra::UpperAscii(kovra::Copy(Name, 1, 8)) == "NETWORK_" && IsInteger(kovra::Copy(Name, 9, 92));
}

void EraseNetworkSections(TCustomIniFile& Ini) {
  std::vector<std::string> sections;
  Ini.ReadSections(sections);
  for (const std::string& s : sections)
    if (IsNetworkSection(s))
      while (Ini.SectionExists(s)) Ini.EraseSection(s);  // a name may stand twice in a hand-made file
}

std::string SettingsFileName(const std::string& DataFolder) { return DataFolder + cSettingsFileName; }

std::optional<std::string> SettingsReadProblem(const std::string& FileName) {
  const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  // A folder opens; only reading tells.
  char byte;
  ssize_t n;
  do n = read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  const int err = errno;
  close(fd);
  if (n < 0) return std::string(std::strerror(err));
  return std::nullopt;
}

namespace {

constexpr size_t cReportMaxLines = 20;

std::string DamagedName(const std::string& FileName, int n) {
  return FileName + ".damaged" + (n == 1 ? std::string() : "." + kovra::IntToStr(n));
}

// Renames the file to the first damaged-file name not taken; false with the
// system's message when it cannot.
bool SetAside(const std::string& FileName, std::string& Aside, std::string& Problem) {
  for (int n = 1; n <= 1000; ++n) {
    Aside = DamagedName(FileName, n);
    // Never over an earlier one: each may be the only copy of a user's list.
    if (renameat2(AT_FDCWD, FileName.c_str(), AT_FDCWD, Aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename.
      struct stat st {};
      if (lstat(Aside.c_str(), &st) == 0) continue;
      if (rename(FileName.c_str(), Aside.c_str()) == 0) return true;
      err = errno;
    }
    if (err != EEXIST) {
      Problem = std::strerror(err);
      return false;
    }
  }
  Problem = std::strerror(EEXIST);
  return false;
}

bool HoldsNul(const kovra::TIniNotice& N) {
  return N.Kind == kovra::TIniNotice::TKind::ControlCharacter && N.Text.find('\0') != std::string::npos;
}

// Why the content is no settings file at all; none when it is one. A file
// with a NUL byte here and there is a damaged settings file: only one whose
// readable part is no settings file either is set aside whole.
std::optional<std::string> NotSettingsReason(const std::vector<kovra::TIniNotice>& Notices, TCustomIniFile& Ini) {
  using K = kovra::TIniNotice::TKind;
  size_t bad = 0;
  const kovra::TIniNotice* nul = nullptr;
  for (const kovra::TIniNotice& n : Notices) {
    if (!nul && HoldsNul(n)) nul = &n;
    bad += n.Kind == K::Unreadable || n.Kind == K::KeyOutsideSection || n.Kind == K::ControlCharacter;
  }
  if (bad == 0) return std::nullopt;
  // Only now: a copy of every section and key, which most files never need.
  std::vector<kovra::TIniSection> sections;
  Ini.ReadAllSections(sections);
  const auto reason = [&](const char* Other) {
    return nul ? kovra::Format(cMsgSettingsNulByte, nul->Line) : std::string(Other);
  };
  if (sections.empty()) return reason(cMsgSettingsNoSection);
  size_t good = sections.size();
  for (const kovra::TIniSection& s : sections) good += s.Values.size();
  if (bad > good) return reason(cMsgSettingsMostlyUnreadable);
  return std::nullopt;
}

// Drops from Ini every section that holds a line with a NUL byte (such a
// line may have lost any part of itself, and the keys after it their
// section), and the lines before the first section when one of them does.
// Returns a line per dropped block for the message, in file order; none
// when nothing was dropped.
std::vector<std::string> DropDamagedSections(const std::vector<kovra::TIniNotice>& Notices, kovra::TMemIniFile& Ini) {
  struct TDamaged {
    int32_t Start = 1;  // the block's first line
    int32_t Nul = 0;    // its first line with a NUL byte
    const kovra::TIniSection* Section = nullptr;  // none: the lines before the first section
  };
  std::vector<kovra::TIniSection> sections;
  std::vector<TDamaged> damaged;
  size_t next = 0;  // notices and sections both come in line order
  for (const kovra::TIniNotice& n : Notices) {
    if (!HoldsNul(n)) continue;
    if (sections.empty() && damaged.empty()) Ini.ReadAllSections(sections);
    while (next < sections.size() && sections[next].Line <= n.Line) ++next;
    const kovra::TIniSection* in = next > 0 ? &sections[next - 1] : nullptr;
    const int32_t start = in ? in->Line : 1;
    if (damaged.empty() || damaged.back().Start != start) damaged.push_back({start, n.Line, in});
  }
  std::vector<std::string> out(damaged.size());
  // From the last: erasing a block renumbers the lines after it.
  for (size_t i = damaged.size(); i-- > 0;) {
    const TDamaged& d = damaged[i];
    const auto [first, last] = Ini.EraseBlockAt(d.Start);
    const std::string where = d.Section ? "[" + ShownLine(d.Section->Name) + "]" : cMsgSettingsBeforeSections;
    out[i] = kovra::Format(cMsgSettingsDroppedLines, first, last, where, d.Nul);
  }
  return out;
}

void ReportNotices(const std::vector<kovra::TIniNotice>& Notices, TSettingsReport& Report) {
  using K = kovra::TIniNotice::TKind;
  for (const kovra::TIniNotice& n : Notices) {
    switch (n.Kind) {
      case K::Unreadable: Report.Add(kovra::Format(cMsgSettingsUnreadableLine, n.Line, ShownLine(n.Text))); break;
      case K::KeyOutsideSection:
        Report.Add(kovra::Format(cMsgSettingsKeyOutsideSection, n.Line, ShownLine(n.Text)));
        break;
      case K::ControlCharacter:
        Report.Add(kovra::Format(cMsgSettingsControlCharacter, n.Line, ShownLine(n.Text)));
        break;
      case K::DuplicateKey:
        Report.Add(kovra::Format(cMsgSettingsDuplicateKey, ShownLine(n.Section), n.Line, ShownLine(n.Key),
                                 n.FirstLine));
        break;
      case K::DuplicateSection:
        Report.Add(kovra::Format(IsNetworkSection(n.Section) ? cMsgSettingsDuplicateNetwork
                                                              : cMsgSettingsDuplicateSection,
                                 ShownLine(n.Section), n.Line, n.FirstLine));
        break;
    }
  }
}

// Every line break as the writer makes new lines, CR LF: a file written
// with LF by hand or by a script would otherwise come out mixed. In UTF-8,
// CR and LF stand only for line breaks (a value holds neither).
std::string WithCrLf(const std::string& Bytes) {
  std::string out;
  out.reserve(Bytes.size() + Bytes.size() / 16);
  for (size_t i = 0; i < Bytes.size(); ++i) {
    const char c = Bytes[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += "\r\n";
    if (c == '\r' && i + 1 < Bytes.size() && Bytes[i + 1] == '\n') ++i;
  }
  return out;
}

std::string ReportMessage(const std::string& FileName, const TSettingsReport& Report) {
  std::string out = kovra::Format(cMsgSettingsReport, FileName);
  const auto& lines = Report.Lines();
  for (size_t i = 0; i < lines.size() && i < cReportMaxLines; ++i) out += "\n  " + lines[i];
  if (lines.size() > cReportMaxLines)
    out += "\n  " + kovra::Format(cMsgSettingsReportMore, int64_t(lines.size() - cReportMaxLines));
  return out + "\n" + kovra::Format(cMsgSettingsReportBackup, SettingsBackupName(FileName));
}

}  // namespace

std::string ShownLine(std::string_view Text) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const unsigned char c = (unsigned char)Text[i];
    if ((c & 0xC0) != 0x80 && ++chars > 60) return out + "...";
    out += c < 0x20 || c == 0x7F ? '?' : char(c);
  }
  return out;
}

void TSettingsReport::OutOfRange(std::string_view Section, std::string_view Key, std::string_view Value,
                                 std::string_view Range, const std::string& Used) {
  Add(kovra::Format(cMsgSettingsOutOfRange, ShownLine(Section), ShownLine(Key), ShownLine(Value), std::string(Range),
                    Used));
}

void TSettingsReport::BadValue(std::string_view Section, std::string_view Key, std::string_view Value, bool Integer,
                               const std::string& Used) {
  Add(kovra::Format(Integer ? cMsgSettingsBadInteger : cMsgSettingsBadNumber, ShownLine(Section), ShownLine(Key),
                    ShownLine(Value), Used));
}

std::string SettingsBackupName(const std::string& FileName) { return FileName + ".bak"; }

TSettingsLoad ReadSettingsFile(const std::string& FileName, const NumberFormat& Fmt, TWindowSettings& Settings,
                               const TNetworkSectionsReader& ReadNetworks) {
  TSettingsLoad out;
  auto defaults = [&] {
    kovra::TMemIniFile none{std::string()};
    ReadWindowSettings(none, Fmt, Settings);
  };
  // An unreadable file counts as empty for the window (its defaults) and
  // lists no network.
  if (const auto problem = SettingsReadProblem(FileName)) {
    defaults();
    out.Message = kovra::Format(cMsgSettingsUnreadable, FileName, *problem);
    out.Writable = false;
    return out;
  }
  kovra::TMemIniFile ini(FileName);
  const std::vector<kovra::TIniNotice> notices = ini.Notices();
  // Sections appended to a file that is something else would be lost in it
  // for the user, and the file itself for whatever made it.
  if (const auto why = NotSettingsReason(notices, ini)) {
    defaults();
    std::string aside, problem;
    if (SetAside(FileName, aside, problem)) {
      out.Message = kovra::Format(cMsgSettingsNotSettings, FileName, *why, aside);
    } else {
      out.Message = kovra::Format(cMsgSettingsNotSetAside, FileName, *why, problem);
      out.Writable = false;
    }
    return out;
  }
  // A damaged file costs only its damaged sections: the whole file is kept
  // beside, the rest is read and becomes the settings file at once, so
  // that a close keeps every section of it, not only the window's.
  std::vector<kovra::TIniNotice> readable = notices;
  if (const std::vector<std::string> dropped = DropDamagedSections(notices, ini); !dropped.empty()) {
    std::string aside, problem;
    if (!SetAside(FileName, aside, problem)) {
      out.Message = kovra::Format(cMsgSettingsDamagedNotSetAside, FileName, problem);
      out.Writable = false;
    } else if (std::string written; !kovra::TryReplaceFileBytes(FileName, ini.Serialize(), written, aside)) {
      out.Message = kovra::Format(cMsgSettingsDamagedNotRewritten, FileName, aside, written);
    } else {
      out.Message = kovra::Format(cMsgSettingsDamaged, FileName, aside);
    }
    for (const std::string& d : dropped) out.Message += "\n  " + d;
    // What is read now, numbered as the file that holds it.
    readable = ini.Notices();
  }
  TSettingsReport report;
  ReportNotices(readable, report);
  ReadWindowSettings(ini, Fmt, Settings, &report);
  if (ReadNetworks) ReadNetworks(ini, report);
  if (!report.Lines().empty()) out.Message += (out.Message.empty() ? "" : "\n\n") + ReportMessage(FileName, report);
  return out;
}

std::optional<std::string> LoadSettingsFile(const std::string& FileName, const NumberFormat& Fmt,
                                            TWindowSettings& Settings, const TNetworkSectionsIO& ReadNetworks) {
  TNetworkSectionsReader reader;
  if (ReadNetworks) reader = [&](TCustomIniFile& Ini, TSettingsReport&) { ReadNetworks(Ini); };
  const TSettingsLoad load = ReadSettingsFile(FileName, Fmt, Settings, reader);
  if (!load.Writable) return load.Message;
  return std::nullopt;
}

void SaveSettingsFile(const std::string& FileName, const TWindowSettings& Settings, const NumberFormat& Fmt,
                      const TNetworkSectionsIO& WriteNetworks) {
  // The memory copy of a file that cannot be read would be empty, and the
  // save would replace every network the file lists.
  if (const auto problem = SettingsReadProblem(FileName))
    throw kovra::EIniFileException(kovra::Format(cMsgSettingsUnreadable, FileName, *problem));
  kovra::TMemIniFile ini(FileName);
  // An untouched memory copy gives the file's bytes.
  const std::string before = ini.Serialize();
  struct stat st {};
  const bool existed = stat(FileName.c_str(), &st) == 0;
  // UTF-8 holds any path; an ANSI file would keep only what 1252 can.
  ini.SetEncoding(kovra::TIniData::TEncoding::Utf8Bom);
  WriteWindowSettings(ini, Settings, Fmt);
  EraseNetworkSections(ini);
  if (WriteNetworks) WriteNetworks(ini);
  const std::string after = WithCrLf(ini.Serialize());
  // Which file, and why: the user must be able to put it right.
  auto replace = [](const std::string& Name, const std::string& Bytes, const std::string& RightsOf) {
    std::string problem;
    if (!kovra::TryReplaceFileBytes(Name, Bytes, problem, RightsOf))
      throw kovra::EIniFileException(kovra::Format(cMsgSettingsNotWritten, Name, problem));
  };
  if (existed) {
    // A close that changed nothing keeps the backup of the last real change.
    if (after == before) return;
    replace(SettingsBackupName(FileName), before, FileName);
  }
  replace(FileName, after, "");
}

// ---------------------------------------------------------------------------

TSettingsLock::TSettingsLock(const std::string& SettingsFile) : FLockFileName(SettingsFile + ".lock") {
  // Not inherited by programs the window starts: they would hold the lock on.
  FHandle = open(FLockFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A lock file of another user's making still locks when it can be read.
  if (FHandle < 0 && errno == EACCES) FHandle = open(FLockFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) {
    FProblem = std::strerror(errno);
    return;
  }
  int r;
  do r = flock(FHandle, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) {
    FState = TState::Held;
    return;
  }
  const int err = errno;
  if (err == EWOULDBLOCK)
    FState = TState::HeldElsewhere;
  else
    FProblem = std::strerror(err);
  close(FHandle);
  FHandle = -1;
}

TSettingsLock::~TSettingsLock() {
  if (FHandle >= 0) close(FHandle);  // drops the lock
}

}  // namespace studio
