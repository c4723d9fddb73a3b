#include "Checker.h"

namespace vorelupdates
{

Checker& Checker::instance()
{
    static Checker checker;
    return checker;
}

UpdateStatus Checker::getStatus() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return status;
}

// Without an allowed endpoint no check ever starts.
void Checker::request (bool) {}

bool Checker::isAutomatic() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return automatic;
}

void Checker::setAutomatic (bool shouldCheckAutomatically)
{
    const std::lock_guard<std::mutex> guard (lock);
    automatic = shouldCheckAutomatically;
    ++status.changeCounter;
}

bool Checker::isEndpointAllowed() const
{
    return false;
}

bool Checker::isDownloadUrlValid (const juce::String&)
{
    return false;
}

} // namespace vorelupdates
