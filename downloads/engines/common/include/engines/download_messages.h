// The download window messages: from the engines and the worker thread to the BB page, and
// inside the page. Every engine message carries the port index in lParam.
#pragma once

#include "platform/message.h"

// Posted by the package engine's status callback; lParam is a heap copy of PackageStatusInfo
// that the page owns from then on.
#define WM_DL_PACKAGE_STATUS (WM_USER + 1)   // 0x401
// The page's own status text (wParam: wide text).
#define WM_DL_PAGE_TEXT (WM_USER + 2)        // 0x402
#define WM_DL_PROGRESS_RANGE (WM_USER + 4)   // 0x404, wParam: total count
#define WM_DL_PROGRESS_COUNT (WM_USER + 5)   // 0x405, wParam: count
#define WM_DL_NOOP (WM_USER + 6)             // 0x406
#define WM_DL_LOG_TEXT (WM_USER + 7)         // 0x407, wParam: wide text for the device list
// An engine's status text (wParam: const wchar_t*, valid while the message is handled).
#define WM_DL_STATUS_TEXT (WM_USER + 0x3FC)  // 0x7FC (2044)
// Progress of the current phase, 0 to 100.
#define WM_DL_PROGRESS_STEP (WM_USER + 0x3FD)  // 0x7FD (2045)
// Progress of the whole download: done / total x 1000, truncated.
#define WM_DL_PROGRESS (WM_USER + 0x3FE)     // 0x7FE (2046)
// The verdict: wParam 0 reset, 1 failure, 2 success.
#define WM_DL_RESULT (WM_USER + 0x3FF)       // 0x7FF (2047)
// The download type found: 1 primary boot loader (emergency download), 2 secondary (upgrade).
#define WM_DL_DLOAD_PORT (WM_USER + 0x400)   // 0x800 (2048)
