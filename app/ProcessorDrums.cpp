#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/ThreadContracts.h"

// The processor's part of the song sections; the drum state, the song sections and the fills live in
// DrumControl.

bool RaduzOruvAdiduzProcessor::queueArrangementSection (int type, bool quantized)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    return drumUnit.queueArrangementSection (type, quantized, isRunning(), takeCycleUnit.getState().activeBeatsPerBar);
}
