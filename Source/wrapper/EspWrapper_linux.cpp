// On Linux the application folder's esptool starts the owner's own esptool, which it may refuse.

#include "wrapper/EspWrapper.h"

bool esp::detail::toolIsLauncher()
{
    return true;
}
