/*
 * Exercises the rings that carry analyzer frames, response models and clip records to the editor,
 * along with the starting values of the processor's shared fields. A push advances writeIndex and
 * a pop advances readIndex, and a push into a full ring is refused, leaving the stored entries as
 * they were. The analyzer and clip rings can fill their whole capacity, while the response ring
 * takes seven models. Pushes to the analyzer and response rings are also counted for allocations
 * and must make none.
 */
#include "processor/EditorChannels.h"
#include "processor/EngineSection.h"
#include "processor/VorelEQProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Gives the number of the 64-byte block that holds an address: 128 and 191 both yield 2, while 192
// yields 3.
std::uintptr_t cacheLine (const void* member)
{
    return reinterpret_cast<std::uintptr_t> (member) / 64;
}

ClipHistoryRecord record (uint64_t sequence)
{
    ClipHistoryRecord r;
    r.sequence = sequence;
    return r;
}
} // namespace

TEST (EditorChannels, RingCountersSitOnSeparateCacheLines)
{
    auto analyzer = std::make_unique<AnalyzerFifo>();
    auto response = std::make_unique<ResponseModelFifo>();
    auto clip = std::make_unique<ClipHistoryRing>();

    // The writing and the reading side each update their own index. On a shared cache line every
    // update would force the other core to fetch the line again, even though the two never write
    // the same variable.
    EXPECT_NE (cacheLine (&analyzer->writeIndex), cacheLine (&analyzer->readIndex));
    EXPECT_NE (cacheLine (&analyzer->writeIndex), cacheLine (&analyzer->sampleCounter));
    EXPECT_NE (cacheLine (&response->writeIndex), cacheLine (&response->readIndex));
    EXPECT_NE (cacheLine (&response->writeIndex), cacheLine (&response->slots[7]));
    EXPECT_NE (cacheLine (&clip->writeIndex), cacheLine (&clip->readIndex));
    EXPECT_NE (cacheLine (&clip->readIndex), cacheLine (&clip->epoch));

    // The same holds inside the processor, which is allocated with 64-byte alignment.
    auto processor = std::make_unique<VorelEQProcessor>();
    // Different line numbers show only that two members are apart; a remainder of 0 shows that the
    // member starts its line.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&processor->analyzerFifo.writeIndex) % 64, 0u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&processor->analyzerFifo.readIndex) % 64, 0u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&processor->responseModelFifo.readIndex) % 64, 0u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&processor->clipHistory.writeIndex) % 64, 0u);
}

TEST (EditorChannels, ChannelsStartAtTheirInitialValues)
{
    auto processor = std::make_unique<VorelEQProcessor>();
    EXPECT_EQ (processor->sampleRate.load(), 48000.0);
    EXPECT_FALSE (processor->monoInput.load());
    EXPECT_FALSE (processor->editorActive.load());
    EXPECT_TRUE (processor->graphVisible.load());
    EXPECT_TRUE (processor->responseFeedEnabled.load());
    EXPECT_FALSE (processor->clipCaptureEnabled.load());
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_EQ (processor->spectralViewBand.load(), 0);
    EXPECT_EQ (processor->spectralCurveBand.load(), -1);
    EXPECT_EQ (processor->outputMatchCommand.load(), 0);
    EXPECT_EQ (processor->outputMatchState.load(), 0);
    EXPECT_EQ (processor->analyzerFifo.hostBlockSize.load(), 512u);
    EXPECT_EQ (processor->clipHistory.blockSize.load(), 512u);
    for (const auto& slot : processor->responseModelFifo.slots)
    {
        EXPECT_EQ (slot.valid, 0);
        EXPECT_EQ (slot.mix, 1.0);
        EXPECT_EQ (slot.bands[3].current.filter.sectionCount, 1);
        EXPECT_EQ (slot.bands[3].current.filter.sections[0].m0, 1.0);
    }
    // Looks at 11 frames, 0 to 970 in steps of 97. Push numbers its frames from 1, so an index of
    // 0 marks a frame that was never written.
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ (processor->analyzerFifo.frames[(size_t) i].sampleIndex, 0u);
}

TEST (EditorChannels, AnalyzerRingDropsWhenFullAndShowsTheGap)
{
    auto fifo = std::make_unique<AnalyzerFifo>();
    {
        // The counter starts after the ring has been created, so it sees the pushes alone.
        AllocationCounter counter;
        for (uint32_t i = 0; i < AnalyzerFifo::capacity; ++i)
            ASSERT_TRUE (fifo->push ((float) i, 0, 0, 0, 0, 0));
        EXPECT_FALSE (fifo->push (-1.0f, 0, 0, 0, 0, 0)); // full: dropped, never overwritten
        EXPECT_EQ (counter.allocations(), 0u);
    }
    // The counter also advances for the refused push, which is how the loss becomes visible to the
    // reader.
    EXPECT_EQ (fifo->sampleCounter, (uint64_t) AnalyzerFifo::capacity + 1);
    EXPECT_EQ (fifo->available(), AnalyzerFifo::capacity);

    AnalyzerFrame frame;
    ASSERT_EQ (fifo->pop (&frame, 1), 1);
    EXPECT_EQ (frame.preL, 0.0f);
    EXPECT_EQ (frame.sampleIndex, 1u);

    ASSERT_TRUE (fifo->push (7.0f, 0, 0, 0, 0, 0));
    std::vector<AnalyzerFrame> rest (AnalyzerFifo::capacity);
    // The ring holds capacity - 1 old frames and the new one. The last old frame has number
    // capacity and the new one capacity + 2, so the missing capacity + 1 is the dropped push.
    ASSERT_EQ (fifo->pop (rest.data(), (int) rest.size()), (int) AnalyzerFifo::capacity);
    EXPECT_EQ (rest[AnalyzerFifo::capacity - 2].sampleIndex, (uint64_t) AnalyzerFifo::capacity);
    EXPECT_EQ (rest.back().preL, 7.0f);
    EXPECT_EQ (rest.back().sampleIndex, (uint64_t) AnalyzerFifo::capacity + 2); // the dropped frame's gap
    // An empty ring returns 0 at once and does not wait.
    EXPECT_EQ (fifo->pop (rest.data(), 1), 0);
}

