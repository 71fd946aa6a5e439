#pragma once

#include <span>

// One published event of a component class, as a designer lists it.
struct TEventInfo {
  const char *Name;     // "OnOnlineListChange"
  const char *TypeName; // "TOnlineListChangeEvent"
  const char *Params;   // "iType: Integer", empty when the event has none
};

using TEventInfoList = std::span<const TEventInfo>;
