// Writes the header artwork block as a C++ source of read-only bytes:
//   vesk-headerart plugin/ui/editor/HeaderArtworkBlock.cpp
// The block is the picture of HeaderArtworkPicture.cpp, zlib-compressed at level 9.

#include "HeaderArtworkPicture.h"

#include <juce_core/juce_core.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vesk-headerart OUTPUT.cpp\n");
        return 2;
    }

    const auto block = headerart::inflatedBlock (headerart::renderPicture());
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (block.data(), block.size());
        zlib.flush();
    }

    juce::String text;
    text << "// Written by tools/headerart (vesk-headerart); do not edit. The picture is " << headerart::Picture::width
         << " x " << headerart::Picture::height << " pixels.\n\n"
         << "#include \"HeaderArtwork.h\"\n\nnamespace vorelui\n{\n\n"
         << "const std::size_t headerArtworkBlockSize = " << (int) compressed.getDataSize() << ";\n\n"
         << "const unsigned char headerArtworkBlock[] = {\n";
    const auto* bytes = static_cast<const unsigned char*> (compressed.getData());
    for (size_t i = 0; i < compressed.getDataSize(); ++i)
    {
        text << (i % 20 == 0 ? "    " : "") << (int) bytes[i] << ",";
        text << (i % 20 == 19 ? "\n" : "");
    }
    text << "\n};\n\n} // namespace vorelui\n";

    if (!juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).replaceWithText (text, false, false, "\n"))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
