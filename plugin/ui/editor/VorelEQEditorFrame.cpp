// The editor's frame loop, activity, view state, caches and update badge.

#include "VorelEQEditor.h"

#include "processor/VorelEQProcessor.h"

void VorelEQEditor::visibilityChanged()
{
    updateRealtimeUiActivity (true);
}

void VorelEQEditor::parentHierarchyChanged()
{
    updateRealtimeUiActivity (true);
}

void VorelEQEditor::timerCallback() {}

void VorelEQEditor::updateRealtimeUiActivity (bool) {}

void VorelEQEditor::updateFrame (bool, double) {}

void VorelEQEditor::lookAndFeelChanged() {}

bool VorelEQEditor::keyPressed (const juce::KeyPress&)
{
    return false;
}

void VorelEQEditor::resized() {}

void VorelEQEditor::applySavedUiState() {}

void VorelEQEditor::pushUiStateToProcessor (bool) {}

void VorelEQEditor::setDisplayQuality (int, bool) {}

void VorelEQEditor::attachSoftwareCaches() {}

void VorelEQEditor::releaseSoftwareCaches()
{
    for (auto* child : getChildren())
    {
        if (child == &clipStrip || child == &graph || child == clipOverlay.get() || child == &updateAvailable ||
            child == &tooltipWindow)
            continue;
        if (auto* cache = child->getCachedComponentImage())
            cache->releaseResources();
    }
}

void VorelEQEditor::refreshPresetList() {}

void VorelEQEditor::refreshUpdateIndicator() {}
