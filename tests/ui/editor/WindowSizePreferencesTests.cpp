/*
 * Checks how window sizes are validated, remembered per mode and kept in a small JSON file for
 * each editor name. A preferences object reads its file when it is built, into a store shared with
 * other objects of the same file. Recording changes that store and marks it dirty; a save, whether
 * from the timer, the destructor or a direct call, writes it back and clears the mark. The tests
 * look into the store to see each stage. An object takes its path on construction, so files and
 * the folder variable must be set up before it.
 */
#include "ui/editor/WindowSizePreferences.h"

#include "support/ScopedTestFolders.h"

#include <gtest/gtest.h>

#include <climits>

using kestrumui::isValidWindowSize;
using kestrumui::WindowSizeEntry;
using kestrumui::WindowSizePreferences;

namespace
{
const juce::String editorName { "KestrumVeskWindow" };

// Reads raw bytes because loadFileAsString would strip a byte-order mark before a comparison could
// notice it. A file that cannot be read gives an empty string, so an exact comparison fails.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

// Every test gets a fresh folder, so every test starts with a store of its own.
struct WindowSizeStoreTest : ::testing::Test
{
    ScopedTestFolders folders;

    juce::File windowFile (const juce::String& name = editorName) const
    {
        return folders.folder().getChildFile (name + ".json");
    }

    // The two false arguments ask for UTF-8 without a byte-order mark, and the null line ending
    // leaves the text as given. A failed ASSERT returns from this helper only, which is also why
    // it must return void.
    void writeWindowFile (const juce::String& text) const
    {
        ASSERT_TRUE (windowFile().replaceWithText (text, false, false, nullptr));
    }

    // Switches recording on first, since recordSize refuses sizes while enabled is false. The
    // result is dropped, so the test about return values calls recordSize itself.
    static void record (WindowSizePreferences& prefs, int w, int h, int mode)
    {
        prefs.enabled = true;
        prefs.recordSize (w, h, mode);
    }

    // Other files than the window file in a folder: a leftover temporary would show here.
    static juce::StringArray otherFiles (const juce::File& folder, const juce::String& keep)
    {
        juce::StringArray names;
        // Looks at this folder only, not below it. No flag asks to ignore hidden entries, so a
        // temporary whose name starts with a dot is listed too.
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getFileName() != keep)
                names.add (entry.getFile().getFileName());
        return names;
    }
};
} // namespace

