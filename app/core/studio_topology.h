// "Go !" of the Topology Checks tab without the widgets: the ticked checks
// become a plan (steps in their fixed order, step-list texts, layer names),
// and the plan runs on the open network, each step writing one GIS layer into
// the output folder. Most steps are library calls; the short, loop and subnet
// layers are picked and written here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/core/studio_common.h"
#include "app/core/studio_ranges.h"
#include "foundation/kovra_progress.h"
#include "network/kovra_network.h"

namespace studio {

// The steps in the order they run; tsDone ends every run.
enum class TTopologyStep : uint8_t {
  tsExportLinks,
  tsExportNodes,
  tsExportTurns,
  tsObjectCheck,
  tsShortLinks,
  tsLoopLinks,
  tsParallelLinks,
  tsNonConnectedNodes,
  tsNonConnectedLinks,
  tsOverpasses,
  tsSubNet,
  tsSubNetEx,
  tsCulDeSacUturn,
  tsDone
};
inline constexpr int cTopologyCheckCount = 13;

// Step-list text and layer name (without extension) of each check, in step order.
struct TTopologyStepInfo {
  TTopologyStep Step;
  const char* Text;
  const char* Layer;
};
inline constexpr TTopologyStepInfo cTopologySteps[cTopologyCheckCount] = {
    {TTopologyStep::tsExportLinks, "Exporting links", "Links"},
    {TTopologyStep::tsExportNodes, "Exporting nodes", "Nodes"},
    {TTopologyStep::tsExportTurns, "Exporting turns", "Turns"},
    {TTopologyStep::tsObjectCheck, "Objects check", "ObjectCheck"},
    {TTopologyStep::tsShortLinks, "Short links", "ShortLinks"},
    {TTopologyStep::tsLoopLinks, "Loop links", "LoopLinks"},
    {TTopologyStep::tsParallelLinks, "Parallel links", "ParallelLinks"},
    {TTopologyStep::tsNonConnectedNodes, "Non-Connected Nodes", "NonConnectedNodes"},
    {TTopologyStep::tsNonConnectedLinks, "Non-Connected Links", "NonConnectedLinks"},
    {TTopologyStep::tsOverpasses, "Overpasses", "OverPasses"},
    {TTopologyStep::tsSubNet, "Subnets", "SubNet"},
    {TTopologyStep::tsSubNetEx, "Subnets - extended", "SubNetEx"},
    {TTopologyStep::tsCulDeSacUturn, "Cul-de-sac - Uturn", "CulDeSacUturn"},
};
inline constexpr const char* cTopologyDone = "Done";
// A step's line once it has ended, so that "none found" and "not run" can be
// told apart: exports say what they wrote, checks what they found.
inline constexpr const char* cTopologyWritten = "%s: %d written";
inline constexpr const char* cTopologyFound = "%s: %d found";
inline constexpr const char* cTopologyNoneFound = "%s: none found";
inline constexpr const char* cTopologyFailed = "%s: failed";
inline constexpr const char* cTopologyNotRun = "%s: not run";
inline constexpr const char* cTopologyNotRunLoops = "%s: not run, the network has loop links";
// What the Links line adds when road names lie outside the layer's code
// page (the links, that page): the layer went into UTF-8, into a charset
// that holds them all, or, where none does, the names lost characters.
inline constexpr const char* cTopologyNamesUTF8 =
    "written in UTF-8 (the .cpg says 65001), as the road names of %d links are not all in code page %d";
inline constexpr const char* cTopologyNamesCodePage =
    "written in code page %d, as the road names of %d links are not all in code page %d";
inline constexpr const char* cTopologyNamesReplaced =
    "the road names of %d links have characters that code page %d and every other MapInfo charset "
    "lack, written as \"?\": export to SHP or KML to keep them";
// The last line of a run that failed, with the error's message.
inline constexpr const char* cTopologyRunFailed = "Failed: %s";
// A line under a step's line for each warning of the writers about a layer
// the step wrote (SetGISWriterNotice): a MapInfo layer NonEarth, a shapefile
// without its .prj.
inline constexpr const char* cTopologyWarning = "  Warning: %s";

// The captions of the three boxes with a number, metres, beside them.
inline constexpr const char* cCaptionShortLinks = "Short links, below X meters:";
inline constexpr const char* cCaptionNonConnectedNodes = "Non-connected nodes, gap in meters:";
inline constexpr const char* cCaptionNonConnectedLinks = "Non-connected links, gap in meters:";
inline constexpr const char* cMsgThresholdNotANumber = "'%s' is not a valid floating point value for \"%s\"";
// The step's box caption for the three steps with a number; null for the others.
const char* ThresholdCaption(TTopologyStep Step);
// The range of the number of a threshold step (one of the three).
const TThresholdRange& ThresholdRange(TTopologyStep Step);
// The number text of a threshold step, read with Fmt (or '.'); raises
// kovra::EConvertError naming the box and the text when it does not
// convert or lies outside the step's range (cMsgOutOfRange).
double ThresholdValue(TTopologyStep Step, const std::string& Text, const NumberFormat& Fmt);

// The object check's turn angle, degrees.
inline constexpr int32_t cObjectCheckAngle = 45;

// What "Go !" reads from the tab: the thirteen boxes (indexed by
// TTopologyStep), the three number texts as typed, and the menu's format.
struct TTopologyChoice {
  bool Ticked[cTopologyCheckCount] = {};
  std::string ShortLinkText = "2";           // metres
  std::string NonConnectedNodesText = "5";   // metres
  std::string NonConnectedLinksText = "5";   // metres
  kovra::TGISFormat Format = kovra::TGISFormat::gfMIF;

