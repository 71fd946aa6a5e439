// The installed test kit as an application's test uses it: the installed icqsim started by the
// fixture in a private folder, the component's events heard through the recorder, and the
// kit's own folders for the test's files.
#include <EventRecorder.h>
#include <IcqSimFixture.h>
#include <Talvane.h>
#include <testsupport/TempFolder.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

} // namespace

int main() {
  testsupport::TempFolder files("talvane-kit-check");
  const std::string scenario = files.File("contacts.json");
  std::ofstream(scenario) << R"({"contacts": [{"uin": 1002, "nickname": "Bo"}]})";
  talvane::testing::TIcqSim sim(scenario);
  {
    // The recorder outlives the component that raises its events.
    talvane::testing::TEventRecorder events;
    TTalvane talvane(nullptr);
    events.Bind(talvane);
    Check(talvane.RegisterNotify(), "the component subscribes");
    Check(sim.WaitForLine("notifications on"), "icqsim sees the subscription");
    sim.Command("online 1002");
    Check(events.WaitFor("OnlineListChange 1").has_value(), "the contact's coming online is heard");
    sim.Command("file report.txt");
    Check(events.WaitFor("FileReceived [report.txt]").has_value(), "the received file is heard");
    Check(events.Entries().size() == 2, "nothing else was raised");
  }
  if (failures) return 1;
  std::printf("test kit: all checks passed\n");
  return 0;
}
