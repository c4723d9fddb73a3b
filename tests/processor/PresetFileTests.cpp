// Preset files: written through a temporary file, refused with a clear message when too
// large, of the wrong kind or version, and loaded as one "Load settings" step.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// GoogleTest builds a new fixture object per test, so each test has its own processor and its own
// empty folder. Tests that need a second, untouched processor make a plain ProcessorFixtureBase
// beside this one.
class PresetFiles : public ::testing::Test, public ProcessorFixtureBase
{
protected:
    void SetUp() override
    {
        // The random suffix keeps test runs in separate processes apart, and
        // getNonexistentChildFile adds a number should the name exist already.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("VeskPresetFileTests" + juce::String::toHexString (
                                                                           juce::Random::getSystemRandom().nextInt64()),
                                               {}, false);
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // A preset file holding band 1 at the given gain, padded with trailing spaces to size bytes.
    juce::File presetOfSize (const juce::String& name, juce::int64 size, int version = 2) const
    {
        juce::String text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VOREL_PARAMETERS presetVersion=\"" << version
             << "\">\n  <PARAM id=\"band01_gain\" value=\"-7.5\"/>\n</VOREL_PARAMETERS>\n";
        const auto file = folder.getChildFile (name);
        // The padding is counted in bytes, and a space is one byte in UTF-8. With a one-digit
        // version the text is 137 bytes, so a size of 300 asks for 163 spaces. A size below the
        // text's own length cannot shorten the file.
        const auto padding = (int) (size - (juce::int64) text.getNumBytesAsUTF8());
        // The explicit line ending matters: JUCE would otherwise write each line break as two
        // bytes, and the file would be larger than size.
        file.replaceWithText (text + juce::String::repeatedString (" ", padding), false, false, "\n");
        return file;
    }

    // Folders count as well as files, but only direct children do, so the contents of a subfolder
    // do not show here.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    juce::File folder;
};
} // namespace

TEST_F (PresetFiles, SaveAndLoadRestoreTheParametersAndLabel)
{
    setBand (3, "gain", 5.5f);
    set ("clipEnabled", 1.0f);
    const auto file = folder.getChildFile ("My Mix.voreleq");
    const auto saved = processor->savePresetFile (file);
    ASSERT_TRUE (saved) << saved.errorMessage;
    EXPECT_EQ (saved.file, file);
    EXPECT_EQ (processor->getPresetName(), ""); // the editor sets the label after a save

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VOREL_PARAMETERS"));
    EXPECT_EQ (xml->getIntAttribute ("presetVersion"), 2);
    EXPECT_EQ (xml->getNumChildElements(), numParameters);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml"));

    ProcessorFixtureBase other;
    // Both counters are read before the load and compared by difference, since nothing here fixes
    // their starting values. One load moves the serial by one and the sequence by two, which
    // leaves the sequence odd or even as it was.
    const auto serial = other.processor->presetSerial.load();
    const auto sequence = other.processor->stateLoadSequence.load();
    const auto loaded = other.processor->loadPresetFile (file);
    ASSERT_TRUE (loaded) << loaded.errorMessage;
    EXPECT_NEAR (other.bandValue (3, "gain"), 5.5f, valueTolerance);
    EXPECT_EQ (other.value ("clipEnabled"), 1.0f);
    EXPECT_EQ (other.processor->getPresetName(), "My Mix");
    EXPECT_EQ (other.processor->getPresetMenuId(), 0);
    EXPECT_EQ (other.processor->presetSerial.load(), serial + 1);
    EXPECT_EQ (other.processor->stateLoadSequence.load(), sequence + 2);
    EXPECT_EQ (other.processor->undoManager.getUndoDescription(), "Load settings");

    other.processor->undoManager.undo();
    EXPECT_NEAR (other.bandValue (3, "gain"), 0.0f, valueTolerance);
}

