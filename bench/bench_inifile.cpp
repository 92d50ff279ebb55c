// The desktop program's settings file with many network sections: the start
// (the file read, the window's settings and every network row taken) and
// the close (the file loaded again, its network sections erased, the rows
// written, the backup and the new file saved). Both must grow linearly with
// the number of sections; Arg is that number.
//
// Also the INI layer alone: parsing the bytes and listing every section.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/studio_networklist.h"
#include "app/core/studio_settings.h"
#include "platform/kovra_inifile.h"

using namespace studio;

namespace {

const NumberFormat cFmt{".", ","};

// A settings file as the program writes it, with N network sections of 44
// keys each.
std::string SettingsBytes(int32_t N) {
  std::string s = "\xEF\xBB\xBF[main]\r\noutputformat=0\r\nunit=0\r\n";
  for (int32_t j = 1; j <= N; ++j) {
    const std::string n = std::to_string(j);
    s += "[Network_" + n + "]\r\nID=" + n + "\r\nAttributes=1\r\nCoord3cache=0\r\nEncryption=0\r\n";
    s += "ExternalID=0\r\nLimit1=0\r\nLimit2=0\r\nLimit3=0\r\nPath=/data/networks/" + n + "/\r\n";
    s += "Roadname=0\r\nSpatialIndex=1\r\n";
    for (int c = 0; c < 32; ++c) s += "Speed" + std::to_string(c) + "=60\r\n";
    s += "Turn=\r\n";
  }
  return s;
}

class TSettingsFolder {
public:
  explicit TSettingsFolder(int32_t N) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovra_bench_ini_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    FDir = tmpl;
    FFile = (FDir / "orvellastudio.ini").string();
    FBytes = SettingsBytes(N);
    Reset();
  }
  ~TSettingsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  void Reset() const {
    std::ofstream f(FFile, std::ios::binary | std::ios::trunc);
    f << FBytes;
  }
  const std::string& File() const { return FFile; }
  const std::string& Bytes() const { return FBytes; }

private:
  std::filesystem::path FDir;
  std::string FFile, FBytes;
};

void BM_SettingsStart(benchmark::State& state) {
  const TSettingsFolder folder(int32_t(state.range(0)));
  for (auto _ : state) {
    TWindowSettings settings;
    TNetworkList list;
    const TSettingsLoad load = ReadSettingsFile(folder.File(), cFmt, settings,
                                                [&](kovra::TCustomIniFile& ini, TSettingsReport& report) {
                                                  list.Load(ini, cFmt, &report);
                                                });
    if (list.Count() != state.range(0) || !load.Message.empty()) state.SkipWithError("the list did not load");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SettingsClose(benchmark::State& state) {
  const TSettingsFolder folder(int32_t(state.range(0)));
  TWindowSettings settings;
  TNetworkList list;
  ReadSettingsFile(folder.File(), cFmt, settings,
                   [&](kovra::TCustomIniFile& ini, TSettingsReport&) { list.Load(ini, cFmt); });
  // Rows as the user left them: the first one changed, so the file is
  // rewritten every time.
  list.SetFieldText(FindNetworkField("Roadname"), "1");
  list.post(cFmt);
  for (auto _ : state) {
    state.PauseTiming();
    folder.Reset();
    state.ResumeTiming();
    SaveSettingsFile(folder.File(), settings, cFmt, [&](kovra::TCustomIniFile& ini) { list.Save(ini, cFmt); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IniParseAndList(benchmark::State& state) {
  const std::string bytes = SettingsBytes(int32_t(state.range(0)));
  for (auto _ : state) {
    const kovra::TIniData data = kovra::TIniData::Parse(bytes);
    std::vector<kovra::TIniSection> sections;
    data.ReadAllSections(sections);
    benchmark::DoNotOptimize(sections);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(BM_SettingsStart)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsClose)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniParseAndList)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
