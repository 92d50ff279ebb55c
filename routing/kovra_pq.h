// The priority queues of the shortest-path searches: one binary min-heap over
// node-to-node steps (TPQ) and over link-to-link steps (TPQturn).
//
// The order in which items with equal keys leave the heap decides which of two
// equally cheap routes a search keeps, so the sift rules below are part of the
// results and must not change: an item sifts up only past a strictly larger key,
// the descent prefers the right child when the children tie, and it stops at an
// equal key (Deq reaches that slot bottom-up, with the same result). For the same reason there is no decrease-key: a search enqueues a
// state again when it finds it cheaper and drops the stale copy on dequeue.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/kovra_sysutils.h"

namespace kovra {

// Node mode: a step from FromNode over link to ToNode.
struct TPQitem {
  int32_t FromNode = 0;  // the expanded node; 0 only in the empty item
  int32_t ToNode = 0;
  int32_t link = 0;      // always positive
  float cost = 0;        // cost at ToNode
  float sortvar = 0;     // cost, plus the A* estimate in a directed search
};

// Turn mode: a turn at Node from the state FromLink into ToLink.
struct TPQturnitem {
  int32_t FromLink = 0;  // signed: > 0 driven from its from-node, < 0 against it, 0 at the origin
  int32_t Node = 0;
  int32_t ToLink = 0;    // always positive; 0 only in the empty item
  int32_t NextNode = 0;  // far end of ToLink
  float cost = 0;        // cost on arrival at NextNode
  float sortvar = 0;
};

// Turn mode inside a search (kovra_calc_loop.h): a turn from the state
// FromLink into the state ToState of a link, 2R driven forward (from-node to
// to-node) or 2R + 1 backward, arriving at NextNode, a node of the search
// graph's numbering. The node turned at is the link's from-node when driven
// forward, else its to-node. R is the link's id, or a number above the link
// ids for a state that carries a prefix of a longer turn restriction
// (TCalc::RefLink gives its link); FromLink refers to states the same way.
struct TTurnStep {
  int32_t FromLink = 0;  // signed, as in TPQturnitem
  int32_t ToState = 0;   // 0 only in the empty item
  int32_t NextNode = 0;
  float cost = 0;
  float sortvar = 0;
  int32_t Ref() const { return ToState >> 1; }
  bool Forward() const { return (ToState & 1) == 0; }
};

// Key of every item kind.
template <class T>
struct TSortvarKey {
  static float Key(const T& item) { return item.sortvar; }
};

// Binary min-heap on KeyPolicy::Key(item). The heap proper holds 8-byte
// entries, the key and the slot of the item, in fEntry[1..bottom] (entry 0
// unused, so the children of entry i are 2i and 2i + 1); the items lie in a
// slot array of their own, whose slots a dequeue frees for the next enqueue
// (last freed, first reused, so the slots in use stay few and warm; a free
// slot holds the number of the next free one). A sift then moves one 8-byte
// word per level instead of a whole item, two children's keys share 16
// aligned bytes, and a cache line holds eight entries. Keys are compared
// exactly. Nothing ever shrinks: a calculator clears and refills its queues
// at every search, and later searches reuse the grown capacity; the slots
// grow with the most items a search held at once.
template <class T, class KeyPolicy>
class TPQbase : public TObject {
public:
  static constexpr int32_t cInitialCapacity = 10000;

  TPQbase() : fEntry(size_t(cInitialCapacity) + 1) {}

  void Clear() {
    bottom = 0;
    fUsed = 0;
    fFreeHead = cNone;
  }
  bool Empty() const { return bottom == 0; }
  // Items held now.
  int32_t Count() const { return bottom; }
  // Items the heap holds before it grows again.
  int32_t maxitems() const { return int32_t(fEntry.size() - 1); }

