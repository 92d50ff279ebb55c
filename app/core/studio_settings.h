// The program's settings file "orvellastudio.ini" in the data folder: the
// output format and unit ("main"), the topology-check options ("topology")
// and one section per row of the network list ("Network_1", ...). Read once
// at start, written once at every close of the main window.
//
// Beside it: "orvellastudio.ini.lock", locked while a copy of the program
// runs on the file; "orvellastudio.ini.bak", the file as it was before the
// last rewrite; "orvellastudio.ini.damaged" (".2", ...), a file that was not
// a settings file at all or was damaged, set aside whole at start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/studio_common.h"
#include "app/core/studio_ranges.h"
#include "platform/kovra_inifile.h"

namespace studio {

class TSettingsReport;

inline constexpr const char* cMsgSettingsNotWritten = "Unable to write to %s: %s.";
inline constexpr const char* cMsgSettingsUnreadable =
    "The settings file %s could not be read: %s. It will not be changed when the program closes.";

// The topology-check options that the file keeps, with the defaults of a
// missing key.
struct TTopologyOptions {
  bool Links = true;
  bool Nodes = true;
  bool Turns = false;
  bool ObjectCheck = true;
  bool ShortLinks = true;
  double ShortLinksValue = 2;  // metres
  bool LoopLinks = false;
  bool ParallelLinks = true;
  bool NonConnectedNodes = true;
  double NonConnectedNodesValue = 5;  // metres
  bool NonConnectedLinks = true;
  double NonConnectedLinksValue = 5;  // metres
  bool Overpasses = true;
  bool Subnet = true;
  bool SubnetEx = true;
};

// The "topology" keys in file order; each is a Boolean or a number (a
// threshold with its range).
struct TTopologyKey {
  const char* Key;
  bool TTopologyOptions::*Flag;
  double TTopologyOptions::*Value;
  const TThresholdRange* Range = nullptr;
};
inline constexpr TTopologyKey cTopologyKeys[] = {
    {"Links", &TTopologyOptions::Links, nullptr},
    {"Nodes", &TTopologyOptions::Nodes, nullptr},
    {"Turns", &TTopologyOptions::Turns, nullptr},
    {"ObjectCheck", &TTopologyOptions::ObjectCheck, nullptr},
    {"ShortLinks", &TTopologyOptions::ShortLinks, nullptr},
    {"ShortLinksValue", nullptr, &TTopologyOptions::ShortLinksValue, &cShortLinkRange},
    {"LoopLinks", &TTopologyOptions::LoopLinks, nullptr},
    {"ParallelLinks", &TTopologyOptions::ParallelLinks, nullptr},
    {"NonConnectedNodes", &TTopologyOptions::NonConnectedNodes, nullptr},
    {"NonConnectedNodesValue", nullptr, &TTopologyOptions::NonConnectedNodesValue, &cGapRange},
    {"NonConnectedLinks", &TTopologyOptions::NonConnectedLinks, nullptr},
    {"NonConnectedLinksValue", nullptr, &TTopologyOptions::NonConnectedLinksValue, &cGapRange},
    {"Overpasses", &TTopologyOptions::Overpasses, nullptr},
    {"Subnet", &TTopologyOptions::Subnet, nullptr},
    {"SubnetEx", &TTopologyOptions::SubnetEx, nullptr},
};

// Where the main window was, in screen pixels: its size and place when not
// maximised, and whether it was maximised.
struct TWindowPlace {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Maximized = false;
  bool operator==(const TWindowPlace&) const = default;
};

// What the main window keeps in "main" and "topology".
struct TWindowSettings {
  // Index into cOutputFormats of the checked item; none = nothing checked.
  std::optional<int32_t> OutputItem;
  kovra::TDistanceUnit Unit = kovra::TDistanceUnit::duKm;
  TTopologyOptions Topology;
  // "main" keys `left`, `top`, `width`, `height`, `maximized`: read only
  // when all four numbers are there and the size is positive, written only
  // when set.
  std::optional<TWindowPlace> Place;
};

// Reads "main" and "topology" into Settings, which holds the window's design
// state: an `outputformat` outside the table leaves OutputItem, a `unit`
// other than 0 and 1 leaves Unit; a missing or unreadable key gives its
// default, and so does a threshold outside its range; numbers are read in
// the regional format or with '.'. A value of "main" (the window's place
// aside) or "topology" that does not convert or lies outside its range is
// added to Report when one is given, with what is used instead.
void ReadWindowSettings(kovra::TCustomIniFile& Ini, const NumberFormat& Fmt, TWindowSettings& Settings,
                        TSettingsReport* Report = nullptr);
// Writes "main" (no `outputformat` when nothing is checked) and every
// "topology" key in table order, numbers in the regional format.
void WriteWindowSettings(kovra::TCustomIniFile& Ini, const TWindowSettings& Settings, const NumberFormat& Fmt);

// The first 8 characters, upper-cased, are "NETWORK_" and the rest is a
// 32-bit integer.
bool IsNetworkSection(std::string_view Name);
// Erases every network section; other sections stay.
void EraseNetworkSections(kovra::TCustomIniFile& Ini);

// DataFolder + "orvellastudio.ini".
std::string SettingsFileName(const std::string& DataFolder);
// The system's message when a file that exists cannot be read (no rights, a
// folder in its place); none when it reads or does not exist.
std::optional<std::string> SettingsReadProblem(const std::string& FileName);

// The network list's part of the file, given by the window.
using TNetworkSectionsIO = std::function<void(kovra::TCustomIniFile& Ini)>;

inline constexpr const char* cMsgSettingsReport = "The settings file %s holds what the program cannot use as it stands:";
inline constexpr const char* cMsgSettingsReportMore = "... and %d more.";
inline constexpr const char* cMsgSettingsReportBackup =
    "The file as it is now is kept as %s when the program rewrites it at close.";
inline constexpr const char* cMsgSettingsUnreadableLine =
    "line %d \"%s\": neither a [section] nor a key=value line; passed over";
inline constexpr const char* cMsgSettingsKeyOutsideSection =
    "line %d \"%s\": a key before the first [section]; passed over";
inline constexpr const char* cMsgSettingsControlCharacter = "line %d \"%s\": holds a control character (shown as ?)";
inline constexpr const char* cMsgSettingsDuplicateKey =
    "[%s] line %d: %s stands before in the section (line %d); this line is passed over";
inline constexpr const char* cMsgSettingsDuplicateNetwork =
    "[%s] line %d: the name stands before (line %d); its network is listed too, and the network sections are "
    "numbered anew at close";
inline constexpr const char* cMsgSettingsDuplicateSection =
    "[%s] line %d: the name stands before (line %d); this section is not read and stays as it is";
inline constexpr const char* cMsgSettingsBadInteger = "[%s] %s=%s: not an integer; %s is used";
inline constexpr const char* cMsgSettingsBadNumber = "[%s] %s=%s: not a number; %s is used";
inline constexpr const char* cMsgSettingsOutOfRange = "[%s] %s=%s: out of range (%s); %s is used";
inline constexpr const char* cMsgSettingsOutputFormatOutOfRange =
    "[main] outputformat=%s: out of range (%s); no output format is checked and layers are written as MIF";
inline constexpr const char* cMsgSettingsNotSettings =
    "The file %s is not a settings file: %s. It was set aside as %s; the program starts with its defaults "
    "and writes a new settings file when it closes.";
inline constexpr const char* cMsgSettingsNotSetAside =
    "The file %s is not a settings file: %s. It could not be set aside (%s) and will not be changed when "
    "the program closes.";
inline constexpr const char* cMsgSettingsNulByte = "it holds a NUL byte (line %d)";
inline constexpr const char* cMsgSettingsDamaged =
    "The settings file %s was damaged. The whole file is kept as %s; the program goes on with the rest of it, "
    "which is the settings file now. These lines of it were dropped:";
inline constexpr const char* cMsgSettingsDamagedNotRewritten =
    "The settings file %s was damaged. The whole file is kept as %s; the program goes on with the rest of it, "
    "which could not be written back yet (%s) and is written when the program closes. These lines of it were "
    "dropped:";
inline constexpr const char* cMsgSettingsDamagedNotSetAside =
    "The settings file %s was damaged, and it could not be set aside (%s), so it will not be changed when the "
    "program closes. The program goes on with the rest of it; these lines of it were not read:";
inline constexpr const char* cMsgSettingsDroppedLines = "lines %d to %d, %s: line %d holds a NUL byte";
inline constexpr const char* cMsgSettingsBeforeSections = "before the first section";
inline constexpr const char* cMsgSettingsNoSection = "none of its lines is a [section]";
inline constexpr const char* cMsgSettingsMostlyUnreadable =
    "most of its lines are neither a [section] nor a key=value line";
inline constexpr const char* cMsgAlreadyRunning =
    "Orvella Studio is already running with the settings file %s. This copy does not start, so that neither "
    "loses the other's changes to the network list.";
inline constexpr const char* cMsgSettingsLockUnavailable =
    "The lock file %s could not be made: %s. A second copy of the program started on the same settings file "
    "would not be noticed.";

// The findings of the start in the settings file, each a line of the
// message the window shows once.
class TSettingsReport {
public:
  void Add(std::string Line) { FLines.push_back(std::move(Line)); }
  // A value that does not convert: Integer tells an integer key from a
  // number key; Used is the value taken instead, as the window shows it.
  void BadValue(std::string_view Section, std::string_view Key, std::string_view Value, bool Integer,
                const std::string& Used);
  // A value that converts but lies outside Range (as a message says it).
  void OutOfRange(std::string_view Section, std::string_view Key, std::string_view Value, std::string_view Range,
                  const std::string& Used);
  const std::vector<std::string>& Lines() const { return FLines; }

private:
  std::vector<std::string> FLines;
};

// A line of a file as a message shows it: control characters as '?', cut
// after 60 characters.
std::string ShownLine(std::string_view Text);

// The network list's part of the file at start, with the report to add to.
using TNetworkSectionsReader = std::function<void(kovra::TCustomIniFile& Ini, TSettingsReport& Report)>;

// What the start makes of the settings file.
struct TSettingsLoad {
  // The message to show once; empty when everything was read.
  std::string Message;
  // False when the file must not be written at close.
  bool Writable = true;
};

// Start, telling what it could not use: reads as LoadSettingsFile does, and
// - a file that is not a settings file at all (text but no section; more
//   lines that cannot be read than lines that can, a NUL byte counting as
//   one) is renamed to "orvellastudio.ini.damaged" (or ".damaged.2", ...)
//   beside it and the start goes on with the defaults and no network; when
//   that rename fails, the file is not written at close;
// - a settings file with NUL bytes in some lines is renamed so too, the
//   sections that hold them are dropped and the rest is written as the
//   settings file and read; the message lists the lines dropped. When that
//   rename fails, the rest is read and the file is not written at close;
// - lines a read passes over, repeated sections and keys and values of the
//   window's sections that do not convert are listed in the message, with
//   what is used instead; ReadNetworks adds the network list's findings.
TSettingsLoad ReadSettingsFile(const std::string& FileName, const NumberFormat& Fmt, TWindowSettings& Settings,
                               const TNetworkSectionsReader& ReadNetworks);

// FileName + ".bak": the file as it was before the last rewrite.
std::string SettingsBackupName(const std::string& FileName);

// The lock that keeps a second copy of the program off a settings file: an
// flock on the open file FileName + ".lock", which the system drops when the
// holder ends in any way (a crash too). The lock file itself stays.
class TSettingsLock {
public:
  enum class TState : uint8_t {
    Held,           // this object holds it
    HeldElsewhere,  // another copy of the program runs on the file
    Unavailable,    // the lock file cannot be made; Problem() says why
  };
  explicit TSettingsLock(const std::string& SettingsFile);
  ~TSettingsLock();
  TSettingsLock(const TSettingsLock&) = delete;
  TSettingsLock& operator=(const TSettingsLock&) = delete;

