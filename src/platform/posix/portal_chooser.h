// The desktop's folder chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser.OpenFile with `directory`), over the
// session bus with libdbus. The call returns a request handle at once; the
// answer comes as that request's Response signal once the player closes
// the chooser.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace korvas {

// Shows the chooser and waits for the player; kUnavailable when there is
// no session bus or no portal, or the portal failed.
FolderChoice ChooseFolderThroughPortal(std::string_view title, std::string_view startFolder);

}  // namespace korvas
