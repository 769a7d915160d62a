#pragma once

namespace brokerly::shell::gtk {

// Test builds only. When BROKERLY_MAIN_LOOP_GAPS names a file, a 10 ms timer
// on the window's main loop appends to it every gap between its ticks of
// more than 15 ms, one line "<CLOCK_MONOTONIC microseconds at the late tick>
// <gap in microseconds>", so that a benchmark sees from outside how long the
// window went unanswered.
void note_main_loop_gaps();

}
