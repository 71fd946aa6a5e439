// SPDX-License-Identifier: GPL-2.0-or-later
// The conformance kit's driver for icqbridge: a contact of the bridge's account, played by
// icqbridge_peer, that does what makes the bridge push a notification. It reads the kit's
// request lines on its standard input (docs/conformance.md, "Drivers"):
//   notify N int V   the contact turns away, or available again (each line the other, with a
//                    status text of its own): the bridge pushes OnlineFullUserDataChange
//                    with the contact's number
//   file NAME        the contact sends the account a small file named NAME: the bridge
//                    pushes FileReceived with the path it saved it under
//   quit             the contact signs off and the driver ends
//
//   conform_bridge_driver PEER HOST:PORT USER@DOMAIN PASSWORD TO-JID FOLDER
#include "LineText.h"

#include <testsupport/ChildProcess.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 7) {
    std::cerr << "usage: conform_bridge_driver PEER HOST:PORT USER@DOMAIN PASSWORD TO-JID "
                 "FOLDER\n";
    return 2;
  }
  const std::string to = argv[5], folder = argv[6];
  testsupport::ChildProcess peer({argv[1]}, testsupport::ChildProcess::Stderr::Inherited);
  peer.Send("signon " + bridgetest::EscapeWord(argv[2]) + " " + bridgetest::EscapeWord(argv[3]) +
            " " + bridgetest::EscapeWord(argv[4]) + " conform");
  if (!peer.WaitForLine("signed-on")) {
    std::cerr << "conform_bridge_driver: the peer did not sign on\n";
    return 1;
  }
  bool away = false;
  int changes = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (command == "quit") break;
    if (command == "notify") {
      away = !away;
      // A status text of its own each time, so that no change looks like the one before.
      peer.Send(std::string("presence ") + (away ? "away" : "available") + " change-" +
                std::to_string(++changes));
    } else if (command == "file" && !rest.empty()) {
      const std::string path = folder + "/" + rest;
      std::ofstream(path) << "a file for the conformance kit\n";
      peer.Send("sendfile " + bridgetest::EscapeWord(to) + " " + bridgetest::EscapeWord(path) +
                " " + bridgetest::EscapeWord(rest));
      // One offer at a time, so that they arrive in the order asked for; a file fits one
      // block, which follows the acceptance at once.
      if (!peer.WaitForLine("file-accepted", std::chrono::seconds(10)))
        std::cerr << "conform_bridge_driver: " << rest << " was not sent\n";
    } else {
      std::cerr << "conform_bridge_driver: no such request: " << line << "\n";
    }
  }
  peer.Send("quit");
  peer.WaitForExit(std::chrono::seconds(5));
  return 0;
}
