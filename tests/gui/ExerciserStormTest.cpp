// The Exerciser's window closed while icqsim keeps notifying: the form, on the headless
// backend with the real client library, goes with Application->Run as in the program, and no
// handler of TForm1 runs once the form has begun to go (UBSan would report a handler called on
// what is by then only a TForm, ASan one that touches a freed control).
#include "NotificationStorm.h"
#include "main.h"
#include "support/Sim.h"

#include <vcl/Headless.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Handlers reach the other components of the form (lstLog), so the component, destroyed
// first, must be the last one the form creates.
TEST(ExerciserStorm, ComponentIsTheLastTheFormCreates) {
  Application->CreateForm(Form1);
  ASSERT_GT(Form1->ComponentCount(), 1);
  EXPECT_EQ(Form1->Components(Form1->ComponentCount() - 1), Form1->Talvane1);
  Application->Run();
}

TEST(ExerciserStorm, ClosingTheWindowMidStormEndsTheSubscriptionFirst) {
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  headless::ClearMessageBoxes();
  icqtest::NotificationStorm storm(sim.Process());
  for (int round = 0; round < 30; ++round) {
    Application->CreateForm(Form1);
    Form1->btnRegisterNotify->Click();
    ASSERT_TRUE(headless::MessageBoxes().empty()) << "RegisterNotify failed in round " << round;
    // The handlers' lines wait for the GUI thread, which is this one.
    ASSERT_TRUE(icqtest::WaitUntil([] { return headless::PendingChanges() > 5; }))
        << "no events in round " << round;
    // The window is closed from within the message loop, as a click on its close box would.
    Application->Post([] { Form1->Close(); });
    Application->Run();
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm, nullptr);
  }
  EXPECT_FALSE(storm.Broken());
  // What was queued for the freed controls is dropped, and nothing more comes.
  Application->ProcessMessages();
  EXPECT_EQ(headless::PendingChanges(), 0);
}

} // namespace
