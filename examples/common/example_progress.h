// Progress of a long run on standard error, from the library's progress
// handler: the percentage and the phase on one line that is rewritten in
// place. It is shown only where someone watches it, on a terminal, or when
// the call asked for it (--progress): a log or a pipe gets the messages
// alone. Nothing is shown for the first second (a quick run stays quiet);
// KOVRA_PROGRESS_DELAY sets that wait in seconds (0: from the start).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/kovra_types.h"

namespace kovra::example {

class TProgressLine {
public:
  // Phase names the work at a percentage; Program prefixes the line.
  TProgressLine(std::string Program, std::function<std::string(int32_t Percent)> Phase);
  ~TProgressLine();
  // The handler to give the library's SetOnProgress.
  TProgressCancelEvent Handler();
  // Ends the line when one was shown, so the next output starts clean.
  void Finish();

  // --progress: show the line even when standard error is no terminal.
  static void SetAsked(bool Asked);
  // The wait before the first line: KOVRA_PROGRESS_DELAY seconds (a whole
  // number, 0 or more), else one second.
  static std::chrono::milliseconds Delay();

private:
  void Show(int32_t Percent);

  std::string fProgram;
  std::function<std::string(int32_t)> fPhase;
  std::chrono::steady_clock::time_point fStart;
  bool fWanted;  // a terminal, or asked for
  std::chrono::milliseconds fDelay;
  bool fShown = false;
  int32_t fLast = -1;
};

}  // namespace kovra::example
