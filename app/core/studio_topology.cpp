#include "app/core/studio_topology.h"

#include <memory>
#include <vector>

#include "app/core/studio_ranges.h"
#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"
#include "giswriter/kovra_giswriter_utf8.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_roadnamefile.h"
#include "platform/kovra_codepage.h"
#include "platform/kovra_sysutils.h"
#include "routing/kovra_calc.h"
#include "search/kovra_spatialsearch.h"

namespace studio {

using kovra::TGISFormat;
using kovra::TNetwork;

namespace {

using S = TTopologyStep;

bool Between(S Step, S First, S Last) { return First <= Step && Step <= Last; }

// The network reports progress only while its own steps run.
class TNetworkProgress {
public:
  TNetworkProgress(TNetwork& Net, const kovra::TProgressCancelEvent& OnProgress) : FNet(Net) {
    FNet.SetOnProgress(OnProgress);
  }
  ~TNetworkProgress() { FNet.SetOnProgress({}); }
  TNetworkProgress(const TNetworkProgress&) = delete;
  TNetworkProgress& operator=(const TNetworkProgress&) = delete;

private:
  TNetwork& FNet;
};

constexpr TLinkLayerField cLinkIdField[] = {{"LinkID", kovra::gfInteger}};
constexpr TLinkLayerField cSubNetFields[] = {{"LinkID", kovra::gfInteger}, {"Subnet", kovra::gfInteger}};

// A layer of the links whose entry in IA is 1 (SubNetEx, CulDeSacCurb);
// none when no link is.
int32_t WriteFlaggedLinks(TNetwork& Net, const std::string& Layer, TGISFormat Format, const kovra::TIntegerArray& IA) {
  return WriteLinkLayer(
      Net, Layer, Format, cLinkIdField,
      [&IA](int32_t l, std::string& text) {
        if (IA[size_t(l)] != 1) return false;
        kovra::AppendInt(text, l);
        return true;
      },
      true);
}

// Metres as typed, in km.
double GapKm(const TTopologyPlanStep& Step, const NumberFormat& Fmt) {
  return ThresholdValue(Step.Step, Step.Threshold, Fmt) / 1000.0;
}

// The valid links with a road name, in one of the open road-name files, that
// code page Page cannot hold.
int32_t LinksWithNamesOutside(const TNetwork& Net, uint16_t Page) {
  int32_t found = 0;
  std::vector<const kovra::TRoadNameFile*> files;
  for (int32_t id = 1; id <= kovra::cMaxRoadNameFiles; ++id)
    if (const kovra::TRoadNameFile* f = Net.RoadNameFile(id)) files.push_back(f);
  if (files.empty()) return 0;
  // Per file and name id: 0 not looked at, 1 fits, 2 does not.
  std::vector<std::vector<uint8_t>> fits(files.size());
  for (size_t k = 0; k < files.size(); ++k) fits[k].assign(size_t(files[k]->MaxRoadNameID()) + 1, 0);
  const kovra::TCostArray& length = Net.Lengths();
  for (int32_t l = 1; l <= Net.LinkCount(); ++l) {
    if (length[size_t(l)] == 0) continue;
    for (size_t k = 0; k < files.size(); ++k) {
      const int32_t id = files[k]->RoadNameID1(l);
      if (id < 1 || size_t(id) >= fits[k].size()) continue;
      uint8_t& state = fits[k][size_t(id)];
      if (state == 0) state = kovra::TextFitsCodePage(files[k]->RoadName2(id), Page) ? 1 : 2;
      if (state == 2) {
        ++found;
        break;
      }
    }
  }
  return found;
}

// The Links layer carries the road names. One that the layer's code page
// (the network's, else the system's) cannot hold would be written with '?'
// without a word: a shapefile, .dbf or .csv is then written in UTF-8, its
// .cpg saying so, and a MIF or TAB table in the first MapInfo charset that
// holds every name. Where none does (Japanese and Polish names together),
// the names are written as before and Note says how many and how to keep
// them. The network's code page is its own again after.
int32_t ExportLinkLayer(TNetwork& Net, const std::string& Layer, TGISFormat Format, std::string& Note) {
  if (kovra::InSet(kovra::GISFormatsOwnCodepage, Format))
    return Net.ExportLinks(Layer, Format, nullptr, nullptr);
  uint16_t page = 0;
  {
    // Only the layer's code page is asked here: its warnings are told once,
    // by the export below.
    const TWritersNotices quiet([](const std::string&) {});
    page = kovra::ResolveCodePage(Net.GISoutputInit(Layer, Format)->Codepage());
  }
  const int32_t outside = LinksWithNamesOutside(Net, page);
  if (outside == 0) return Net.ExportLinks(Layer, Format, nullptr, nullptr);

  // The window sets no writer factory of its own: the default comes back.
  struct TRestore {
    TNetwork& Net;
    uint16_t CodePage;
    ~TRestore() {
      Net.SetGISWriterFactory(nullptr);
      Net.SetCodepage(CodePage);
    }
  } restore{Net, Net.Codepage()};

  if (Format == TGISFormat::gfSHP || Format == TGISFormat::gfDBF || Format == TGISFormat::gfCSV) {
    Net.SetGISWriterFactory(kovra::GetGISObjectUTF8);
    Note = kovra::Format(cTopologyNamesUTF8, outside, int32_t(page));
    return Net.ExportLinks(Layer, Format, nullptr, nullptr);
  }
  const uint16_t holds = Net.ValidCodePage(true);
  if (holds != 0 && !kovra::IsUTF8CodePage(holds) && !kovra::IsUTF16CodePage(holds)) {
    Net.SetCodepage(holds);
    Note = kovra::Format(cTopologyNamesCodePage, int32_t(holds), outside, int32_t(page));
    return Net.ExportLinks(Layer, Format, nullptr, nullptr);
  }
  Note = kovra::Format(cTopologyNamesReplaced, outside, int32_t(page));
  return Net.ExportLinks(Layer, Format, nullptr, nullptr);
}

// The records each step wrote; Note, what the step's line adds.
int32_t RunNetworkStep(const TTopologyPlanStep& Step, TGISFormat Format, TNetwork& Net, const NumberFormat& Fmt,
                       std::string& Note) {
  switch (Step.Step) {
    case S::tsExportLinks:
      return ExportLinkLayer(Net, Step.Layer, Format, Note);
    case S::tsExportNodes:
      return Net.ExportNodes(Step.Layer, Format);
    case S::tsExportTurns:
      // Turn set 0: where "Open" loaded the row's turn file.
      return Net.TurnExportGIS(0, Step.Layer, Format);
    case S::tsObjectCheck:
      return Net.ObjectCheck(Step.Layer, Format, cObjectCheckAngle);
    case S::tsShortLinks:
      return WriteShortLinks(Net, Step.Layer, Format, ThresholdValue(Step.Step, Step.Threshold, Fmt));
    case S::tsLoopLinks:
      return WriteLinkLayer(Net, Step.Layer, Format, cLinkIdField, [&Net](int32_t l, std::string& text) {
        if (!Net.LoopLink(l)) return false;
        kovra::AppendInt(text, l);
        return true;
      });
    case S::tsParallelLinks:
      return Net.ParallelLinks(Step.Layer, Format);
    default:
      return 0;
  }
}

int32_t RunSearchStep(const TTopologyPlanStep& Step, TGISFormat Format, TNetwork& Net,
                      kovra::TSpatialSearch& Search, const NumberFormat& Fmt) {
  switch (Step.Step) {
    case S::tsNonConnectedNodes:
      return Search.FindNonConnectedNodes(Step.Layer, Format, GapKm(Step, Fmt));
    case S::tsNonConnectedLinks:
      return Search.FindNonConnected(Step.Layer, Format, GapKm(Step, Fmt));
    case S::tsOverpasses: {
      kovra::TLocationList LL;
      Search.FindOverpasses(LL);
      return Net.ExportLocationList(Step.Layer, Format, LL);
    }
    default:
      return 0;
  }
}

// A route calculator as the checks want it: no U-turns, one-way rules in
// force, one thread.
std::unique_ptr<kovra::TRouteCalc> NewCheckCalc(TNetwork& Net, bool Turnmode,
                                                const kovra::TProgressCancelEvent& OnProgress) {
  auto calc = std::make_unique<kovra::TRouteCalc>(Net, Turnmode);
  calc->SetOnProgress(OnProgress);
  calc->SetUTurnAllowed(false);
  calc->SetIgnoreOneway(false);
  return calc;
}

// The step list: one line per step of the plan as it begins, completed
// when it ends; every change goes to the sink whole.
class TStepList {
public:
  TStepList(const TTopologyPlan& Plan, const TTopologySink& Sink) : FPlan(Plan), FSink(Sink) {}

