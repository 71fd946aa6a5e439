// An owner deleted while the real library delivers a storm of icqsim's notifications: its
// component, and with it the subscription, goes before the owner's own destructor frees what
// the handlers use. Under ASan a handler that ran on a half-destroyed owner is a
// heap-use-after-free, under TSan a race with the destructor; in every build it is counted.
#include "NotificationStorm.h"
#include "support/Sim.h"

#include <Talvane.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counted by the handlers, which run on the library's reader thread.
std::atomic<long> Delivered{0};
std::atomic<long> HalfDestroyedCalls{0};

// A form as docs/component.md shows one: it owns the component, and its handlers keep a log
// in the form's own members.
class TStormForm : public TComponent {
public:
  explicit TStormForm(TComponent *AOwner) : TComponent(AOwner), Talvane(new TTalvane(this)) {
    Talvane->OnAppBarStateChange = TAppBarStateChangeEvent(this, &TStormForm::Docked);
    Talvane->OnOnlineListChange = TOnlineListChangeEvent(this, &TStormForm::ListChanged);
    Talvane->OnFileReceived = TFileReceivedEvent(this, &TStormForm::FileReceived);
  }
  ~TStormForm() override { whole_ = false; }

  TTalvane *Talvane;

private:
  void Docked(int iDockingState) { Log("docking " + IntToStr(iDockingState)); }
  void ListChanged(int iType) { Log("online list " + IntToStr(iType)); }
  void FileReceived(const String &filename) { Log("file " + filename); }

  void Log(String line) {
    if (!whole_.load()) ++HalfDestroyedCalls;
    lines_.push_back(std::move(line));
    if (lines_.size() > 64) lines_.erase(lines_.begin(), lines_.begin() + 32);
    for (const String &kept : lines_)
      characters_ += kept.size();
    ++Delivered;
  }

  std::atomic<bool> whole_{true};
  std::vector<String> lines_;
  std::size_t characters_ = 0;
};

struct TDeletionCase {
  const char *Name;
  // Creates a form; top is then what the case deletes to take the form down.
  TStormForm *(*Create)(TComponent *&top);
  void (*Delete)(TStormForm *form, TComponent *top);
};

void PrintTo(const TDeletionCase &row, std::ostream *out) {
  *out << row.Name;
}

TStormForm *AloneForm(TComponent *&top) {
  auto *form = new TStormForm(nullptr);
  top = form;
  return form;
}

TStormForm *ApplicationForm(TComponent *&top) {
  top = new TComponent(nullptr);
  return new TStormForm(top);
}

const TDeletionCase DeletionCases[] = {
    {"ThroughItsOwnType", AloneForm, [](TStormForm *form, TComponent *) { delete form; }},
    {"ThroughAComponentPointer", AloneForm, [](TStormForm *, TComponent *top) { delete top; }},
    {"ThroughAnObjectPointer", AloneForm,
     [](TStormForm *, TComponent *top) { delete static_cast<TObject *>(top); }},
    {"ThroughTheOwnersOwner", ApplicationForm, [](TStormForm *, TComponent *top) { delete top; }},
};

class OwnerDeletion : public testing::TestWithParam<TDeletionCase> {};

TEST_P(OwnerDeletion, MidStormRunsNoHandlerOnAHalfDestroyedOwner) {
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  HalfDestroyedCalls = 0;
  icqtest::NotificationStorm storm(sim.Process());
  for (int round = 0; round < 30; ++round) {
    TComponent *top = nullptr;
    TStormForm *form = GetParam().Create(top);
    ASSERT_TRUE(form->Talvane->RegisterNotify()) << "round " << round;
    // Deleted only once events flow, so that the reader is busy with them when it happens.
    const long before = Delivered.load();
    ASSERT_TRUE(icqtest::WaitUntil([&] { return Delivered.load() > before + 5 || storm.Broken(); }))
        << "no events in round " << round;
    GetParam().Delete(form, top);
  }
  EXPECT_FALSE(storm.Broken());
  EXPECT_EQ(HalfDestroyedCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Storm, OwnerDeletion, testing::ValuesIn(DeletionCases),
                         [](const testing::TestParamInfo<TDeletionCase> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
