// Deleting an owner destroys the components it owns before the owner's own destructor runs,
// whichever pointer it is deleted through; an owner on the stack still destroys them, after.
#include <vcl/Classes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using TJournal = std::vector<std::string>;

// An owner that is also owned. Its destructor drops the state that its components would use,
// as a form's destructor frees its members; when destroyed, it writes what it saw of itself
// and of its owner: whether it was told it is going, and whether its owner was still whole.
class TNode : public TComponent {
public:
  TNode(TComponent *AOwner, std::string name, TJournal &journal)
      : TComponent(AOwner), name_(std::move(name)), journal_(journal) {}
  ~TNode() override {
    std::string entry = name_ + (Destroying() ? " told" : " not told");
    if (Owner()) {
      // Once its own destructor has run, the owner is a TComponent only.
      auto *owner = dynamic_cast<const TNode *>(Owner());
      entry += owner && owner->Whole() ? ", owner whole" : ", owner not whole";
    }
    journal_.push_back(entry);
    state_.reset();
  }

  bool Whole() const { return state_ != nullptr; }

private:
  std::string name_;
  TJournal &journal_;
  std::unique_ptr<int> state_ = std::make_unique<int>(1);
};

struct TDeletionCase {
  const char *Name;
  // Builds the tree to delete, and returns its top.
  TComponent *(*Build)(TJournal &journal);
  void (*Delete)(TComponent *top);
  TJournal Expected;
};

void PrintTo(const TDeletionCase &row, std::ostream *out) {
  *out << row.Name;
}

// A form that owns two components.
TComponent *Form(TJournal &journal) {
  auto *form = new TNode(nullptr, "form", journal);
  new TNode(form, "a", journal);
  new TNode(form, "b", journal);
  return form;
}

// An application that owns that form, and a component created after it.
TComponent *Application(TJournal &journal) {
  auto *application = new TNode(nullptr, "application", journal);
  auto *form = new TNode(application, "form", journal);
  new TNode(form, "a", journal);
  new TNode(form, "b", journal);
  new TNode(application, "late", journal);
  return application;
}

const TJournal FormJournal = {"b told, owner whole", "a told, owner whole", "form told"};

const TDeletionCase DeletionCases[] = {
    {"ThroughItsOwnType", Form, [](TComponent *top) { delete static_cast<TNode *>(top); },
     FormJournal},
    {"ThroughAComponentPointer", Form, [](TComponent *top) { delete top; }, FormJournal},
    {"ThroughAnObjectPointer", Form, [](TComponent *top) { delete static_cast<TObject *>(top); },
     FormJournal},
    {"ThroughAUniquePointer", Form,
     [](TComponent *top) { std::unique_ptr<TNode> owned(static_cast<TNode *>(top)); }, FormJournal},
    {"ThroughTheOwnersOwner",
     Application,
     [](TComponent *top) { delete top; },
     {"late told, owner whole", "b told, owner whole", "a told, owner whole",
      "form told, owner whole", "application told"}},
};

class OwnerDeletion : public testing::TestWithParam<TDeletionCase> {};

TEST_P(OwnerDeletion, DestroysWhatItOwnsWhileTheOwnerIsWhole) {
  TJournal journal;
  TComponent *top = GetParam().Build(journal);
  GetParam().Delete(top);
  EXPECT_THAT(journal, ElementsAreArray(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(TComponent, OwnerDeletion, testing::ValuesIn(DeletionCases),
                         [](const testing::TestParamInfo<TDeletionCase> &info) {
                           return std::string(info.param.Name);
                         });

// Every owned component has been told before the first of them is destroyed.
class TSiblingWatcher : public TComponent {
public:
  TSiblingWatcher(TComponent *AOwner, TJournal &journal) : TComponent(AOwner), journal_(journal) {}
  ~TSiblingWatcher() override {
    for (int i = 0; i < Owner()->ComponentCount(); ++i)
      if (!Owner()->Components(i)->Destroying()) journal_.push_back("a sibling was not told");
    journal_.push_back("watcher");
  }

private:
  TJournal &journal_;
};

TEST(OwnerDeletion, TellsAllItsComponentsBeforeDestroyingAny) {
  TJournal journal;
  auto *form = new TNode(nullptr, "form", journal);
  new TNode(form, "first", journal);
  new TSiblingWatcher(form, journal);
  delete form;
  EXPECT_THAT(journal, ElementsAre("watcher", "first told, owner whole", "form told"));
}

TEST(OwnerDeletion, ComponentDeletedOnItsOwnLeavesItsOwnerWhole) {
  TJournal journal;
  auto *form = new TNode(nullptr, "form", journal);
  auto *a = new TNode(form, "a", journal);
  auto *b = new TNode(form, "b", journal);
  new TNode(b, "b's part", journal);
  delete b;
  EXPECT_THAT(journal, ElementsAre("b's part told, owner whole", "b told, owner whole"));
  ASSERT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->Components(0), a);
  EXPECT_FALSE(form->Destroying());
  delete form;
  EXPECT_EQ(journal.back(), "form told");
}

// A class whose first base is not TComponent: its component part sits at an offset, and the
// whole object is what must be freed, whichever part the pointer names.
struct TTagged {
  virtual ~TTagged() = default;
  long Tag = 7;
};

// GCC takes the destroying delete, given the component part's address, for a free at an
// offset into the allocation, and warns; the delete frees the complete object instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
class TTaggedNode : public TTagged, public TNode {
public:
  using TNode::TNode;
};
#pragma GCC diagnostic pop

TEST(OwnerDeletion, ComponentAtAnOffsetInItsObjectIsFreedWhole) {
  TJournal journal;
  auto *form = new TTaggedNode(nullptr, "form", journal);
  new TNode(form, "a", journal);
  EXPECT_NE(static_cast<void *>(static_cast<TComponent *>(form)), static_cast<void *>(form));
  delete static_cast<TComponent *>(form);
  auto *other = new TTaggedNode(nullptr, "other", journal);
  new TNode(other, "b", journal);
  delete static_cast<TTagged *>(other);
  EXPECT_THAT(journal,
              ElementsAre("a told, owner whole", "form told", "b told, owner whole", "other told"));
}

// A component whose constructor fails after its base joined the owner leaves the owner again,
// and its memory is freed (LeakSanitizer would report it otherwise).
class TRefused : public TComponent {
public:
  explicit TRefused(TComponent *AOwner) : TComponent(AOwner) { throw Exception("refused"); }
};

TEST(OwnerDeletion, ComponentRefusedInItsConstructorLeavesItsOwner) {
  TJournal journal;
  auto *form = new TNode(nullptr, "form", journal);
  EXPECT_THROW(new TRefused(form), Exception);
  EXPECT_EQ(form->ComponentCount(), 0);
  delete form;
  EXPECT_THAT(journal, ElementsAre("form told"));
}

// An owner on the stack cannot be helped: its own destructor runs first, and only then does
// TComponent's destroy what it owns, last first after telling them.
TEST(OwnerDeletion, OwnerOnTheStackStillDestroysItsComponentsAfterItsOwnDestructor) {
  TJournal journal;
  {
    TNode form(nullptr, "form", journal);
    new TNode(&form, "a", journal);
    new TNode(&form, "b", journal);
    EXPECT_EQ(form.ComponentCount(), 2);
  }
  EXPECT_THAT(journal,
              ElementsAre("form not told", "b told, owner not whole", "a told, owner not whole"));
}

} // namespace
