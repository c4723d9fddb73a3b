#include "ScopedTestFolders.h"

#include <cstdlib>

ScopedTestFolders::ScopedTestFolders()
{
    // A random name, retried on the rare clash, so tests in parallel processes never share one.
    juce::Random random;
    for (;;)
    {
        root = juce::File ("/tmp").getChildFile ("vesk-test-" + juce::String::toHexString (random.nextInt64()));
        if (!root.exists() && root.createDirectory())
            break;
    }

    saveAndSet (prefsDir, root.getFullPathName());
    saveAndSet (home, root.getFullPathName());
    saveAndSet (disableUpdates, "1");
}

ScopedTestFolders::~ScopedTestFolders()
{
    restore (disableUpdates);
    restore (home);
    restore (prefsDir);

    // Tests may leave a folder read-only to provoke write failures; open it up before deleting.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        entry.getFile().setReadOnly (false, false);
    root.setReadOnly (false, false);
    root.deleteRecursively();
}

void ScopedTestFolders::saveAndSet (SavedVariable& saved, const juce::String& newValue)
{
    if (const char* value = std::getenv (saved.name))
    {
        saved.wasSet = true;
        saved.value = value;
    }
    ::setenv (saved.name, newValue.toRawUTF8(), 1);
}

void ScopedTestFolders::restore (const SavedVariable& saved)
{
    if (saved.wasSet)
        ::setenv (saved.name, saved.value.c_str(), 1);
    else
        ::unsetenv (saved.name);
}
