// TDoubleLinkedList: a deque of Integer values, held as a doubly linked list
// in an array of slots; the drive-time hull keeps its hull in it. The top end
// takes Push and Pop, the bottom end Insert and Remove.
//
//   TDoubleLinkedList d;
//   d.Push(1); d.Insert(2);    // top 1, bottom 2
//   d.Last();                  // 1 (top)    d.First();  // 2 (bottom)
//
// Kept as they are, on purpose: SecondFirst gives 0 (SecondLast -1) with
// fewer than two entries; Pop, Last and First give -1 on an empty deque.
// A new entry takes the first free slot; when every slot is in use the slots
// grow by 100.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kovra_bitarray.h"
#include "foundation/kovra_types.h"

namespace kovra {

struct TDoubleLinkedListNode {
  int32_t info = 0;   // the value
  int32_t next = -1;  // slot towards the bottom, -1 at the bottom
  int32_t prev = -1;  // slot towards the top, -1 at the top
};

class TDoubleLinkedList : public TObject {
 public:
  // 100 free slots.
  TDoubleLinkedList();

  // Adds item at the top.
  void Push(int32_t item);
  // Removes the top entry and returns its value; -1 when empty.
  int32_t Pop();
  // Adds item at the bottom.
  void Insert(int32_t item);
  // Drops the bottom entry; nothing when empty.
  void Remove();
  // The values at the top and at the bottom; -1 when empty.
  int32_t Last() const { return top == -1 ? -1 : DLarray[size_t(top)].info; }
  int32_t First() const { return bottom == -1 ? -1 : DLarray[size_t(bottom)].info; }
  // The value next to the top; -1 with fewer than two entries.
  int32_t SecondLast() const;
  // The value next to the bottom; 0 with fewer than two entries.
  int32_t SecondFirst() const;
  bool Empty() const { return top == -1; }

  int32_t top = -1;                            // slot of the top end, -1 when empty
  int32_t bottom = -1;                         // slot of the bottom end, -1 when empty
  std::vector<TDoubleLinkedListNode> DLarray;  // the slots
  TBitArray usedpos;                           // bit s set = slot s in use

 private:
  // The first free slot, marked as used; grows the slots when none is free.
  int32_t NewSlot();
};

}  // namespace kovra
