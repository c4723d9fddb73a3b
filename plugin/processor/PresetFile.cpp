/*
 * Saves one parameter tree to disk as XML and reads it back, answering each call with a
 * PresetFileResult. A save settles the final name first, refuses clashes before any byte is
 * written, and swaps the finished file in only at the end. A load goes from cheap checks to costly
 * ones, from size through text guard and parser to root and version, and hands the tree to the
 * caller as its last step.
 */
#include "PresetFile.h"

#include "XmlInputGuard.h"

juce::File presetFileTarget (const juce::File& chosen)
{
    if (chosen.hasFileExtension (presetFileExtension))
        return chosen;
    // Appended rather than replaced: "Mix.v2" keeps its whole name.
    return chosen.getSiblingFile (chosen.getFileName() + presetFileExtension);
}

PresetFileResult writePresetFile (const juce::ValueTree& parameterTree, const juce::File& chosen)
{
    const auto target = presetFileTarget (chosen);
    // The names differ only when the extension was appended. Choosing "Mix" with a "Mix.voreleq"
    // present fails here, while choosing "Mix.voreleq" itself goes on to replace it.
    if (target != chosen && target.exists())
        return PresetFileResult::failure (target, "A preset named \"" + target.getFileNameWithoutExtension() +
                                                      "\" already exists. Choose another name.");
    if (target.isDirectory())
        return PresetFileResult::failure (target, "The preset could not be saved: a folder has that name.");

    auto xml = parameterTree.createXml();
    if (xml == nullptr)
        return PresetFileResult::failure (target, "The preset could not be saved.");
    // Set on the XML, so the caller's tree gains no version property.
    xml->setAttribute ("presetVersion", presetFileVersion);

    // Its destructor deletes the temporary file, which covers the early returns below. The inner
    // scope closes the stream before the swap, since Windows does not normally move a file that is
    // still open.
    const juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (!out.openedOk())
            return PresetFileResult::failure (target, "The preset could not be saved: the folder is not writable.");
        xml->writeTo (out);
        // Buffered bytes may reach the disk only now, so the status is read after the flush to
        // catch a full disk.
        out.flush();
        if (out.getStatus().failed())
            return PresetFileResult::failure (target,
                                              "The preset could not be saved: " + out.getStatus().getErrorMessage());
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return PresetFileResult::failure (target, "The preset could not be saved: the file could not be replaced.");
    return PresetFileResult::success (target);
}

PresetFileResult readPresetFile (const juce::File& file, juce::ValueTree& tree)
{
    if (!file.existsAsFile())
        return PresetFileResult::failure (file, "Preset could not be read: the file does not exist.");
    // Refused before loading, so an oversized file does not fill memory; exactly 1048576 bytes
    // still pass.
    if (file.getSize() > maxPresetFileBytes)
        return PresetFileResult::failure (file, "Preset could not be read: the file is larger than 1 MB.");

    juce::MemoryBlock contents;
    if (!file.loadFileAsData (contents))
        return PresetFileResult::failure (file, "Preset could not be read: the file could not be opened.");
    // The size is checked again on what was read: the file may have grown meanwhile.
    if ((juce::int64) contents.getSize() > maxPresetFileBytes)
        return PresetFileResult::failure (file, "Preset could not be read: the file is larger than 1 MB.");

    // The text holds the file's bytes as they are, up to a first zero byte.
    const auto text = contents.toString();
    if (xmlinputguard::isUnsafeForParser (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return PresetFileResult::failure (file, "Preset could not be read: the file is not valid XML.");
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return PresetFileResult::failure (file, "Preset could not be read: the file is not valid XML.");
    if (!xml->hasTagName ("VOREL_PARAMETERS"))
        return PresetFileResult::failure (file, "Preset could not be read: the file is not a Kestrum VESK preset.");

    // A missing or non-numeric attribute reads as 0 and is refused like any version below 1.
    const auto version = xml->getIntAttribute ("presetVersion", 0);
    if (version < 1 || version > presetFileVersion)
        return PresetFileResult::failure (file, "Preset could not be read: preset version " + juce::String (version) +
                                                    " is not supported.");

    auto parsed = juce::ValueTree::fromXml (*xml);
    if (!parsed.isValid())
        return PresetFileResult::failure (file, "Preset could not be read.");
    tree = parsed;
    return PresetFileResult::success (file);
}
