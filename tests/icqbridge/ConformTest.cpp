// SPDX-License-Identifier: GPL-2.0-or-later
// The conformance kit against icqbridge on its private prosody, with a contact of the
// account (conform_bridge_driver) making it push notifications: every check must pass or be
// skipped for a reason the report gives.
#include "PrivateNetwork.h"
#include "Prosody.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += "\n  " + line;
  return text;
}

TEST(BridgeConformance, EveryCheckPasses) {
  ASSERT_TRUE(bridgetest::InPrivateNetwork()) << "run through netns-run.sh";
  bridgetest::Prosody server;
  server.AddAccount("alice", "alice-secret");
  server.AddAccount("bob", "bob-secret");
  server.AddGroup("Friends", {"alice=Alice", "bob=Bob"});
  server.Start();

  testsupport::TempFolder folder("icqbridge-conform");
  ::mkdir(folder.File("socket").c_str(), 0700);
  ::mkdir(folder.File("files").c_str(), 0700);
  const std::string config = folder.File("bridge.json");
  std::ofstream(config) << "{\"protocol\": \"xmpp\", \"user\": \"alice@localhost\", "
                           "\"password\": \"alice-secret\", \"server\": \""
                        << server.Host() << "\", \"port\": " << server.Port()
                        << ", \"security\": \"opportunistic_tls\", \"plaintext_auth\": true, "
                           "\"data_dir\": \""
                        << folder.File("data") << "\", \"download_dir\": \""
                        << folder.File("downloads") << "\"}";
  ::chmod(config.c_str(), 0600);
  const std::string socket = folder.File("socket/api.sock");
  testsupport::ChildProcess bridge({ICQBRIDGE_PATH, "--config", config, "--socket", socket},
                                   testsupport::ChildProcess::Stderr::Captured);
  ASSERT_TRUE(bridge.WaitForLine("icqbridge: signed on as alice@localhost", 10s))
      << Joined(bridge.Lines());

  // The contact's presence changes fold into one backlog item per contact; 1,500 of them
  // pass what a subscriber's transport holds. Files travel in-band, so few are sent.
  const std::string driver = std::string(CONFORM_DRIVER_PATH) + " " + PEER_PATH + " " +
                             server.Address() + " bob@localhost bob-secret alice@localhost " +
                             folder.File("files");
  testsupport::ChildProcess kit({CONFORM_KIT_PATH, "--socket", socket, "--driver", driver,
                                 "--flood", "1500", "--file-every", "500", "--wait-ms", "20000"},
                                testsupport::ChildProcess::Stderr::Captured);
  const int status = kit.ExitCode();
  std::vector<std::string> failed;
  for (const std::string &line : kit.Lines())
    if (line.rfind("FAIL ", 0) == 0) failed.push_back(line);
  EXPECT_TRUE(failed.empty()) << Joined(failed);
  EXPECT_EQ(0, status) << "the report:" << Joined(kit.Lines())
                       << "\nthe bridge said:" << Joined(bridge.Lines());
  // The report names the bridge, as its Welcome does.
  bool named = false;
  for (const std::string &line : kit.Lines())
    named = named || (line.rfind("PASS greeting.welcome", 0) == 0 &&
                      line.find("alice@localhost") != std::string::npos);
  EXPECT_TRUE(named) << Joined(kit.Lines());
}

} // namespace
