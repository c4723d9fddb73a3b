/*
 * Checks how the automatic-update preference is stored and read: the exact bytes written, which
 * contents count as an answer, and that a failed write leaves the previous file intact. Each
 * storage test works in its own ScopedTestFolders and compares the bytes on disk as well as the
 * value read back. Two scope guards provoke the failures, one by taking away write rights and one
 * by limiting file size; both must end before the test inspects the result.
 */
#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updates/UpdatePreferences.h"
#include "updates/UpdateTestSupport.h"

namespace
{
using namespace vorelupdates;

// No test creates the Vorel folder before its first successful write, so writing has to work
// without that step.
juce::File preferenceFileIn (const juce::File& folder)
{
    return folder.getChildFile ("Vorel").getChildFile ("EQ update preferences.json");
}

juce::Array<juce::File> filesIn (const juce::File& folder)
{
    // Hidden files count: a temporary file would be one.
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
}

// A file that cannot be read gives an empty string, which then fails the comparison. Going through
// juce::String keeps the bytes exact for the plain ASCII texts compared here.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

TEST (UpdatePreferences, WritesTheExactCompactText)
{
    const ScopedTestFolders folders;
    const auto file = preferenceFileIn (folders.folder());

    ASSERT_TRUE (writeAutomaticPreference (file, false));
    EXPECT_EQ (bytesOf (file), "{\"automatic\":false}");
    // 19 bytes is the bare text, so neither a line end nor a byte order mark was added.
    EXPECT_EQ (file.getSize(), 19);
    // A stored false must come back as an optional holding false, which differs from nullopt, the
    // result for no usable answer.
    EXPECT_EQ (readAutomaticPreference (file), std::optional<bool> (false));

    // The new text is one byte shorter than the old. Overwriting in place without truncating would
    // leave a second closing brace behind, which the byte comparison would show.
    ASSERT_TRUE (writeAutomaticPreference (file, true));
    EXPECT_EQ (bytesOf (file), "{\"automatic\":true}");
    EXPECT_EQ (readAutomaticPreference (file), std::optional<bool> (true));

    // The folder holds the file and nothing else: no temporary file stays behind.
    EXPECT_EQ (filesIn (file.getParentDirectory()).size(), 1);
}

struct StoredCase
{
    const char* name;
    std::string text;          // written as the file's bytes
    std::optional<bool> value; // what reading gives
};

class StoredPreference : public ::testing::TestWithParam<StoredCase>
{
};

TEST_P (StoredPreference, CountsOnlyABooleanAutomatic)
{
    const auto& c = GetParam();
    const ScopedTestFolders folders;
    const auto file = preferenceFileIn (folders.folder());
    file.getParentDirectory().createDirectory();
    // Pointer and length pass the bytes through unconverted, so the invalid UTF-8 case reaches the
    // file as written.
    ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));

    EXPECT_EQ (readAutomaticPreference (file), c.value);
}

// Trailing spaces are legal JSON, so only the length can change the outcome: 4096 adds 4077 spaces
// to the 19-byte text. size must not be below the text's length, or the unsigned subtraction wraps
// round.
std::string padded (const std::string& text, size_t size)
{
    return text + std::string (size - text.size(), ' ');
}

// The two cases at 4096 and 4097 bytes pin the limit as inclusive. Text and number values show
// that nothing is converted to a boolean.
INSTANTIATE_TEST_SUITE_P (
    Cases, StoredPreference,
    ::testing::Values (
        StoredCase { "off", "{\"automatic\":false}", false }, StoredCase { "on", "{\"automatic\":true}", true },
        StoredCase { "spacesAndOtherKeys", "{ \"x\": [1], \"automatic\" : false }\r\n", false },
        StoredCase { "empty", "", std::nullopt }, StoredCase { "notJson", "automatic=false", std::nullopt },
        StoredCase { "stringFalse", "{\"automatic\":\"false\"}", std::nullopt },
        StoredCase { "numberZero", "{\"automatic\":0}", std::nullopt },
        StoredCase { "missingKey", "{\"auto\":false}", std::nullopt }, StoredCase { "array", "[false]", std::nullopt },
        StoredCase { "invalidUtf8", "{\"automatic\":false,\"x\":\"\xff\"}", std::nullopt },
        StoredCase { "deepNesting", "{\"automatic\":false,\"x\":" + std::string (4096, '[') + "}", std::nullopt },
        StoredCase { "oneMegabyte", padded ("{\"automatic\":false}", 1 << 20), std::nullopt },
        StoredCase { "justOverTheLimit", padded ("{\"automatic\":false}", 4097), std::nullopt },
        StoredCase { "atTheLimit", padded ("{\"automatic\":false}", 4096), false }),
    updatetests::CaseName());

