#include "state/CoreStates.h"

#include "MainComponent.h"
#include "ProductConfig.h"

namespace text::english
{
std::string getCoreUpdateDescription()
{
    const auto& name = getProductConfig().displayName;
    return "1. Plug in the power cord and turn on your " + name + ".\n2. Connect your " + name
           + " to this computer using a USB-C cable, then press \"Next.\"";
}
} // namespace text::english

void StartUpdateCoreState::enter() const
{
    mainComponent->detectAndRefreshConnectPage();
    mainComponent->showStartPage (MainComponent::ImageStatus::Connect, "", text::english::getCoreUpdateDescription(),
                                  "Next");
}

std::unique_ptr<State> StartUpdateCoreState::transition (const Event&) const
{
    return nullptr;
}