  // Step i begins; a step that does not run gets its line at once.
  // Returns false for such a step.
  bool Begin(size_t i) {
    const TTopologyPlanStep& step = FPlan.Steps[i];
    FNext = i + 1;
    FLine = FList.size();
    FList.push_back(step.Line.empty() ? step.Text : step.Line);
    FOpen = step.Line.empty() && step.Step != S::tsDone;
    Show();
    return FOpen;
  }
  // The step begun last wrote Records; Note, when not empty, follows.
  void End(int32_t Records, const std::string& Note = {}) {
    const TTopologyPlanStep& step = FPlan.Steps[FNext - 1];
    const bool exports = step.Step <= S::tsExportTurns;
    FList[FLine] = Records == 0 ? kovra::Format(cTopologyNoneFound, step.Text)
                                : kovra::Format(exports ? cTopologyWritten : cTopologyFound, step.Text, Records);
    if (!Note.empty()) FList.back() += "; " + Note;
    FOpen = false;
    Show();
  }
  // The run stopped with Message: the open step failed, the rest did not run.
  void Fail(const std::string& Message) {
    if (FOpen) FList[FLine] = kovra::Format(cTopologyFailed, FPlan.Steps[FNext - 1].Text);
    for (size_t i = FNext; i < FPlan.Steps.size(); ++i) {
      const TTopologyPlanStep& step = FPlan.Steps[i];
      if (step.Step == S::tsDone) continue;
      FList.push_back(step.Line.empty() ? kovra::Format(cTopologyNotRun, step.Text) : step.Line);
    }
    FList.push_back(kovra::Format(cTopologyRunFailed, Message));
    FOpen = false;
    FNext = FPlan.Steps.size();
    Show();
  }
  // A warning of the writers about the layer the open step writes: a line
  // under the step's.
  void Warn(const std::string& Text) {
    FList.push_back(kovra::Format(cTopologyWarning, Text));
    Show();
  }

private:
  void Show() { FSink(FList); }

