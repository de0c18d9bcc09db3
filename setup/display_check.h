// Whether a window can be shown at all, decided before Qt is started: Qt
// ends the process when the platform it picks finds no display. Shared by
// the setup library and the schema editor; it needs nothing of Qt.
#pragma once

#include <string>

namespace tvdisplay {

// The platform to give Qt ("" for Qt's own choice, "wayland" when only a
// Wayland display answers); false with the reason in `why` when Qt would
// find no display; the reason then begins "no display available".
// QT_QPA_PLATFORM is honoured.
bool choose_platform(std::string* platform, std::string* why);

} // namespace tvdisplay
