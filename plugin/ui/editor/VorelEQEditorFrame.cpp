// The editor's frame loop, activity, caches and update badge.

#include "VorelEQEditor.h"

#include "SoftwareComponentCache.h"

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

bool VorelEQEditor::managesOwnImages (const juce::Component* child) const noexcept
{
    return child == nullptr || child == &graph || child == &clipStrip || child == clipOverlay.get() ||
           child == &updateAvailable || child == &tooltipWindow;
}

void VorelEQEditor::attachSoftwareCaches()
{
    for (auto* child : getChildren())
    {
        if (managesOwnImages (child) || child->getCachedComponentImage() != nullptr)
            continue;
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr ||
            dynamic_cast<vorelui::NumberControl*> (child) != nullptr || dynamic_cast<juce::Label*> (child) != nullptr)
            child->setCachedComponentImage (new vorelui::SoftwareComponentCache (*child));
    }
}

void VorelEQEditor::releaseSoftwareCaches()
{
    // In this JUCE a child's cached image is the only image the framework keeps for painting it.
    for (auto* child : getChildren())
        if (!managesOwnImages (child))
            if (auto* cache = child->getCachedComponentImage())
                cache->releaseResources();
}

std::int64_t VorelEQEditor::softwareCacheBytes() const
{
    std::int64_t bytes = 0;
    for (auto* child : getChildren())
        if (!managesOwnImages (child))
            if (auto* cache = dynamic_cast<vorelui::SoftwareComponentCache*> (child->getCachedComponentImage()))
                bytes += cache->imageBytes();
    return bytes;
}
