// The console example's own test: TEventPrinter against an icqsim started for it with a
// scenario of its own, through the client library, as the application runs for real.
#include "EventPrinter.h"

#include <IcqSimFixture.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

#ifndef SCENARIO
#error "SCENARIO must name the test's scenario file"
#endif

namespace {

// A stream buffer that the printer writes to from the notification thread while the test
// waits for what it expects.
class TWatchedOutput : public std::stringbuf {
public:
  bool WaitFor(const std::string &text, std::chrono::seconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(text) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

protected:
  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += str();
    str("");
    changed_.notify_all();
    return 0;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

int failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

} // namespace

int main() {
  talvane::testing::TIcqSim sim(SCENARIO);
  TWatchedOutput output;
  std::ostream out(&output);
  {
    TEventPrinter printer(out);
    Check(printer.Start(), "the printer starts against icqsim");
    Check(output.WaitFor("owner 500 Owner, client version 7"), "the scenario's owner and version");
    Check(output.WaitFor("online: 1 1001(Ana)"), "only Ana is online at first");
    Check(sim.WaitForLine("notifications on"), "icqsim sees the subscription");

    sim.Command("online 1002");
    Check(output.WaitFor("online: 2 1001(Ana) 1002(Bo)"), "Bo's coming online is printed");
    sim.Command("file report.txt");
    Check(output.WaitFor("file received: report.txt"), "a received file is printed");

    Check(printer.Talvane->SendMessage(1002, "hello Bo") == TRUE, "the message goes out");
    Check(sim.WaitForLine("message to 1002: \"hello Bo\""), "icqsim gets the message");
  }
  Check(sim.WaitForLine("notifications off"), "the printer's end unsubscribes");

  if (failures != 0) {
    std::fprintf(stderr, "what the printer wrote:\n%s", output.Text().c_str());
    return 1;
  }
  std::printf("event printer against icqsim: all checks passed\n");
  return 0;
}