  const TTopologyPlan& FPlan;
  const TTopologySink& FSink;
  std::vector<std::string> FList;
  size_t FNext = 0;  // the first step not begun
  size_t FLine = 0;  // the line of the step begun last
  bool FOpen = false;
};

void RunSteps(const TTopologyPlan& Plan, TNetwork& Net, const NumberFormat& Fmt, TStepList& List,
              const kovra::TProgressCancelEvent& OnProgress) {
  const TGISFormat F = Plan.Format;
  const auto& steps = Plan.Steps;
  size_t i = 0;
  const auto group = [&](S First, S Last) {
    size_t end = i;
    while (end < steps.size() && Between(steps[end].Step, First, Last)) ++end;
    return end;
  };

  if (const size_t end = group(S::tsExportLinks, S::tsParallelLinks); end > i) {
    TNetworkProgress progress(Net, OnProgress);
    for (; i < end; ++i)
      if (List.Begin(i)) {
        std::string note;
        const int32_t records = RunNetworkStep(steps[i], F, Net, Fmt, note);
        List.End(records, note);
      }
  }
  // Later steps' network calls (the overpass export) report no progress.
  Net.SetOnProgress({});

  if (const size_t end = group(S::tsNonConnectedNodes, S::tsOverpasses); end > i) {
    auto search = std::make_unique<kovra::TSpatialSearch>(Net);
    search->SetOnProgress(OnProgress);
    for (; i < end; ++i)
      if (List.Begin(i)) List.End(RunSearchStep(steps[i], F, Net, *search, Fmt));
  }

  if (const size_t end = group(S::tsSubNet, S::tsCulDeSacUturn); end > i) {
    // Made for the first step that runs: a network with loop links gets none.
    std::unique_ptr<kovra::TRouteCalc> nodeCalc, turnCalc;
    kovra::TIntegerArray IA;
    for (; i < end; ++i) {
      const TTopologyPlanStep& step = steps[i];
      if (!List.Begin(i)) continue;
      IA.clear();
      if (step.Step == S::tsCulDeSacUturn) {
        // Turn mode: in node mode a vehicle may always turn back at the far
        // node, so no two-way link could ever be flagged and the turn file
        // would not count. The last step: the node-mode arrays go first.
        nodeCalc.reset();
        turnCalc = NewCheckCalc(Net, true, OnProgress);
        if (Net.TurnSetCount() > 0) {
          turnCalc->SetTurn(0);
          turnCalc->SetShortest(true);
        }
        turnCalc->CulDeSacCurb(IA);
        List.End(WriteFlaggedLinks(Net, step.Layer, F, IA));
        continue;
      }
      if (!nodeCalc) nodeCalc = NewCheckCalc(Net, false, OnProgress);
      if (step.Step == S::tsSubNet) {
        nodeCalc->SubNet(IA);
        List.End(WriteLinkLayer(
            Net, step.Layer, F, cSubNetFields,
            [&IA](int32_t l, std::string& text) {
              if (IA[size_t(l)] == 0) return false;
              kovra::AppendInt(text, l);
              text += ',';
              kovra::AppendInt(text, IA[size_t(l)]);
              return true;
            },
            true));
      } else {
        nodeCalc->SubNetEx(IA);
        List.End(WriteFlaggedLinks(Net, step.Layer, F, IA));
      }
    }
  }
  // "Done".
  if (i < steps.size()) List.Begin(i);
}

// The run after the plan's texts are checked.
void RunChecked(const TTopologyPlan& Plan, TNetwork& Net, const NumberFormat& Fmt, TStepList& List,
                const kovra::TProgressCancelEvent& OnProgress) {
  // A number that does not convert must not leave the layers of the steps
  // before it rewritten: every one is read before anything runs.
  for (const TTopologyPlanStep& step : Plan.Steps)
    if (ThresholdCaption(step.Step)) ThresholdValue(step.Step, step.Threshold, Fmt);
  RunSteps(Plan, Net, Fmt, List, OnProgress);
}

}  // namespace

const char* ThresholdCaption(TTopologyStep Step) {
  switch (Step) {
    case S::tsShortLinks: return cCaptionShortLinks;
    case S::tsNonConnectedNodes: return cCaptionNonConnectedNodes;
    case S::tsNonConnectedLinks: return cCaptionNonConnectedLinks;
    default: return nullptr;
  }
}

const TThresholdRange& ThresholdRange(TTopologyStep Step) {
  return Step == S::tsShortLinks ? cShortLinkRange : cGapRange;
}

double ThresholdValue(TTopologyStep Step, const std::string& Text, const NumberFormat& Fmt) {
  double v = 0;
  const char* caption = ThresholdCaption(Step);
  const std::string box = caption ? caption : "";
  if (!TryParseFloatRegional(Text, Fmt, v)) throw kovra::EConvertError(kovra::Format(cMsgThresholdNotANumber, Text, box));
  // A check run with a value of 0 or less would find nothing, and say so as
  // if there were nothing; one above the top could write without end.
  const TThresholdRange& range = ThresholdRange(Step);
  if (!ThresholdInRange(v, range)) throw kovra::EConvertError(kovra::Format(cMsgOutOfRange, Text, box, range.Range));
  return v;
}

TTopologyPlan BuildTopologyPlan(const TTopologyChoice& Choice, const std::string& Folder, bool NetworkHasLoopLinks) {
  TTopologyPlan plan;
  plan.Format = Choice.Format;
  for (const TTopologyStepInfo& info : cTopologySteps) {
    if (!Choice[info.Step]) continue;
    std::string line;
    if (info.Step == S::tsLoopLinks && !NetworkHasLoopLinks) line = kovra::Format(cTopologyNoneFound, info.Text);
    // The route searches refuse a network with loop links.
    if (Between(info.Step, S::tsSubNet, S::tsCulDeSacUturn) && NetworkHasLoopLinks)
      line = kovra::Format(cTopologyNotRunLoops, info.Text);
    std::string threshold;
    if (info.Step == S::tsShortLinks) threshold = Choice.ShortLinkText;
    if (info.Step == S::tsNonConnectedNodes) threshold = Choice.NonConnectedNodesText;
    if (info.Step == S::tsNonConnectedLinks) threshold = Choice.NonConnectedLinksText;
    plan.Steps.push_back({info.Step, info.Text, line.empty() ? Folder + info.Layer : "", std::move(threshold), line});
  }
  plan.Steps.push_back({S::tsDone, cTopologyDone, "", "", ""});
  return plan;
}

void RunTopology(const TTopologyPlan& Plan, TNetwork& Net, const NumberFormat& Fmt, const TTopologySink& Sink,
                 const kovra::TProgressCancelEvent& OnProgress) {
  TStepList list(Plan, Sink);
  // The writers' warnings go to the step list while the run lasts.
  const TWritersNotices warnings([&list](const std::string& Text) { list.Warn(Text); });
  try {
    RunChecked(Plan, Net, Fmt, list, OnProgress);
  } catch (const std::exception& e) {
    // The list says where the run stopped and why; the error is the step's.
    try {
      list.Fail(e.what());
    } catch (...) {
    }
    throw;
  }
}

int32_t WriteLinkLayer(TNetwork& Net, const std::string& Layer, TGISFormat Format,
                       std::span<const TLinkLayerField> Fields, const TLinkPick& Pick, bool DropEmpty) {
  Net.CheckOpen();
  kovra::TGISArray table;
  std::string geoJSON;
  kovra::TProgress noProgress;
  bool full = false;
  const int32_t written = Net.WriteOutputTo(
      Layer, Format, {.DropEmpty = DropEmpty}, table, geoJSON, noProgress, [&](kovra::TGISWriter& W) {
        W.StartHeader(int32_t(Fields.size()), kovra::otPline);
        for (const TLinkLayerField& f : Fields) W.AddField(f.Name, f.Type, 0, 0);
        const kovra::TCostArray& length = Net.Lengths();
        kovra::TFloatPointArrayEx poly;
        std::string text;
        for (int32_t l = 1; l <= Net.LinkCount(); ++l) {
          if (length[size_t(l)] == 0) continue;
          text.clear();
          if (!Pick(l, text)) continue;
          W.AddObject(1, false, text);
          Net.GetGISSection_raw(l, poly);
          W.AddSection(1, poly);
          // Past the limit the file would be corrupt: close it with what it holds.
          if (W.FileIsFull()) {
            full = true;
            break;
          }
        }
      });
  if (full) throw kovra::Exception(kovra::cMsgFullNetwork);
  return written;
}

int32_t WriteShortLinks(TNetwork& Net, const std::string& Layer, TGISFormat Format, double ThresholdMetres) {
  const double limit = ThresholdMetres / 1000.0;
  constexpr TLinkLayerField fields[] = {{"LinkID", kovra::gfInteger}, {"Length", kovra::gfFloat}};
  const kovra::TCostArray& length = Net.Lengths();
  return WriteLinkLayer(Net, Layer, Format, fields, [&](int32_t l, std::string& text) {
    // The stored Single against the threshold in double: a link of exactly
    // the threshold (0.002 as a Single is a little above) is not short.
    const double km = double(length[size_t(l)]);
    if (!(limit > km)) return false;
    kovra::AppendInt(text, l);
    text += ',';
    kovra::AppendFloatDot(text, km);
    return true;
  });
}

}  // namespace studio
