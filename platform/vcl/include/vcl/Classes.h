// The framework's non-visual core in one include.
#pragma once

#include <vcl/Closure.h>
#include <vcl/Generation.h>
#include <vcl/PublishedEvents.h>
#include <vcl/SysUtils.h>
#include <vcl/TComponent.h>
#include <vcl/TList.h>
#include <vcl/TObject.h>
#include <vcl/TObjectList.h>
#include <vcl/WinTypes.h>