TEST (EditorChannels, RingIndicesWrapAroundWithoutDisturbingFullAndEmpty)
{
    // This is 4294967290, six steps before a 32-bit index returns to 0.
    constexpr uint32_t nearWrap = 0xffffffffu - 5u;

    auto fifo = std::make_unique<AnalyzerFifo>();
    fifo->writeIndex = nearWrap;
    fifo->readIndex = nearWrap;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE (fifo->push ((float) i, 0, 0, 0, 0, 0));
    // Twelve pushes bring the index to 6. The fill level must still come out right: 6 - 4294967290
    // in unsigned 32-bit arithmetic is 12.
    EXPECT_LT (fifo->writeIndex.load(), 16u); // wrapped
    EXPECT_EQ (fifo->available(), 12u);
    AnalyzerFrame frames[12];
    ASSERT_EQ (fifo->pop (frames, 12), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (frames[i].preL, (float) i);
    EXPECT_EQ (fifo->available(), 0u);

    auto clip = std::make_unique<ClipHistoryRing>();
    // Equal indices mean an empty ring wherever they stand, so the start position can be chosen
    // freely.
    clip->writeIndex = nearWrap;
    clip->readIndex = nearWrap;
    for (uint32_t i = 0; i < ClipHistoryRing::capacity; ++i)
        ASSERT_TRUE (clip->push (record (i)));
    EXPECT_FALSE (clip->push (record (99999)));
    // This ring counts refused records in a field of its own, where the analyzer ring leaves a gap
    // in its numbering.
    EXPECT_EQ (clip->droppedRecords.load(), 1u);
    std::vector<ClipHistoryRecord> out (ClipHistoryRing::capacity);
    ASSERT_EQ (clip->pop (out.data(), (int) out.size()), (int) ClipHistoryRing::capacity);
    EXPECT_EQ (out.front().sequence, 0u);
    EXPECT_EQ (out.back().sequence, ClipHistoryRing::capacity - 1u);
    EXPECT_TRUE (clip->push (record (5)));
}

TEST (EditorChannels, ResponseRingHoldsSevenModelsOfTheRunningFilters)
{
    auto instance = makeEngineInstance();
    SettingsSnapshot settings;
    auto& band = settings.bands[2];
    band.enabled = true;
    band.gain = 6.0;
    band.frequency = 2000.0;
    band.component = 1;
    settings.globals.outputGainDb = -6.0;
    instance->prepare (48000.0, true, settings);

    auto fifo = std::make_unique<ResponseModelFifo>();
    {
        AllocationCounter counter;
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE (pushResponseModel (*fifo, *instance, true, 0.25 * i));
        EXPECT_FALSE (pushResponseModel (*fifo, *instance, true, 1.0)); // the eighth waits for the editor
        EXPECT_EQ (counter.allocations(), 0u);
    }

    auto model = std::make_unique<ResponseModel>();
    ASSERT_TRUE (fifo->pop (*model));
    EXPECT_EQ (model->valid, 1);
    EXPECT_EQ (model->mono, 1);
    EXPECT_EQ (model->mix, 0.0);
    EXPECT_EQ (model->sampleRate, 48000.0);
    // -6 dB as a linear factor, about 0.501.
    EXPECT_NEAR (model->outputGain, std::pow (10.0, -6.0 / 20.0), 1e-12);
    EXPECT_EQ (model->bands[2].component, 1);
    EXPECT_EQ (model->bands[2].current.magnitudeOnly, 0);

    // The copied sections give the band's designed response.
    const auto& filter = instance->bandFilters[2];
    EXPECT_NEAR (std::abs (bandFilterResponse (model->bands[2].current.filter, 2000.0, 48000.0)),
                 std::abs (bandFilterResponse (filter.active(), 2000.0, 48000.0)), 1e-12);
    EXPECT_EQ (model->bands[2].amount, filter.enableFade);

    ASSERT_TRUE (pushResponseModel (*fifo, *instance, false, -1.0)); // a slot is free again
    int drained = 0;
    while (fifo->pop (*model))
        ++drained;
    // Six models were left after the first pop, and the push above made it seven.
    EXPECT_EQ (drained, 7);
    // The failed pop that ends the loop must leave the model untouched, so it still holds the last
    // one pushed.
    EXPECT_EQ (model->mix, instance->wetFade); // a negative mix keeps the instance's own
}
