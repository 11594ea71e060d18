#include "Spinner.h"

#include "BinaryData.h"

namespace
{
// Six degrees, one step of the 60-step turn.
constexpr float kRadiansPerStep = 0.10471976f;
} // namespace

Spinner::Spinner()
    : image (juce::ImageFileFormat::loadFrom (BinaryData::loading_loop_rim_png,
                                              static_cast<size_t> (BinaryData::loading_loop_rim_pngSize)))
{
    // Decoration for screen readers: the page's own text says what the updater is busy with.
    setAccessible (false);
}

Spinner::~Spinner()
{
    stopTimer();
}

void Spinner::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    updateTurning();
}

void Spinner::updateTurning()
{
    if (! isShowing())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (kFrameIntervalMs);
}

void Spinner::timerCallback()
{
    // A window taken off the desktop tells its components nothing: a spinner no longer on screen stops here.
    if (! isShowing())
        return stopTimer();
    repaint();
    step = (step + 1) % kStepsPerTurn;
}

void Spinner::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    const auto w = static_cast<float> (image.getWidth());
    const auto h = static_cast<float> (image.getHeight());
    const auto transform = juce::AffineTransform::translation (-w * 0.5f, -h * 0.5f)
                               .rotated (static_cast<float> (step) * kRadiansPerStep)
                               .translated (w * 0.5f, h * 0.5f)
                               .scaled (static_cast<float> (getWidth()) / w, static_cast<float> (getHeight()) / h);
    g.drawImageTransformed (image, transform, false);
}