TEST_F (PresetFiles, LoadsUpToOneMegabyteAndRefusesMore)
{
    // The limit itself is still accepted: this file has exactly maxPresetFileBytes bytes, the
    // refused one below a single byte more.
    const auto largest = presetOfSize ("largest.voreleq", maxPresetFileBytes);
    ASSERT_EQ (largest.getSize(), maxPresetFileBytes);
    EXPECT_TRUE (processor->loadPresetFile (largest));
    EXPECT_NEAR (bandValue (0, "gain"), -7.5f, valueTolerance);

    processor->setPresetName ("Before", 3);
    const auto tooLarge = presetOfSize ("tooLarge.voreleq", maxPresetFileBytes + 1);
    const auto result = processor->loadPresetFile (tooLarge);
    EXPECT_FALSE (result);
    EXPECT_TRUE (result.errorMessage.contains ("larger than 1 MB")) << result.errorMessage;
    EXPECT_EQ (processor->getPresetName(), "Before");
}

TEST_F (PresetFiles, RefusedFilesChangeNothing)
{
    const auto write = [this] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    };
    // Raw bytes are needed for text that a juce::String should not hold, such as invalid UTF-8.
    // The length comes from strlen, so the data must not contain a zero byte.
    const auto writeBytes = [this] (const char* name, const char* bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes, std::strlen (bytes));
        return file;
    };

    // Each file is paired with a part of the message it must cause. The files are written while
    // this array is built, before the state to compare with is recorded. A preset without a
    // version attribute gets the same message as one that says version 0.
    const std::pair<juce::File, const char*> cases[] = {
        { presetOfSize ("v3.voreleq", 300, 3), "version 3" },
        { presetOfSize ("v0.voreleq", 300, 0), "version 0" },
        { write ("noVersion.voreleq", "<VOREL_PARAMETERS><PARAM id=\"band01_gain\" value=\"3\"/></VOREL_PARAMETERS>"),
          "version 0" },
        { write ("otherRoot.voreleq", "<VOREL_EQ_STATE presetVersion=\"2\"/>"), "not a Kestrum VESK preset" },
        { write ("notXml.voreleq", "gain = 3 dB"), "not valid XML" },
        // A processing instruction before text inside an element would never return from JUCE's parser.
        { write ("instruction.voreleq", "<?xml version=\"1.0\"?><VOREL_PARAMETERS presetVersion=\"2\"><?x?>b"
                                        "</VOREL_PARAMETERS>"),
          "not valid XML" },
        { write ("truncated.voreleq", "<VOREL_PARAMETERS presetVersion=\"2\"><PARAM id=\"band01_gain\" val"),
          "not valid XML" },
        // Bytes that are not UTF-8 in the closing tag would carry JUCE's parser past the text's end.
        { writeBytes ("brokenUtf8.voreleq", "<VOREL_PARAMETERS presetVersion=\"2\"></VOREL_PARAMETERS\xff\xff\xff\xff>"),
          "not valid XML" },
        { folder.getChildFile ("missing.voreleq"), "does not exist" },
    };

    setBand (0, "gain", 2.0f);
    processor->setPresetName ("Before", 3);
    // copyState flushes pending parameter changes into the state tree, and that can record undo
    // steps. It has to come before the history is cleared, or the gain change above could turn up
    // later and make canUndo true.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    const auto values = allValues();
    const auto serial = processor->presetSerial.load();

    for (const auto& [file, reason] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        const auto result = processor->loadPresetFile (file);
        EXPECT_FALSE (result);
        EXPECT_TRUE (result.errorMessage.contains (reason)) << result.errorMessage;
        EXPECT_EQ (allValues(), values);
        EXPECT_EQ (processor->getPresetName(), "Before");
        EXPECT_EQ (processor->presetSerial.load(), serial);
        EXPECT_FALSE (processor->undoManager.canUndo());
    }

    // Version 1 files are still read, and so is text in other scripts.
    EXPECT_TRUE (processor->loadPresetFile (presetOfSize ("v1.voreleq", 300, 1)));
    // The comment holds characters of two, three and four UTF-8 bytes. The letter after \x9f is
    // written as \x65 because a plain e would be read as another digit of the hex escape.
    EXPECT_TRUE (processor->loadPresetFile (
        writeBytes ("utf8.voreleq", "<VOREL_PARAMETERS presetVersion=\"2\"><!-- Gr\xc3\xb6\xc3\x9f\x65 \xe2\x82\xac "
                                    "\xf0\x9f\x8e\x9a --></VOREL_PARAMETERS>")));
}