  TState State() const { return FState; }
  const std::string& LockFileName() const { return FLockFileName; }
  const std::string& Problem() const { return FProblem; }

private:
  int FHandle = -1;
  TState FState = TState::Unavailable;
  std::string FLockFileName, FProblem;
};

// Start: reads the file into Settings, then lets ReadNetworks read the
// network sections. A file that exists but cannot be read gives the defaults
// and no network; the result is then the message to show, and the file must
// not be written at close. ReadSettingsFile underneath: a file that is no
// settings file is set aside as there, but the report of what a readable
// file holds is not returned here.
std::optional<std::string> LoadSettingsFile(const std::string& FileName, const NumberFormat& Fmt,
                                            TWindowSettings& Settings, const TNetworkSectionsIO& ReadNetworks);
// Close: loads the file whole (every section and key it holds stays),
// writes Settings, erases the network sections, lets WriteNetworks write the
// list's, and saves it as UTF-8 with a byte order mark and CR LF line
// breaks throughout, through a temporary file. The file as it was is first
// kept as SettingsBackupName(FileName); a file that would come out the same
// is left alone, backup and all. Raises kovra::EIniFileException
// cMsgSettingsNotWritten (which file, and the system's reason) when the
// backup or the file cannot be saved, and the message of LoadSettingsFile
// when the file became unreadable; the old file stays as it was.
void SaveSettingsFile(const std::string& FileName, const TWindowSettings& Settings, const NumberFormat& Fmt,
                      const TNetworkSectionsIO& WriteNetworks);

}  // namespace studio
