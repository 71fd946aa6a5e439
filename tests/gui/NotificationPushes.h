// The eight notifications as the GUI tests push them through icqsim's console, each with the
// line the Exerciser's event log must show for it.
#pragma once

struct NotificationPush {
  const char *command;
  const char *line;
};

inline constexpr NotificationPush kNotificationPushes[] = {
    {"online 2345", "OnOnlineListChange, iType = 1"},
    {"user 1234 city Paris", "OnOnlineFullUserDataChange, UserID = 1234"},
    {"dock 2", "OnAppBarStateChange, DockingState = 2"},
    {"place 1", "OnOnlinePlacementChange"},
    {"owner 100000", "OnOwnerChange"},
    {"me city Rome", "OnOwnerFullUserDataChange"},
    {"hwnd 77", "OnOnlineListHandleChange"},
    {"file photo.jpg", "OnFileReceived, filename = photo.jpg"},
};