TEST_F (PresetFiles, SavingReplacesAnExistingPresetWholeAndLeavesNoTemporaryFile)
{
    const auto file = folder.getChildFile ("Mix.voreleq");
    // The old file is 400,000 bytes of text that is not XML, so any of it left in the new file
    // would spoil the load below.
    file.replaceWithText (juce::String::repeatedString ("old ", 100000), false, false, "\n");

    setBand (1, "gain", -4.0f);
    ASSERT_TRUE (processor->savePresetFile (file));
    EXPECT_EQ (filesInFolder(), 1);

    ProcessorFixtureBase other;
    ASSERT_TRUE (other.processor->loadPresetFile (file));
    EXPECT_NEAR (other.bandValue (1, "gain"), -4.0f, valueTolerance);
}

TEST_F (PresetFiles, AFailedSaveLeavesTheTargetAsItWas)
{
    // A target that cannot be replaced (a folder of that name), and one in a folder that does not exist.
    const auto blocked = folder.getChildFile ("Blocked.voreleq");
    // create also makes the parent folder, so Blocked.voreleq becomes a folder that is not empty.
    ASSERT_TRUE (blocked.getChildFile ("keep.txt").create());
    const auto saved = processor->savePresetFile (blocked);
    EXPECT_FALSE (saved);
    EXPECT_FALSE (saved.errorMessage.isEmpty());
    EXPECT_TRUE (blocked.getChildFile ("keep.txt").existsAsFile());

    const auto unreachable = folder.getChildFile ("missing").getChildFile ("Preset.voreleq");
    EXPECT_FALSE (processor->savePresetFile (unreachable));
    EXPECT_FALSE (unreachable.exists());
    // The one entry is the Blocked.voreleq folder: its keep.txt is not a direct child, and the
    // failed save did not create the missing folder.
    EXPECT_EQ (filesInFolder(), 1);
}

TEST_F (PresetFiles, ANameWithoutTheExtensionNeverOverwritesAnotherFile)
{
    // "Notes" is some other file; the preset goes to "Notes.voreleq".
    const auto other = folder.getChildFile ("Notes");
    other.replaceWithText ("keep me");
    const auto saved = processor->savePresetFile (other);
    ASSERT_TRUE (saved) << saved.errorMessage;
    EXPECT_EQ (saved.file, folder.getChildFile ("Notes.voreleq"));
    EXPECT_EQ (other.loadFileAsString(), "keep me");

    // The user confirmed "Notes", not "Notes.voreleq": an existing preset of that name stays.
    const auto before = saved.file.loadFileAsString();
    // The changed gain would give the preset different contents, so an overwrite could not pass
    // unnoticed.
    setBand (0, "gain", 3.0f);
    const auto again = processor->savePresetFile (other);
    EXPECT_FALSE (again);
    EXPECT_TRUE (again.errorMessage.contains ("already exists")) << again.errorMessage;
    EXPECT_EQ (saved.file.loadFileAsString(), before);

    // A name that has the extension replaces its own file, whatever the case of the extension.
    EXPECT_TRUE (processor->savePresetFile (folder.getChildFile ("Notes.VOREleq")));
    // The extension is appended, not swapped: .v2 stays part of the name, where replacing it would
    // give Mix.voreleq.
    EXPECT_EQ (presetFileTarget (folder.getChildFile ("Mix.v2")), folder.getChildFile ("Mix.v2.voreleq"));
}