  __attribute__((always_inline)) void Enq(const T& newitem) {
    if (size_t(bottom) + 1 == fEntry.size()) fEntry.resize(2 * fEntry.size() - 1);
    uint32_t slot = fFreeHead;
    if (slot != cNone) {
      std::memcpy(&fFreeHead, static_cast<const void*>(&fItem[slot]), sizeof(uint32_t));
    } else {
      // Slots in use equal the items held: none is free only when every
      // slot handed out holds an item.
      if (fUsed == fItem.size()) fItem.resize(std::max<size_t>(1024, 2 * fItem.size()));
      slot = fUsed++;
    }
    fItem[slot] = newitem;
    const float key = KeyPolicy::Key(newitem);
    // Unsigned positions: no sign extension per level.
    size_t i = size_t(++bottom);
    TEntry* const h = fEntry.data();
    while (i > 1 && key < h[i >> 1].key) {
      h[i] = h[i >> 1];
      i >>= 1;
    }
    h[i] = TEntry{key, slot};
  }

  // The item with the smallest key; a value-initialised item (FromNode or ToLink 0,
  // which the searches take as the end) when the queue is empty.
  __attribute__((always_inline)) T Deq() {
    if (bottom == 0) return T{};
    TEntry* const h = fEntry.data();
    const uint32_t top = h[1].slot;
    const T result = fItem[top];
    std::memcpy(static_cast<void*>(&fItem[top]), &fFreeHead, sizeof(uint32_t));
    fFreeHead = top;
    const TEntry last = h[bottom];
    const float key = last.key;
    const size_t n = size_t(--bottom);
    // Bottom-up: walk the path of smaller children to a leaf, lifting each one
    // place, then climb back while last is not larger than the entry above.
    // The path's keys never fall, so last lands exactly where a descent that
    // stops at the first child not smaller than it would put it, and every
    // entry lifted below that point returns to its own place; it saves the
    // comparison with last on the way down. last still sits in entry n + 1
    // and stands in for the missing right child of entry n: taking it on a
    // tie leads the climb to the same place.
    size_t i = 1;
    if (n < cPrefetchFrom) {
      // A heap this small lies in the first-level cache: a prefetch would
      // only cost its instructions.
      for (size_t c = 2; c <= n; c <<= 1) {
        c += h[c].key >= h[c + 1].key;  // right child on a tie
        h[i] = h[c];
        i = c;
      }
    } else {
      // The prefetch of the grandchildren hides most of the cache misses of
      // a large heap (a prefetch past the end reads nothing and never
      // faults).
      for (size_t c = 2; c <= n; c <<= 1) {
        __builtin_prefetch(h + 2 * c);
        c += h[c].key >= h[c + 1].key;
        h[i] = h[c];
        i = c;
      }
    }
    while (i > 1 && !(key > h[i >> 1].key)) {  // an equal key stays below
      h[i] = h[i >> 1];
      i >>= 1;
    }
    h[i] = last;
    return result;
  }

private:
  struct TEntry {
    float key;
    uint32_t slot;
  };
  static_assert(sizeof(TEntry) == 8);
  static_assert(sizeof(T) >= sizeof(uint32_t) && std::is_trivially_copyable_v<T>);
  static constexpr uint32_t cNone = ~uint32_t(0);
  // Entries from which the descent prefetches: 4096 entries are 32 KB.
  static constexpr size_t cPrefetchFrom = 4096;

  std::vector<TEntry> fEntry;
  std::vector<T> fItem;
  int32_t bottom = 0;
  // Item slots handed out since the last Clear; the first free one.
  uint32_t fUsed = 0;
  uint32_t fFreeHead = cNone;
};

class TPQ final : public TPQbase<TPQitem, TSortvarKey<TPQitem>> {};
class TPQturn final : public TPQbase<TPQturnitem, TSortvarKey<TPQturnitem>> {};
class TPQstep final : public TPQbase<TTurnStep, TSortvarKey<TTurnStep>> {};

}  // namespace kovra