//==============================================================================
struct ValidityCase
{
    const char* name;
    int width, height, mode;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup and uses it in messages instead of dumping
// the struct's bytes, so it must stay in the namespace of its type.
void PrintTo (const ValidityCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowSizeValidity : public ::testing::TestWithParam<ValidityCase>
{
};

TEST_P (WindowSizeValidity, FollowsBoundsAndAspectRatio)
{
    const auto& c = GetParam();
    EXPECT_EQ (isValidWindowSize (c.width, c.height, c.mode), c.valid);
}

// Several limits have a case on each side: 1850 by 1000 is exactly 1.85 and passes, 1851 by 1000
// is 1.851 and fails. The two largest sizes have ratios near 1.64, so tooWide can fail only on its
// width. The lambda makes each name part of a test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Edges, WindowSizeValidity,
    ::testing::Values (
        ValidityCase { "largest", 16384, 10000, 1, true }, ValidityCase { "tooWide", 16385, 10000, 1, false },
        ValidityCase { "ratioExactly185", 1850, 1000, 0, true }, ValidityCase { "ratioAbove185", 1851, 1000, 0, false },
        ValidityCase { "ratioExactly115", 1150, 1000, 2, true }, ValidityCase { "ratioBelow115", 1149, 1000, 2, false },
        ValidityCase { "heightBelow100", 150, 99, 1, false },
        ValidityCase { "heightAbove10000", 16000, 10001, 1, false }, ValidityCase { "widthBelow100", 99, 80, 1, false },
        ValidityCase { "modeNegative", 1060, 740, -1, false }, ValidityCase { "modeAbove2", 1060, 740, 3, false },
        ValidityCase { "standardDefault", 1060, 740, 1, true },
        // Bounds come first: these products would overflow 32 bits.
        ValidityCase { "hugeWidth", INT_MAX, 10000, 1, false }, ValidityCase { "hugeHeight", 16384, INT_MAX, 1, false },
        ValidityCase { "mostNegative", INT_MIN, INT_MIN, 1, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (WindowSizeStoreTest, ResizeWritesTheExactLineAfterTheDelay)
{
    WindowSizePreferences prefs (editorName);
    EXPECT_EQ (prefs.store->file, windowFile());

    // Three changes touch two modes. A mode keeps its latest size, so 1040 by 700 gives way to
    // 1060 by 740, and the expected list has one entry for mode 0 and one for mode 1.
    record (prefs, 1000, 680, 0);
    record (prefs, 1040, 700, 1);
    record (prefs, 1060, 740, 1);
    EXPECT_FALSE (windowFile().exists()); // a gesture writes once, after it ends
    EXPECT_TRUE (prefs.isTimerRunning());
    EXPECT_EQ (prefs.getTimerInterval(), 250);

    // Called by hand, so the test needs neither a message loop nor a real wait. JUCE timers
    // repeat, so the callback has to stop the timer itself.
    prefs.timerCallback(); // as the timer fires 250 ms after the last change

    EXPECT_FALSE (prefs.isTimerRunning());
    EXPECT_FALSE (prefs.store->dirty);
    // The whole text is compared, so key order, spacing and the order of the slots all count. The
    // top-level entry repeats the size recorded last.
    EXPECT_EQ (fileBytes (windowFile()),
               "{\"version\": 1, \"width\": 1060, \"height\": 740, \"mode\": 1, \"sizes\": [{\"width\": 1000, "
               "\"height\": 680, \"mode\": 0}, {\"width\": 1060, \"height\": 740, \"mode\": 1}]}");
    EXPECT_TRUE (otherFiles (folders.folder(), windowFile().getFileName()).isEmpty());
}

TEST_F (WindowSizeStoreTest, SingleStandardSizeMatchesTheDocumentedFile)
{
    {
        WindowSizePreferences prefs (editorName);
        // No timer callback runs in this block, so the change is still pending when the object
        // goes out of scope.
        record (prefs, 1060, 740, 1);
    } // the destructor saves

    const auto bytes = fileBytes (windowFile());
    EXPECT_EQ (bytes, "{\"version\": 1, \"width\": 1060, \"height\": 740, \"mode\": 1, \"sizes\": [{\"width\": 1060, "
                      "\"height\": 740, \"mode\": 1}]}");
    EXPECT_NE ((juce::uint8) bytes[0], 0xef); // no byte-order mark
    EXPECT_FALSE (bytes.endsWithChar ('\n'));
}

// Walks through the reasons for recordSize to return false: recording is off, the size is invalid,
// it repeats the last entry, or the store already holds it as current.
TEST_F (WindowSizeStoreTest, RecordingFollowsEnabledLastEntryAndStore)
{
    WindowSizePreferences prefs (editorName);

    EXPECT_FALSE (prefs.recordSize (1060, 740, 1)) << "disabled";
    EXPECT_FALSE (prefs.store->dirty);

    prefs.enabled = true;
    // The ratio of 2.0 is above the limit of 1.85. A refused size must not become the last entry
    // either, so lastWidth keeps its initial 0.
    EXPECT_FALSE (prefs.recordSize (2000, 1000, 1)) << "invalid";
    EXPECT_EQ (prefs.lastWidth, 0);

    EXPECT_TRUE (prefs.recordSize (1060, 740, 1));
    EXPECT_FALSE (prefs.recordSize (1060, 740, 1)) << "same as the last entry";

    // Clears the mark first, so that a dirty store at the end could come only from the last
    // recordSize call.
    ASSERT_TRUE (prefs.save());
    EXPECT_FALSE (prefs.store->dirty);

    // The store already holds a size this object has not recorded: it becomes the last entry
    // without dirtying the store.
    prefs.lastWidth = 1000;
    EXPECT_FALSE (prefs.recordSize (1060, 740, 1));
    EXPECT_EQ (prefs.lastWidth, 1060);
    EXPECT_FALSE (prefs.store->dirty);
}

TEST_F (WindowSizeStoreTest, InvalidCurrentFallsBackToItsModesSlotAndIsRewritten)
{
    // The current entry has a ratio of 2.0 and is invalid, but its mode 1 still leads to a usable
    // slot, 1200 by 800 with a ratio of 1.5.
    writeWindowFile ("{\"version\": 1, \"width\": 2000, \"height\": 1000, \"mode\": 1, \"sizes\": [{\"width\": 1000, "
                     "\"height\": 680, \"mode\": 0}, {\"width\": 1200, \"height\": 800, \"mode\": 1}]}");

    WindowSizePreferences prefs (editorName);
    WindowSizeEntry current;
    ASSERT_TRUE (prefs.getCurrentSize (current));
    EXPECT_EQ (current, (WindowSizeEntry { 1200, 800, 1 }));
    // The repaired entry differs from the one on disk, so loading alone leaves the store dirty and
    // the next save writes the correction.
    EXPECT_TRUE (prefs.store->dirty);

    ASSERT_TRUE (prefs.save());
    EXPECT_EQ (fileBytes (windowFile()),
               "{\"version\": 1, \"width\": 1200, \"height\": 800, \"mode\": 1, \"sizes\": [{\"width\": 1000, "
               "\"height\": 680, \"mode\": 0}, {\"width\": 1200, \"height\": 800, \"mode\": 1}]}");
}

// Slots are indexed by mode and filled in file order, so 1100 by 700 replaces 1000 by 680 in slot
// 0. The mode 2 entry has a ratio of about 4.29 and is dropped; 17 and the array are skipped
// because they are not objects.
TEST_F (WindowSizeStoreTest, LaterSlotOfOneModeWinsAndInvalidSlotsAreDropped)
{
    writeWindowFile (
        "{\"width\": 0, \"height\": 0, \"mode\": 0, \"sizes\": [{\"width\": 1000, \"height\": 680, "
        "\"mode\": 0}, {\"width\": 1100, \"height\": 700, \"mode\": 0}, {\"width\": 3000, \"height\": 700, "
        "\"mode\": 2}, 17, [1, 2]]}");

    WindowSizePreferences prefs (editorName);
    EXPECT_EQ (prefs.store->slots[0], (WindowSizeEntry { 1100, 700, 0 }));
    EXPECT_EQ (prefs.store->slots[2], WindowSizeEntry {});

    // Mode 0's slot is valid, so the invalid current entry is repaired from it.
    EXPECT_EQ (prefs.store->current, (WindowSizeEntry { 1100, 700, 0 }));
    ASSERT_TRUE (prefs.save());
    // The rewritten file gains the version that the input lacked, and empty slots are left out of
    // the list.
    EXPECT_EQ (fileBytes (windowFile()), "{\"version\": 1, \"width\": 1100, \"height\": 700, \"mode\": 0, \"sizes\": "
                                         "[{\"width\": 1100, \"height\": 700, \"mode\": 0}]}");
}

//==============================================================================
struct DamagedFileCase
{
    const char* name;
    const char* text;
    WindowSizeEntry current; // what survives; zeros when nothing does
};

void PrintTo (const DamagedFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowSizeDamagedFile : public ::testing::TestWithParam<DamagedFileCase>
{
protected:
    ScopedTestFolders folders;
};

// None of these inputs lists any sizes, so there is no slot to repair from. An invalid current
// entry turns into zeros, and the store is not marked dirty by that.
TEST_P (WindowSizeDamagedFile, YieldsOnlyWhatIsValid)
{
    const auto& c = GetParam();
    const auto file = folders.folder().getChildFile (editorName + ".json");
    ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));

    WindowSizePreferences prefs (editorName);
    EXPECT_EQ (prefs.store->current, c.current);
    EXPECT_FALSE (prefs.store->dirty);
    // A slot may be empty or valid but nothing in between, such as a width without a height.
    for (const auto& slot : prefs.store->slots)
        EXPECT_TRUE (slot == WindowSizeEntry {} || isValidWindowSize (slot));
}

// The truncated file yields nothing, although its width was complete. In files that parse, a mode
// of true counts as 1 and a missing mode as 0, so those entries survive.
INSTANTIATE_TEST_SUITE_P (
    Files, WindowSizeDamagedFile,
    ::testing::Values (
        DamagedFileCase { "empty", "", {} }, DamagedFileCase { "randomBytes", "\x9a\xff\x01{\"w\x80\xfe]]", {} },
        DamagedFileCase { "topLevelArray", "[{\"width\": 1060, \"height\": 740, \"mode\": 1}]", {} },
        DamagedFileCase { "text", "\"1060px\"", {} }, DamagedFileCase { "true", "true", {} },
        DamagedFileCase { "hugeNumber", "1e300", {} }, DamagedFileCase { "negative", "-5", {} },
        DamagedFileCase { "truncated", "{\"width\": 1060, \"height\": 74", {} },
        // Members read as integers: text by its leading number, numbers truncated.
        DamagedFileCase { "widthAsText", "{\"width\": \"1060px\", \"height\": 740, \"mode\": 1}", { 1060, 740, 1 } },
        DamagedFileCase { "fractions", "{\"width\": 1060.9, \"height\": 740.2, \"mode\": 1.7}", { 1060, 740, 1 } },
        DamagedFileCase { "modeTrueIsOne", "{\"width\": 1060, \"height\": 740, \"mode\": true}", { 1060, 740, 1 } },
        DamagedFileCase { "missingMode", "{\"width\": 1060, \"height\": 740}", { 1060, 740, 0 } },
        // Beyond 32 bits nothing wraps round into range: 4294968356 is 2^32 + 1060.
        DamagedFileCase { "widthBeyond32Bits", "{\"width\": 4294968356, \"height\": 740, \"mode\": 1}", {} },
        DamagedFileCase { "textBeyond32Bits", "{\"width\": \"4294968356\", \"height\": 740, \"mode\": 1}", {} },
        DamagedFileCase { "widthHuge", "{\"width\": 1e300, \"height\": 740, \"mode\": 1}", {} },
        DamagedFileCase { "widthNegative", "{\"width\": -5, \"height\": 740, \"mode\": 1}", {} },
        DamagedFileCase { "widthObject", "{\"width\": {\"a\": 1}, \"height\": 740, \"mode\": 1}", {} }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (WindowSizeStoreTest, DeeplyNestedFileIsIgnoredWithoutExhaustingTheStack)
{
    // Gives 200000 levels in 400000 characters. A parser that calls itself once per level could
    // use up the stack, so the depth has to be noticed before parsing goes that far.
    const auto deep = juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000);
    struct Case
    {
        const char* fileName; // one file, so one store, per case
        juce::String text;
    };
    // JUCE's parser reads single-quoted strings too: a double quote inside one opens no string.
    const Case cases[] = {
        { "BareNesting", deep },
        { "NestingAfterSingleQuotedDoubleQuote", "['\"', " + deep + "]" },
    };
    // In the second case, a depth check that took the double quote for the start of a string would
    // pass over the brackets after it and count a single level.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        ASSERT_TRUE (windowFile (c.fileName).replaceWithText (c.text, false, false, nullptr));
        WindowSizePreferences prefs (c.fileName);
        EXPECT_EQ (prefs.store->current, WindowSizeEntry {});
    }
}

//==============================================================================
struct PrefsDirCase
{
    const char* name;
    const char* value; // "<root>" stands for the test folder
    // The test folder serves as the home folder here: both the default .config path and a leading
    // ~ resolve below it.
    const char* expectedRelativeToHome;
};

void PrintTo (const PrefsDirCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowSizeFileLocation : public ::testing::TestWithParam<PrefsDirCase>
{
protected:
    ScopedTestFolders folders;
};

TEST_P (WindowSizeFileLocation, PrefsDirReplacesTheFolderOnlyWhenAbsolute)
{
    const auto& c = GetParam();
    const auto home = folders.folder().getFullPathName();
    ::setenv ("KESTRUM_UI_PREFS_DIR", juce::String (c.value).replace ("<root>", home).toRawUTF8(), 1);

    EXPECT_EQ (WindowSizePreferences::fileForName (editorName).getFullPathName(),
               home + "/" + c.expectedRelativeToHome);
}

// A relative or empty value falls back to the default folder. A path starting with ~ counts as
// absolute because it expands to the home folder, so ~/p gives p below it.
INSTANTIATE_TEST_SUITE_P (
    Variable, WindowSizeFileLocation,
    ::testing::Values (PrefsDirCase { "absolute", "<root>/prefs", "prefs/KestrumVeskWindow.json" },
                       PrefsDirCase { "relativeIgnored", "prefs", ".config/Kestrum Plugins/KestrumVeskWindow.json" },
                       PrefsDirCase { "emptyIgnored", "", ".config/Kestrum Plugins/KestrumVeskWindow.json" },
                       PrefsDirCase { "homeRelative", "~/p", "p/KestrumVeskWindow.json" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (WindowSizeStoreTest, EditorsOfOneFileShareOneStoreReadOnce)
{
    WindowSizePreferences first (editorName);
    record (first, 1060, 740, 1);
    ASSERT_TRUE (first.save());

    // The file changes behind the process's back: the shared store, not the file, holds.
    writeWindowFile ("{\"width\": 1320, \"height\": 900, \"mode\": 2}");

    // The text written above is a valid size, so a store that read the file again would hold 1320
    // by 900 and fail the checks below.
    WindowSizePreferences second (editorName);
    // Compares the pointers, not the contents: both objects must use the same store.
    EXPECT_EQ (second.store, first.store);
    EXPECT_EQ (second.store->current, (WindowSizeEntry { 1060, 740, 1 }));

    record (second, 1000, 680, 0);
    WindowSizeEntry seenByFirst;
    ASSERT_TRUE (first.getCurrentSize (seenByFirst));
    EXPECT_EQ (seenByFirst, (WindowSizeEntry { 1000, 680, 0 }));

    // The dirty mark belongs to the shared store, so this save settles the change for first as
    // well.
    ASSERT_TRUE (second.save());
    EXPECT_TRUE (first.save()); // clean: nothing more to write
    EXPECT_TRUE (otherFiles (folders.folder(), windowFile().getFileName()).isEmpty());
}

TEST_F (WindowSizeStoreTest, FoldersDifferingOnlyInCaseKeepTheirOwnStores)
{
    // Neither folder exists yet; the saves create them. The file system must tell A from a, or
    // both saves would land in one file.
    const auto upper = folders.folder().getChildFile ("A");
    const auto lower = folders.folder().getChildFile ("a");

    ::setenv ("KESTRUM_UI_PREFS_DIR", upper.getFullPathName().toRawUTF8(), 1);
    WindowSizePreferences inUpper (editorName);
    ::setenv ("KESTRUM_UI_PREFS_DIR", lower.getFullPathName().toRawUTF8(), 1);
    // The path of inUpper was fixed when it was built, so the changed variable affects only this
    // later object.
    WindowSizePreferences inLower (editorName);

    EXPECT_NE (inUpper.store, inLower.store);

    record (inUpper, 1060, 740, 1);
    record (inLower, 1320, 900, 2);
    ASSERT_TRUE (inUpper.save());
    ASSERT_TRUE (inLower.save());

    EXPECT_TRUE (fileBytes (upper.getChildFile (editorName + ".json")).contains ("\"width\": 1060"));
    EXPECT_TRUE (fileBytes (lower.getChildFile (editorName + ".json")).contains ("\"width\": 1320"));
}

TEST_F (WindowSizeStoreTest, FolderThatCannotBeCreatedKeepsTheStoreDirtyUntilASaveSucceeds)
{
    // A plain file where the folder's parent should be: no folder can be made there, whoever runs.
    const auto blocker = folders.folder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto folder = blocker.getChildFile ("prefs");
    ::setenv ("KESTRUM_UI_PREFS_DIR", folder.getFullPathName().toRawUTF8(), 1);

    WindowSizePreferences prefs (editorName);
    record (prefs, 1060, 740, 1);

    EXPECT_FALSE (prefs.save());
    EXPECT_TRUE (prefs.store->dirty);
    EXPECT_FALSE (prefs.save()); // every later save tries again
    EXPECT_TRUE (prefs.store->dirty);
    EXPECT_EQ (prefs.store->current, (WindowSizeEntry { 1060, 740, 1 }));

    // With the plain file gone, blocker and prefs can both be created as folders. No size is
    // recorded again, so the one written must have survived the failed saves.
    ASSERT_TRUE (blocker.deleteFile());
    EXPECT_TRUE (prefs.save());
    EXPECT_FALSE (prefs.store->dirty);
    EXPECT_TRUE (fileBytes (folder.getChildFile (editorName + ".json")).contains ("\"width\": 1060"));
}

TEST_F (WindowSizeStoreTest, FailedWriteLeavesNoTemporaryAndStaysDirty)
{
    // A folder with content in place of the file: the move over it fails after the temporary
    // was written.
    ASSERT_TRUE (windowFile().getChildFile ("inside").create());

    WindowSizePreferences prefs (editorName);
    record (prefs, 1060, 740, 1);

    EXPECT_FALSE (prefs.save());
    EXPECT_TRUE (prefs.store->dirty);
    // The blocking folder has the window file's own name and is left out of the list, so an entry
    // here would be a leftover temporary.
    EXPECT_TRUE (otherFiles (folders.folder(), windowFile().getFileName()).isEmpty());
    EXPECT_TRUE (windowFile().isDirectory());

    // Removing the obstacle is enough for the retry, since the store kept both the size and its
    // dirty mark.
    ASSERT_TRUE (windowFile().deleteRecursively());
    EXPECT_TRUE (prefs.save());
    EXPECT_TRUE (otherFiles (folders.folder(), windowFile().getFileName()).isEmpty());
}
