// TCalc batches: the runner on the caller's thread or on a pool of worker
// threads, the clones the workers compute on, and TRouteCalc's form of both.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "routing/kovra_calc.h"

namespace kovra {

// ---------------------------------------------------------------------------
// Clones

void TCalc::CopyToClone(TCalc& c) const {
  // Every setting at once, so that a setting added later is copied too; a
  // clone never starts workers of its own. Also brings a kept clone back to
  // what a new one takes.
  c.fS = fS;
  c.fS.FThreads = 1;
  c.FMaxICost = FMaxICost;
  c.fMaxICostGeneration = fMaxICostGeneration;
  c.fMaxICostColumns = fMaxICostColumns;
  c.fMaxICostTargets = fMaxICostTargets;
  c.foffroadspeed = foffroadspeed;
  c.fIncludeNodes = fIncludeNodes;
  c.SetRecordSettled(fRecordSettled);
  // The prefixes of the turn sets, built once on the caller's thread: a
  // clone builds its own only when the sets changed since.
  c.UsePrefixes(fPrefixes);
  c.fPrefixKey = fPrefixKey;
}

std::unique_ptr<TCalc> TCalc::CloneForThread() const {
  auto c = std::make_unique<TCalc>(FNW, FTurnMode);
  UpdateClone(*c);
  return c;
}

void TCalc::UpdateClone(TCalc& c) const {
  CopyToClone(c);
  c.CheckNetwork(true);
}

std::unique_ptr<TRouteCalc> TRouteCalc::CloneForThread() const {
  auto c = std::make_unique<TRouteCalc>(FNW, FTurnMode);
  UpdateClone(*c);
  return c;
}

void TRouteCalc::UpdateClone(TRouteCalc& c) const {
  CopyToClone(c);
  c.FXAlpha = FXAlpha;
  c.FDuplicateLinks = FDuplicateLinks;
  c.FSkipNodeList = FSkipNodeList;
  c.fTimeFactor = fTimeFactor;
  c.fCostFactor = fCostFactor;
  c.CheckNetwork(true);
}

// ---------------------------------------------------------------------------
// The runner

// A worker keeps its clone from batch to batch while the batches want the
// same class; a kept clone of the other class is freed before its
// replacement is made.
void TCalc::RunBatch(int32_t items, const TBatchWork& Work, bool progress) {
  RunBatchWith(
      items,
      [this](std::unique_ptr<TCalc>& kept, std::unique_ptr<TCalc>&) -> TCalc& {
        if (kept && typeid(*kept) == typeid(TCalc)) {
          UpdateClone(*kept);
        } else {
          kept.reset();
          kept = CloneForThread();
        }
        return *kept;
      },
      Work, progress);
}

void TRouteCalc::RunRouteBatch(int32_t items, const TRouteBatchWork& Work) {
  // A stale factor is computed once here rather than on every worker; the
  // clones take it. Writing the network's own factor instead would race
  // with the searches of other calculators on it.
  if (fS.FThreads >= 2 && items > 0) FreshFactors();
  RunBatchWith(
      items,
      [this](std::unique_ptr<TCalc>& kept, std::unique_ptr<TCalc>&) -> TCalc& {
        if (kept && typeid(*kept) == typeid(TRouteCalc)) {
          UpdateClone(static_cast<TRouteCalc&>(*kept));
        } else {
          kept.reset();
          kept = CloneForThread();
        }
        return *kept;
      },
      [&Work](TCalc& c, int32_t k) { return Work(static_cast<TRouteCalc&>(c), k); });
}

void TCalc::RunBatchWith(int32_t items, const std::function<std::unique_ptr<TCalc>()>& Make, const TBatchWork& Work) {
  RunBatchWith(
      items,
      [&Make](std::unique_ptr<TCalc>&, std::unique_ptr<TCalc>& own) -> TCalc& {
        own = Make();
        return *own;
      },
      Work);
}

void TCalc::RunBatchWith(int32_t items, const TCloneWork& Clone, const TBatchWork& Work, bool progress) {
  if (fS.FThreads < 2) {
    for (int32_t k = 0; k < items; ++k) {
      if (fBatchItemHook) fBatchItemHook(k);
      if (!Work(*this, k)) break;
    }
    return;
  }
  if (items <= 0) return;
  // More workers than items or cores would only cost clones.
  static const int32_t hardware = int32_t(std::max(1u, std::thread::hardware_concurrency()));
  const int32_t workers = std::min({fS.FThreads, items, hardware});
  InitThreads(items, Clone, Work);
  try {
    for (int32_t i = 0; i < workers; ++i) StartWorker(i);
  } catch (...) {
    // Those started use this calculator and the caller's data: they end
    // first. Their own failure, if any, gives way to the start's.
    fStopItems = true;
    WaitThreads(false);
    throw;
  }
  WaitThreads(true, progress);
  ProgressExecuteZero();
}

void TCalc::InitThreads(int32_t items, const TCloneWork& Clone, const TBatchWork& Work) {
  nItems = items;
  NextItem = 0;
  fItemsDone = 0;
  fStopItems = false;
  fWorkerError = nullptr;
  fBatchClone = &Clone;
  fBatchWork = &Work;
}

void TCalc::StartWorker(int32_t i) {
  if (size_t(i) == aThreads.size()) {
    auto t = std::make_unique<TPoolThread>();
    TPoolThread& p = *t;
    // May raise std::system_error: the batch then stays with workers 0 .. i - 1.
    p.thread = std::thread([this, &p] { WorkerThread(p); });
    aThreads.push_back(std::move(t));
  }
  TPoolThread& p = *aThreads[size_t(i)];
  fBatchBusy.fetch_add(1);
  {
    const std::lock_guard<std::mutex> lock(p.lock);
    p.given = true;
  }
  p.wake.notify_one();
}

void TCalc::WorkerThread(TPoolThread& t) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(t.lock);
      t.wake.wait(lock, [&] { return t.given || t.end; });
      if (t.end) return;
      t.given = false;
    }
    RunWorker(t.kept, *fBatchClone, *fBatchWork);
    // The caller's thread checks the count holding fPoolLock before it
    // sleeps: taking the lock here keeps the last notice from falling
    // between the two.
    if (fBatchBusy.fetch_sub(1) == 1) {
      { const std::lock_guard<std::mutex> lock(fPoolLock); }
      fPoolDone.notify_one();
    }
  }
}

