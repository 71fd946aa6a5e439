// Binds every event of a component and writes each one it receives as a line.
#pragma once

#include <Talvane.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

class EventRecorder : public TObject {
public:
  void Bind(TTalvane &component) {
    component.OnOnlineListChange = TOnlineListChangeEvent(this, &EventRecorder::OnlineListChange);
    component.OnOnlineFullUserDataChange =
        TOnlineFullUserDataChangeEvent(this, &EventRecorder::OnlineFullUserDataChange);
    component.OnAppBarStateChange = TAppBarStateChangeEvent(this, &EventRecorder::AppBarState);
    component.OnOnlinePlacementChange =
        TOnlinePlacementChangeEvent(this, &EventRecorder::OnlinePlacementChange);
    component.OnOwnerChange = TOwnerChangeEvent(this, &EventRecorder::OwnerChange);
    component.OnOwnerFullUserDataChange =
        TOwnerFullUserDataChangeEvent(this, &EventRecorder::OwnerFullUserDataChange);
    component.OnOnlineListHandleChange =
        TOnlineListHandleChangeEvent(this, &EventRecorder::OnlineListHandleChange);
    component.OnFileReceived = TFileReceivedEvent(this, &EventRecorder::FileReceived);
  }

  std::vector<std::string> events;

private:
  void Add(const std::string &line) { events.push_back(line); }
  void OnlineListChange(int iType) { Add("OnOnlineListChange(" + std::to_string(iType) + ")"); }
  void OnlineFullUserDataChange(int UserID) {
    Add("OnOnlineFullUserDataChange(" + std::to_string(UserID) + ")");
  }
  void AppBarState(int iDockingState) {
    Add("OnAppBarStateChange(" + std::to_string(iDockingState) + ")");
  }
  void OnlinePlacementChange() { Add("OnOnlinePlacementChange()"); }
  void OwnerChange(int UserID) { Add("OnOwnerChange(" + std::to_string(UserID) + ")"); }
  void OwnerFullUserDataChange() { Add("OnOwnerFullUserDataChange()"); }
  void OnlineListHandleChange(TEventWindowHandle hWindow) {
    std::ostringstream text;
    text << "OnOnlineListHandleChange(0x" << std::hex << reinterpret_cast<std::uintptr_t>(hWindow)
         << ")";
    Add(text.str());
  }
  void FileReceived(const String &filename) { Add("OnFileReceived(\"" + filename + "\")"); }
};