TEST (StoredPreference, MissingFileOrAFolderInItsPlaceGiveNothing)
{
    const ScopedTestFolders folders;
    const auto file = preferenceFileIn (folders.folder());
    EXPECT_EQ (readAutomaticPreference (file), std::nullopt);

    // A folder now occupies the file's own path; the failed write must not remove it to make room.
    ASSERT_TRUE (file.createDirectory().wasOk());
    EXPECT_EQ (readAutomaticPreference (file), std::nullopt);
    EXPECT_FALSE (writeAutomaticPreference (file, false));
    EXPECT_TRUE (file.isDirectory());
}

// Takes away this thread's rights to write where its user may not, even when the tests run as
// root (the file-system user ID drops the override capabilities while it is not 0).
class ScopedUnprivilegedFileAccess
{
public:
    ScopedUnprivilegedFileAccess()
    {
        // Other users are already bound by the folder permissions, so nothing changes for them.
        if (::geteuid() == 0)
        {
            ::setfsgid (65534);
            ::setfsuid (65534);
        }
    }

    ~ScopedUnprivilegedFileAccess()
    {
        // Only the file-system IDs were changed, so the effective user ID still gives the same
        // answer as in the constructor. Those IDs belong to a thread, so the guard must end on the
        // thread that made it.
        if (::geteuid() == 0)
        {
            ::setfsuid (0);
            ::setfsgid (0);
        }
    }
};

TEST (UpdatePreferences, ReadOnlyFolderKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const ScopedTestFolders folders;
    const auto file = preferenceFileIn (folders.folder());
    ASSERT_TRUE (writeAutomaticPreference (file, true));
    const auto vorelFolder = file.getParentDirectory();
    // Not recursive: the file keeps its own permissions, and the folder's decide whether a
    // temporary file can be created or renamed there.
    ASSERT_TRUE (vorelFolder.setReadOnly (true, false));
    ASSERT_TRUE (folders.folder().setReadOnly (true, false));

    {
        const ScopedUnprivilegedFileAccess unprivileged;
        // Proves the setup before the real check; if this file could be created, the write below
        // would say nothing about missing rights.
        ASSERT_FALSE (vorelFolder.getChildFile ("probe").create().wasOk()) << "the folder is still writable";
        EXPECT_FALSE (writeAutomaticPreference (file, false));
    }

    // Done after the guard has ended, because changing permissions needs the owner's or root's
    // file access. The folders can then be changed and deleted again.
    vorelFolder.setReadOnly (false, false);
    folders.folder().setReadOnly (false, false);
    EXPECT_EQ (bytesOf (file), "{\"automatic\":true}");
    EXPECT_EQ (filesIn (vorelFolder).size(), 1);
}

// Makes writes past a few bytes fail as on a full disk (the file-size limit holds for root
// too), for the scope of one call.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        // By default this signal ends the process. Ignored, it lets the write return an error
        // instead, so this has to come before the limit is lowered.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        // Only the soft limit drops; the hard limit stays, so the destructor may raise it again
        // without privileges. The limit covers the whole process, which is why the scope is kept
        // short.
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        // Restored after the limit, so that no write can meet the low limit while the signal would
        // still end the process.
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

TEST (UpdatePreferences, FailedWriteKeepsTheOldFile)
{
    const ScopedTestFolders folders;
    const auto file = preferenceFileIn (folders.folder());
    ASSERT_TRUE (writeAutomaticPreference (file, true));

    {
        // The new text needs 19 bytes, so writing stops after 8. Had it gone straight into the old
        // file, the bytes compared below would be damaged.
        const ScopedFileSizeLimit fullDisk (8);
        EXPECT_FALSE (writeAutomaticPreference (file, false));
    }

    EXPECT_EQ (bytesOf (file), "{\"automatic\":true}");
    EXPECT_EQ (filesIn (file.getParentDirectory()).size(), 1);
}

TEST (UpdatePreferences, ShippedFileLiesUnderHome)
{
    const ScopedTestFolders home;
    // Made after home, so this value holds whatever home sets. The expected path ignores it, which
    // shows that the folder comes from the home directory and not from this variable.
    const updatetests::ScopedEnvironmentVariable xdg ("XDG_CONFIG_HOME", std::string ("/nonexistent/elsewhere"));

    EXPECT_EQ (
        Config::defaultPreferenceFile(),
        home.folder().getChildFile (".config").getChildFile ("Vorel").getChildFile ("EQ update preferences.json"));
}
} // namespace
