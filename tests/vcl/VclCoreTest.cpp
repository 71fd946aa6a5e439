#include <vcl/Classes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// Writes its name into a shared journal when destroyed, with what it saw of its owner.
class TJournaled : public TComponent {
public:
  TJournaled(TComponent *AOwner, std::string name, std::vector<std::string> &journal)
      : TComponent(AOwner), name_(std::move(name)), journal_(journal) {}
  ~TJournaled() override { journal_.push_back(name_ + (Destroying() ? " (told)" : " (not told)")); }

private:
  std::string name_;
  std::vector<std::string> &journal_;
};

TEST(TComponent, OwnerDestroysItsComponentsLastFirstAfterTellingThem) {
  std::vector<std::string> journal;
  auto *owner = new TComponent(nullptr);
  new TJournaled(owner, "a", journal);
  new TJournaled(owner, "b", journal);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete owner;
  EXPECT_THAT(journal, ElementsAre("b (told)", "a (told)"));
}

TEST(TComponent, ComponentDestroyedEarlierLeavesItsOwner) {
  std::vector<std::string> journal;
  TComponent owner(nullptr);
  auto *a = new TJournaled(&owner, "a", journal);
  auto *b = new TJournaled(&owner, "b", journal);
  EXPECT_EQ(a->Owner(), &owner);
  delete a;
  // Deleted on its own, it still knows that it is going while its destructor runs.
  EXPECT_THAT(journal, ElementsAre("a (told)"));
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
}

TEST(TComponent, OwnsNestedComponentsThroughTheirOwners) {
  std::vector<std::string> journal;
  auto *form = new TComponent(nullptr);
  auto *panel = new TJournaled(form, "panel", journal);
  new TJournaled(panel, "button", journal);
  delete form;
  // The panel, deleted by the form, destroys what it owns before its own destructor runs.
  EXPECT_THAT(journal, ElementsAre("button (told)", "panel (told)"));
}

TEST(TList, KeepsReferencesInOrderAndOwnsNothing) {
  TObject a, b, c;
  TList list;
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(&c), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(1), &b);
  EXPECT_EQ(list.IndexOf(&c), 2);
  EXPECT_EQ(list.Remove(&b), 1);
  EXPECT_EQ(list.Remove(&b), -1);
  list.Delete(0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], &c);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TList, IndexOutOfBoundsRaisesWithTheIndex) {
  TObject a;
  TList list;
  list.Add(&a);
  for (int bad : {-1, 1}) {
    try {
      list.Items(bad);
      ADD_FAILURE() << "no exception for index " << bad;
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message, "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(list.Delete(5), Exception);
  EXPECT_EQ(list.Count(), 1);
}

class TTarget : public TObject {
public:
  void Take(int value) { taken.push_back(value); }
  void Other(int value) { taken.push_back(-value); }
  std::vector<int> taken;
};

TEST(TClosure, EmptyByDefaultAndRaisingItDoesNothing) {
  TClosure<int> event;
  EXPECT_FALSE(event);
  EXPECT_FALSE(event.Assigned());
  event(3); // must not crash
  EXPECT_TRUE(event == TClosure<int>());
}

TEST(TClosure, CallsTheBoundMethodOnItsTarget) {
  TTarget first, second;
  TClosure<int> event(&first, &TTarget::Take);
  ASSERT_TRUE(event);
  EXPECT_EQ(event.Target(), &first);
  event(5);
  event = TClosure<int>(&second, &TTarget::Other);
  event(6);
  EXPECT_THAT(first.taken, ElementsAre(5));
  EXPECT_THAT(second.taken, ElementsAre(-6));
}

TEST(TClosure, EqualWhenTargetAndMethodAreTheSame) {
  TTarget first, second;
  EXPECT_TRUE(TClosure<int>(&first, &TTarget::Take) == TClosure<int>(&first, &TTarget::Take));
  EXPECT_FALSE(TClosure<int>(&first, &TTarget::Take) == TClosure<int>(&second, &TTarget::Take));
  EXPECT_FALSE(TClosure<int>(&first, &TTarget::Take) == TClosure<int>(&first, &TTarget::Other));
}

namespace {
std::vector<int> *freeTaken = nullptr;
void TakeFreely(int value) {
  freeTaken->push_back(value * 10);
}
} // namespace

// The other forms of handler: a lambda with what it captures, a free function by name or by
// pointer, each raised as a member function is, copies raising the same one.
TEST(TClosure, TakesAnyCallableWithTheEventsSignature) {
  std::vector<int> taken;
  TClosure<int> event = [&taken](int value) { taken.push_back(value); };
  ASSERT_TRUE(event.Assigned());
  EXPECT_EQ(nullptr, event.Target());
  event(1);
  freeTaken = &taken;
  event = TakeFreely;
  event(2);
  event = &TakeFreely;
  event(3);
  // A lambda that keeps state of its own keeps it in the event, shared by its copies.
  event = [&taken, n = 100](int value) mutable { taken.push_back(value + n++); };
  const TClosure<int> copy = event;
  copy(4);
  event(5);
  EXPECT_THAT(taken, ElementsAre(1, 20, 30, 104, 106));
  // A member function replaces a callable, and the other way round.
  TTarget target;
  event = TClosure<int>(&target, &TTarget::Take);
  event(7);
  EXPECT_THAT(target.taken, ElementsAre(7));
  EXPECT_EQ(&target, event.Target());
  freeTaken = nullptr;
}

TEST(TClosure, NullFunctionPointerLeavesItEmpty) {
  void (*none)(int) = nullptr;
  TClosure<int> event = none;
  EXPECT_FALSE(event);
  event(1); // must not crash
  EXPECT_TRUE(event == TClosure<int>());
}

TEST(TClosure, CallablesAreEqualOnlyToTheirCopies) {
  auto same = [](int) {};
  TClosure<int> first = same, second = same;
  const TClosure<int> copy = first;
  EXPECT_TRUE(copy == first);
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(first == TClosure<int>());
  TTarget target;
  EXPECT_FALSE(first == TClosure<int>(&target, &TTarget::Take));
}

TEST(Exception, CarriesItsMessage) {
  try {
    throw Exception("went wrong");
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "went wrong");
    EXPECT_EQ(dynamic_cast<const Exception &>(e).Message, "went wrong");
  }
}

} // namespace
