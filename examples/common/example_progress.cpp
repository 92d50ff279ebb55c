/*
 * Draws one progress line on standard error. The constructor decides once whether the line is
 * wanted and reads the delay. Handler gives the library a callback that passes each percentage to
 * Show. Finish, also run by the destructor, ends the line and resets it so that drawing can start
 * again. SetAsked changes only lines constructed after it.
 */
#include "example_progress.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kovra::example {

namespace {
bool gAsked = false;
}  // namespace

void TProgressLine::SetAsked(bool Asked) { gAsked = Asked; }

std::chrono::milliseconds TProgressLine::Delay() {
  const char* text = std::getenv("KOVRA_PROGRESS_DELAY");
  int64_t seconds = 0;
  if (text && *text) {
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, seconds);
    // Trailing text, a negative value or more than 86400 falls back to one second: "5s" gives 1 s.
    if (ec == std::errc() && at == end && seconds >= 0 && seconds <= 86400) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(1);
}

TProgressLine::TProgressLine(std::string Program, std::function<std::string(int32_t Percent)> Phase)
    : fProgram(std::move(Program)),
      fPhase(std::move(Phase)),
      fStart(std::chrono::steady_clock::now()),
      fWanted(gAsked || ::isatty(STDERR_FILENO) == 1),
      fDelay(Delay()) {}

TProgressLine::~TProgressLine() { Finish(); }

TProgressCancelEvent TProgressLine::Handler() {
  return [this](TObject*, int32_t Progress, bool&) { Show(Progress); };
}

void TProgressLine::Show(int32_t Percent) {
  if (!fWanted) return;
  // The library reports 0 once more when a run ends; the line only grows.
  if (Percent <= fLast) return;
  if (!fShown && std::chrono::steady_clock::now() - fStart < fDelay) return;
  fShown = true;
  fLast = Percent;
  // '\r' returns to the line start, and padding the phase to 24 columns covers a longer earlier
  // phase.
  std::fprintf(stderr, "\r%s: %3d%% %-24s", fProgram.c_str(), int(Percent), fPhase(Percent).c_str());
  std::fflush(stderr);
}

void TProgressLine::Finish() {
  if (fShown) std::fputs("\n", stderr);
  fShown = false;
  fLast = -1;
}

}  // namespace kovra::example
