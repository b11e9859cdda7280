// The kiosk window of a build made with the WebKitGTK window (LANE_KIOSK_WINDOW): a GTK window
// of the lane's own showing the customer page, full screen unless asked otherwise.
#pragma once

#include <functional>

#include "apps/lane/cmd/kiosk.h"
#include "core/base/error.h"
#include "core/base/log.h"

namespace cmd {

// Shows the window on the display of this session and runs it until it closes (its close
// function, the window manager, or the page's own window.close()), then returns none. ready is
// called once the window is up, with the function that closes it: from any thread, more than
// once, also after the window has gone. An error when there is no display to show it on:
// nothing was shown and ready was not called. Call from one thread only.
base::Status RunKioskWindow(const WindowRequest& request, const std::function<void(CloseWindow)>& ready,
                            base::Logger& log);

}  // namespace cmd