void TCalc::RunWorker(std::unique_ptr<TCalc>& kept, const TCloneWork& Clone, const TBatchWork& Work) {
  std::unique_ptr<TCalc> own;
  try {
    TCalc& calc = Clone(kept, own);
    int32_t k;
    while (NextItemIndex(k)) {
      if (fBatchItemHook) fBatchItemHook(k);
      if (!Work(calc, k)) {
        fStopItems = true;
        break;
      }
      fItemsDone.fetch_add(1);
    }
  } catch (...) {
    // An item cut short may leave the kept clone's work lists dirty.
    kept.reset();
    WorkerFailed(std::current_exception());
  }
}

bool TCalc::NextItemIndex(int32_t& k) {
  if (fStopItems.load()) return false;
  k = NextItem.fetch_add(1);
  return k < nItems && !fStopItems.load();
}

std::unique_lock<std::mutex> TCalc::LockForMerge() {
  std::unique_lock<std::mutex> lock(TC2, std::try_to_lock);
  // About 20 to 100 microseconds, by the cost of a pause.
  for (int32_t spin = 0; spin < 1024 && !lock.owns_lock(); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

void TCalc::WorkerFailed(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(TC2);
  if (!fWorkerError) fWorkerError = std::move(e);
  fStopItems = true;
}

void TCalc::WaitThreads(bool rethrow, bool progress) {
  std::exception_ptr handlerError;
  {
    std::unique_lock<std::mutex> lock(fPoolLock);
    auto idle = [this] { return fBatchBusy.load() == 0; };
    if (progress && EventAssigned()) {
      int32_t shown = -1;
      while (!fPoolDone.wait_for(lock, std::chrono::milliseconds(100), idle)) {
        const int32_t done = fItemsDone.load();
        if (done == shown || handlerError) continue;
        shown = done;
        // The workers never wait for this thread: the handler runs unlocked.
        lock.unlock();
        try {
          ProgressExecute(done);
        } catch (...) {
          handlerError = std::current_exception();
          fStopItems = true;
        }
        lock.lock();
      }
    } else {
      fPoolDone.wait(lock, idle);
    }
  }
  fBatchClone = nullptr;
  fBatchWork = nullptr;
  nItems = 0;
  NextItem = 0;
  fStopItems = false;
  std::exception_ptr e = std::move(fWorkerError);
  fWorkerError = nullptr;
  if (!e) e = std::move(handlerError);
  if (e && rethrow) std::rethrow_exception(e);
}

void TCalc::EndThreads() {
  for (const std::unique_ptr<TPoolThread>& t : aThreads) {
    {
      const std::lock_guard<std::mutex> lock(t->lock);
      t->end = true;
    }
    t->wake.notify_one();
    t->thread.join();
  }
  aThreads.clear();
}

}  // namespace kovra
