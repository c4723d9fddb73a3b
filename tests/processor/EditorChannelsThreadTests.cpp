// The editor channels with their producer and consumer on two threads at once, as the
// audio thread and the editor use them; run under ThreadSanitizer in CI. Whatever the
// timing, a consumer sees whole entries, oldest first, and nothing twice.

#include "dsp/engine/ClipHistoryRing.h"
#include "processor/EditorChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// The count stays far below 16777216, above which a float no longer holds every integer. Each
// index, its double and its half are therefore exact, and the checks can compare with ==.
constexpr int entriesPerRun = 200000;
}

TEST (EditorChannelsAcrossThreads, AnalyzerFramesArriveWholeAndInOrder)
{
    auto fifo = std::make_unique<AnalyzerFifo>();
    std::atomic<bool> producerDone { false };
    // A plain int is enough: the producer alone writes it, and the test reads it after join, which
    // orders the two accesses.
    int dropped = 0;

    std::thread producer (
        [&]
        {
            // Indices start at 1 so that the first entry already lies above the consumer's
            // starting value of 0. The consumer compares the samples with sampleIndex, so a
            // refused push must still use up a number: if frame 5 is dropped, the next one has to
            // carry 6.
            for (int i = 1; i <= entriesPerRun; ++i)
            {
                const auto v = (float) i;
                if (!fifo->push (v, -v, 2.0f * v, -2.0f * v, 0.5f * v, -0.5f * v))
                    ++dropped;
            }
            producerDone = true;
        });

    std::vector<AnalyzerFrame> frames (4096);
    uint64_t lastIndex = 0;
    int received = 0;
    bool wholeAndOrdered = true;
    while (true)
    {
        // The flag is read before the pop. If it was already set and the pop then finds nothing,
        // no entry can follow. Read after the pop, it could hide a last push that slipped in
        // between and stayed unread.
        const auto done = producerDone.load();
        const auto count = fifo->pop (frames.data(), (int) frames.size());
        for (int i = 0; i < count; ++i)
        {
            const auto& f = frames[(size_t) i];
            const auto v = (float) f.sampleIndex;
            wholeAndOrdered = wholeAndOrdered && f.sampleIndex > lastIndex && f.preL == v && f.preR == -v &&
                              f.postL == 2.0f * v && f.postR == -2.0f * v && f.sidechainL == 0.5f * v &&
                              f.sidechainR == -0.5f * v;
            lastIndex = f.sampleIndex;
        }
        received += count;
        if (done && count == 0)
            break;
    }
    producer.join();

    EXPECT_TRUE (wholeAndOrdered);
    EXPECT_EQ (received + dropped, entriesPerRun);
    EXPECT_EQ (fifo->available(), 0u);
}

TEST (EditorChannelsAcrossThreads, ClipRecordsArriveWholeAndInOrder)
{
    auto ring = std::make_unique<ClipHistoryRing>();
    std::atomic<bool> producerDone { false };

    std::thread producer (
        [&]
        {
            for (int i = 1; i <= entriesPerRun; ++i)
            {
                ClipHistoryRecord record;
                record.sequence = (uint64_t) i;
                record.inputMax = (float) i;
                record.outputMax = -(float) i;
                record.samplesPerRecord = (uint32_t) i;
                ring->push (record);
                // The remainder runs from 0 to 999 over and over, so the maximum must end at 999
                // although the last value raised, 200000 % 1000, is 0.
                ring->raiseOverDbMax ((float) (i % 1000));
            }
            producerDone = true;
        });

    std::vector<ClipHistoryRecord> records (512);
    uint64_t lastSequence = 0;
    int received = 0;
    bool wholeAndOrdered = true;
    while (true)
    {
        const auto done = producerDone.load();
        const auto count = ring->pop (records.data(), (int) records.size());
        for (int i = 0; i < count; ++i)
        {
            const auto& r = records[(size_t) i];
            wholeAndOrdered = wholeAndOrdered && r.sequence > lastSequence && r.inputMax == (float) r.sequence &&
                              r.outputMax == -(float) r.sequence && r.samplesPerRecord == (uint32_t) r.sequence;
            lastSequence = r.sequence;
        }
        received += count;
        if (done && count == 0)
            break;
    }
    producer.join();

    EXPECT_TRUE (wholeAndOrdered);
    // The ring counts its lost records itself, where the frame test counts refused pushes.
    EXPECT_EQ (received + (int) ring->droppedRecords.load(), entriesPerRun);
    EXPECT_EQ (ring->overDbMax.load(), 999.0f);
}

TEST (EditorChannelsAcrossThreads, AtomicMaximumKeepsTheLargestOfAllWriters)
{
    std::atomic<float> peak { 0.0f };
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back (
            [&peak, t]
            {
                // 7 and 10007 share no factor, so 10007 consecutive steps visit every remainder
                // once, and 50000 steps take each writer to 10006. With t = 0 this first happens
                // at i = 2859, where 20013 % 10007 is 10006.
                for (int i = 0; i < 50000; ++i)
                    raiseAtomicMaximum (peak, (float) ((i * 7 + t) % 10007));
            });
    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (peak.load(), 10006.0f);
}