  bool& operator[](TTopologyStep Step) { return Ticked[size_t(Step)]; }
  bool operator[](TTopologyStep Step) const { return Ticked[size_t(Step)]; }
};

struct TTopologyPlanStep {
  TTopologyStep Step;
  std::string Text;       // the step-list text
  std::string Layer;      // folder + layer name, no extension; "" for tsDone and a step not run
  std::string Threshold;  // the number text of steps 5, 8 and 9, converted when the step runs
  // Not empty: the step does not run and this is its whole line (the loop
  // links of a network without any, the subnet checks of one with some).
  std::string Line = "";
  bool operator==(const TTopologyPlanStep&) const = default;
};

struct TTopologyPlan {
  std::vector<TTopologyPlanStep> Steps;  // the last is always tsDone
  kovra::TGISFormat Format = kovra::TGISFormat::gfMIF;
};

// The ticked steps in their order with their texts and layers, then "Done".
// Two ticked steps do not run and get their line here: the loop links of a
// network without any ("none found") and the three subnet checks of a
// network with some (the route searches refuse it). Folder is used as given
// (it ends with '/').
TTopologyPlan BuildTopologyPlan(const TTopologyChoice& Choice, const std::string& Folder, bool NetworkHasLoopLinks);

// Receives the whole step list each time it changes: a step's text as it
// begins, replaced by its result when it ends ("Short links: 3 found",
// "Subnets: none found", "Exporting links: 30 written"), under it a warning
// line for each warning of the writers about its layer (cTopologyWarning),
// "Done" last.
using TTopologySink = std::function<void(const std::vector<std::string>& List)>;

// Runs the plan on Net (open). The network reports progress to OnProgress
// during steps 1 to 7 and keeps no handler afterwards; the spatial search
// (steps 8 to 10) and the route calculators (11 to 13) report to it too.
// Steps 11 and 12 run on a node-mode calculator, step 13 on a turn-mode one
// with turn set 0 in force (when the network has one), both without U-turns
// and with one-way rules. A subnet layer is left only when its check found
// something (one of an earlier run is removed). Every threshold text is
// converted before the first step: one that does not convert refuses the
// run (ThresholdValue's error) with nothing written. An error ends the run:
// its step's line says "failed", every step after it "not run", and the list
// ends with "Failed: " and the message instead of "Done"; then the error
// propagates. Layers of earlier steps stay, and a layer whose writing failed
// is removed (one that reached the 2 GB limit keeps its records). Threshold
// texts are read with Fmt (or '.'). The writers' warnings go to the list
// while the run lasts, every time a layer is written; the handler that was
// set before is set again when it ends.
void RunTopology(const TTopologyPlan& Plan, kovra::TNetwork& Net, const NumberFormat& Fmt, const TTopologySink& Sink,
                 const kovra::TProgressCancelEvent& OnProgress = {});

// --- the window's own layers ---------------------------------------------------

struct TLinkLayerField {
  const char* Name;
  kovra::TGISField Type;
};
// Appends the attribute text of a link that belongs in the layer to Text
// (empty on entry) and returns true; false leaves the link out.
using TLinkPick = std::function<bool(int32_t Link, std::string& Text)>;

// A polyline layer of the valid links 1..LinkCount that Pick takes, in id
// order, through the network's output frame (an error while writing removes
// the layer; with DropEmpty so does an empty one). When the writer reports a
// full file the layer is closed with the records so far and kovra::Exception
// cMsgFullNetwork is raised. Returns the records written.
int32_t WriteLinkLayer(kovra::TNetwork& Net, const std::string& Layer, kovra::TGISFormat Format,
                       std::span<const TLinkLayerField> Fields, const TLinkPick& Pick, bool DropEmpty = false);

// The short-link layer: "LinkID", "Length" (km, as a Single widened to
// double) for each valid link with ThresholdMetres / 1000 > its length.
int32_t WriteShortLinks(kovra::TNetwork& Net, const std::string& Layer, kovra::TGISFormat Format,
                        double ThresholdMetres);

}  // namespace studio
