// The deque of the drive-time hull: both ends on an empty deque, with one
// entry and with many, the values its readers give when entries are
// missing, and slots that grow by 100 and are used again once freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "routing/kovra_doublelinkedlist.h"

using namespace kovra;

namespace {

struct TView {
  int32_t Last, First, SecondLast, SecondFirst;
  bool Empty;
};

TView View(const TDoubleLinkedList& d) { return {d.Last(), d.First(), d.SecondLast(), d.SecondFirst(), d.Empty()}; }

std::string Text(const TView& v) {
  return std::to_string(v.Last) + " " + std::to_string(v.First) + " " + std::to_string(v.SecondLast) + " " +
         std::to_string(v.SecondFirst) + (v.Empty ? " empty" : "");
}

// The entries from the top down, following the links both ways.
std::vector<int32_t> TopDown(const TDoubleLinkedList& d) {
  std::vector<int32_t> v;
  int32_t prev = -1;
  for (int32_t s = d.top; s != -1; s = d.DLarray[size_t(s)].next) {
    EXPECT_EQ(d.DLarray[size_t(s)].prev, prev);
    EXPECT_TRUE(d.usedpos.GetBit(s));
    v.push_back(d.DLarray[size_t(s)].info);
    prev = s;
  }
  EXPECT_EQ(prev, d.bottom);
  return v;
}

}  // namespace

TEST(DoubleLinkedList, ReadersOnEmptyOneAndMany) {
  TDoubleLinkedList d;
  EXPECT_EQ(d.DLarray.size(), 100u);
  EXPECT_EQ(d.usedpos.Size(), 100);
  EXPECT_EQ(d.usedpos.CountTrue(), 0);
  struct TCase {
    std::string name;
    std::vector<int32_t> pushes, inserts;
    std::string view;
  };
  const std::vector<TCase> cases = {
      {"empty", {}, {}, "-1 -1 -1 0 empty"},   {"one pushed", {7}, {}, "7 7 -1 0"},
      {"one inserted", {}, {7}, "7 7 -1 0"},   {"two pushed", {7, 8}, {}, "8 7 7 8"},
      {"two inserted", {}, {7, 8}, "7 8 8 7"}, {"pushed and inserted", {1, 2, 3}, {4, 5}, "3 5 2 4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDoubleLinkedList q;
    for (int32_t v : c.pushes) q.Push(v);
    for (int32_t v : c.inserts) q.Insert(v);
    EXPECT_EQ(Text(View(q)), c.view);
  }
}

// Pop and Remove on empty, one and many entries; both ends meet.
TEST(DoubleLinkedList, PopAndRemove) {
  TDoubleLinkedList d;
  EXPECT_EQ(d.Pop(), -1);
  d.Remove();
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.top, -1);
  EXPECT_EQ(d.bottom, -1);

  d.Push(5);
  EXPECT_EQ(d.Pop(), 5);
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.bottom, -1);
  d.Insert(6);
  d.Remove();
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.top, -1);
  EXPECT_EQ(d.usedpos.CountTrue(), 0);

  // Many: the same sequence on a std::deque (front = top).
  std::deque<int32_t> ref;
  uint32_t x = 1;
  for (int32_t i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 4) {
      case 0:
        d.Push(i);
        ref.push_front(i);
        break;
      case 1:
        d.Insert(i);
        ref.push_back(i);
        break;
      case 2:
        EXPECT_EQ(d.Pop(), ref.empty() ? -1 : ref.front());
        if (!ref.empty()) ref.pop_front();
        break;
      default:
        d.Remove();
        if (!ref.empty()) ref.pop_back();
        break;
    }
    ASSERT_EQ(TopDown(d), std::vector<int32_t>(ref.begin(), ref.end())) << i;
    EXPECT_EQ(d.usedpos.CountTrue(), int64_t(ref.size()));
    EXPECT_EQ(d.Last(), ref.empty() ? -1 : ref.front());
    EXPECT_EQ(d.First(), ref.empty() ? -1 : ref.back());
    EXPECT_EQ(d.SecondLast(), ref.size() < 2 ? -1 : ref[1]);
    EXPECT_EQ(d.SecondFirst(), ref.size() < 2 ? 0 : ref[ref.size() - 2]);
  }
}

// 100 slots, then 100 more once all are taken; a freed slot is taken again
// before the slots grow.
TEST(DoubleLinkedList, SlotsGrowByHundred) {
  TDoubleLinkedList d;
  for (int32_t i = 0; i < 100; ++i) d.Push(i);
  EXPECT_EQ(d.DLarray.size(), 100u);
  EXPECT_EQ(d.usedpos.Size(), 100);
  d.Insert(100);
  EXPECT_EQ(d.DLarray.size(), 200u);
  EXPECT_EQ(d.usedpos.Size(), 200);
  EXPECT_EQ(d.bottom, 100);
  EXPECT_EQ(d.First(), 100);
  EXPECT_EQ(d.Last(), 99);

  // Slot 99 (value 99, the top) is freed and taken by the next entry.
  EXPECT_EQ(d.Pop(), 99);
  d.Insert(7);
  EXPECT_EQ(d.bottom, 99);
  EXPECT_EQ(d.DLarray.size(), 200u);
  for (int32_t i = 0; i < 99; ++i) d.Push(1000 + i);
  EXPECT_EQ(d.DLarray.size(), 200u);
  d.Push(5000);
  EXPECT_EQ(d.DLarray.size(), 300u);
  EXPECT_EQ(d.top, 200);
  EXPECT_EQ(TopDown(d).size(), 201u);
  while (!d.Empty()) d.Pop();
  EXPECT_EQ(d.usedpos.CountTrue(), 0);
  EXPECT_EQ(d.First(), -1);
}
