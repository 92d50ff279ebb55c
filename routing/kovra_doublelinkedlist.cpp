/*
 * Free slots are tracked in usedpos and taken through NewSlot. Push and Pop work the top through
 * next, Insert and Remove work the bottom through prev, and top and bottom are -1 together only
 * when the deque is empty.
 */
#include "routing/kovra_doublelinkedlist.h"

namespace kovra {

namespace {
inline constexpr int32_t cDequeGrowth = 100;
}

TDoubleLinkedList::TDoubleLinkedList() : DLarray(size_t(cDequeGrowth)), usedpos(cDequeGrowth) {}

int32_t TDoubleLinkedList::NewSlot() {
  // When every bit is set the returned index equals Size, and that index becomes the first new
  // slot.
  const int64_t s = usedpos.OpenBit();
  if (s == usedpos.Size()) {
    // Both grow before either is used, so a failed allocation changes nothing
    // that the deque reads.
    DLarray.resize(DLarray.size() + size_t(cDequeGrowth));
    usedpos.SetSize(usedpos.Size() + cDequeGrowth);
  }
  usedpos.SetBit2(s, true);
  return int32_t(s);
}

void TDoubleLinkedList::Push(int32_t item) {
  const int32_t s = NewSlot();
  // The new top points down to the old top; it has nothing above it.
  DLarray[size_t(s)] = {item, top, -1};
  if (top != -1)
    DLarray[size_t(top)].prev = s;
  else
    bottom = s;
  top = s;
}

int32_t TDoubleLinkedList::Pop() {
  if (top == -1) return -1;
  const int32_t s = top;
  const int32_t value = DLarray[size_t(s)].info;
  top = DLarray[size_t(s)].next;
  if (top != -1)
    DLarray[size_t(top)].prev = -1;
  else
    bottom = -1;
  // Only the bit is cleared; the node's data stays until NewSlot hands the slot out again.
  usedpos.SetBit2(s, false);
  return value;
}

void TDoubleLinkedList::Insert(int32_t item) {
  const int32_t s = NewSlot();
  DLarray[size_t(s)] = {item, -1, bottom};
  if (bottom != -1)
    DLarray[size_t(bottom)].next = s;
  else
    top = s;
  bottom = s;
}

void TDoubleLinkedList::Remove() {
  if (bottom == -1) return;
  const int32_t s = bottom;
  bottom = DLarray[size_t(s)].prev;
  if (bottom != -1)
    DLarray[size_t(bottom)].next = -1;
  else
    top = -1;
  usedpos.SetBit2(s, false);
}

int32_t TDoubleLinkedList::SecondLast() const {
  if (top == -1) return -1;
  const int32_t s = DLarray[size_t(top)].next;
  return s == -1 ? -1 : DLarray[size_t(s)].info;
}

int32_t TDoubleLinkedList::SecondFirst() const {
  if (bottom == -1) return 0;
  const int32_t s = DLarray[size_t(bottom)].prev;
  return s == -1 ? 0 : DLarray[size_t(s)].info;
}

}  // namespace kovra
