// Binds every event of a component and writes each one it receives as a line.
#pragma once

#include <Talvane.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The events are bound to this object's address, so a recorder must stay in place for as long as
// the component may raise them. A copy would not receive anything by itself.
class TEventRecorder : public TObject {
public:
  void Bind(TTalvane &component) {
    component.OnOnlineListChange = TOnlineListChangeEvent(this, &TEventRecorder::OnlineListChange);
    component.OnOnlineFullUserDataChange =
        TOnlineFullUserDataChangeEvent(this, &TEventRecorder::OnlineFullUserDataChange);
    component.OnAppBarStateChange = TAppBarStateChangeEvent(this, &TEventRecorder::AppBarState);
    component.OnOnlinePlacementChange =
        TOnlinePlacementChangeEvent(this, &TEventRecorder::OnlinePlacementChange);
    component.OnOwnerChange = TOwnerChangeEvent(this, &TEventRecorder::OwnerChange);
    component.OnOwnerFullUserDataChange =
        TOwnerFullUserDataChangeEvent(this, &TEventRecorder::OwnerFullUserDataChange);
    component.OnOnlineListHandleChange =
        TOnlineListHandleChangeEvent(this, &TEventRecorder::OnlineListHandleChange);
    component.OnFileReceived = TFileReceivedEvent(this, &TEventRecorder::FileReceived);
  }

  // The lines in order of arrival, open to the test to read or clear. No lock guards them, so
  // events must not arrive while another thread uses the list.
  std::vector<std::string> Events;

private:
  // Every handler ends here with the event's name and its arguments in brackets: OwnerChange(1003)
  // adds "OnOwnerChange(1003)".
  void Add(const std::string &line) { Events.push_back(line); }
  void OnlineListChange(int iType) { Add("OnOnlineListChange(" + std::to_string(iType) + ")"); }
  void OnlineFullUserDataChange(int UserID) {
    Add("OnOnlineFullUserDataChange(" + std::to_string(UserID) + ")");
  }
  // The line carries the name of the event, OnAppBarStateChange, not that of this method.
  void AppBarState(int iDockingState) {
    Add("OnAppBarStateChange(" + std::to_string(iDockingState) + ")");
  }
  void OnlinePlacementChange() { Add("OnOnlinePlacementChange()"); }
  void OwnerChange(int UserID) { Add("OnOwnerChange(" + std::to_string(UserID) + ")"); }
  void OwnerFullUserDataChange() { Add("OnOwnerFullUserDataChange()"); }
  void OnlineListHandleChange(TEventWindowHandle hWindow) {
    // Written as an integer, because the text of a streamed pointer differs between libraries:
    // handle 0xcafe gives "0xcafe" and null gives "0x0". The stream is local, so the switch to hex
    // affects nothing else.
    std::ostringstream text;
    text << "OnOnlineListHandleChange(0x" << std::hex << reinterpret_cast<std::uintptr_t>(hWindow)
         << ")";
    Add(text.str());
  }
  // The quotes make an empty name visible, as OnFileReceived(""). Quotes within a name are not
  // escaped.
  void FileReceived(const String &filename) { Add("OnFileReceived(\"" + filename + "\")"); }
};
