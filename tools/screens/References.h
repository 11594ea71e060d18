#pragma once

// Reference pictures of the pages a person sees in a run, one set per model, for the walkthrough that
// drives the real window and recognises its pages. Each picture NAME.png comes with NAME.txt:
//
//   ignore X Y W H   a region that moves or changes on its own (spinner, progress text): not compared
//   button X Y       the centre of the page's action button, in window coordinates (when it shows one)

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"

namespace screens
{

/** A main component that shows nothing of its own: the renderer calls the page operations itself. */
std::unique_ptr<MainComponent> makeIdleHost();

/** Writes the reference pictures of every model into folder; the version rows show the texts of the
    firmware folders below firmwareFolder (<slug>/version.txt and <slug>/ESP32bin/version.txt). */
bool renderReferences (const juce::File& folder, const juce::File& firmwareFolder);

} // namespace screens
