#include "WindowManagerAtoms.h"

namespace desktop
{

// macOS has no X display: its windows always take the close request.
WindowManagerAtoms::WindowManagerAtoms() = default;

void WindowManagerAtoms::release() {}

} // namespace desktop
